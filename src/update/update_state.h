#pragma once

// The updater's own record between runs, kept in update.json in the roaming data folder. What the
// start-up step does with each record and the files beside the program is the table at the top of
// startup_update_step.cpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/result.h"

namespace corvanta::shell {
class Application;
}

namespace corvanta::update {

class UpdateLock;

inline constexpr std::string_view UPDATE_STATE_FILE = "update.json";

struct State {
    // When the last check had fetched and read the manifest; never cleared once set.
    std::optional<DateTime> last_check;
    // The version text, as the manifest gave it, of an installed executable that has not yet
    // confirmed itself.
    std::optional<std::string> pending;
    // How often the pending version has started without confirming itself; 255 + 1 is 0.
    std::uint8_t attempts = 0;
    // The version text of the last refused version. Kept for the versions already in users'
    // hands, which know this field only; `refused` holds it as well.
    std::optional<std::string> skip;
    // Every version refused so far (rolled back, put back or not startable here), never installed
    // again. Versions that older versions wrote only into `skip` are read from there.
    std::vector<std::string> refused;
    // The version whose new file the program's folder could not take at the last try; the log
    // says so once per version.
    std::optional<std::string> unplaceable;
    // The SHA-256 digests, as the manifests gave them, of signed files refused as no program for
    // this system: the file is refused, not its version, which may come next as a file for this
    // one. Compared without regard to letter case.
    std::vector<std::string> refused_files;
    // The version that the last install handed over to. An install of that version again means
    // the hand-over did not last, and a second one that fails refuses it, whatever the reason.
    std::optional<std::string> handed_over;

    // Whether `version` was refused: as a version (0.3.01 is 0.3.1), or byte for byte where it is
    // no version.
    bool refuses(std::string_view version) const;
    // `version` is never installed again.
    void refuse(const std::string& version);
    // Whether the file with this SHA-256 digest (either case) was refused.
    bool refuses_file(std::string_view sha256) const;
    void refuse_file(std::string_view sha256);
    // Nothing awaits confirmation.
    void clear_pending();

    bool operator==(const State&) const = default;
};

// update.json's text: pretty-printed, every key written, null for none. A record too large for
// that is saved in the compact form (see `save_update_state`).
std::string state_to_json(const State& state);
// The record from either JSON form. A field that is missing or does not read takes its default
// (a refused version that is no text is left out, a number beyond a double's range is as
// wrong as any) and a key given twice keeps its last value;
// only text that is no JSON object or array of the record is refused as a whole.
Result<State> state_from_json(std::string_view text);

Result<std::filesystem::path> update_state_path(const shell::Application& app);
// The stored record; the empty one when there is no file or an empty one. A file that is there but
// does not read (no permission, no JSON record, beyond the read limit) fails, its path in the text.
Result<State> read_update_state(const shell::Application& app);
// The stored record, or the empty one when the file is missing or unreadable; never reports.
State load_update_state(const shell::Application& app);
// Writes the whole record; the program's writers go through `change_state`. What is written is
// read back: a record whose pretty-printed text would go beyond the read limit is written compact,
// and only one whose compact text would too loses its oldest refusals, never the newest of either
// list.
Status save_update_state(const shell::Application& app, const State& state);

// The one way the program changes update.json: loads the record, applies `change` and saves it,
// under `held`, the update lock that every writer holds, across processes and threads alike (each
// holder opens the lock file itself). Returns the record as saved; without the lock, writes
// nothing. A file that does not read is never written over: its refusals would be gone, and a
// refused version installed again.
Result<State> change_state(const shell::Application& app, const UpdateLock& held,
                           const std::function<void(State&)>& change);

}  // namespace corvanta::update
