#pragma once

// The updater's own record between runs, kept in update.json in the roaming data folder.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/result.h"

namespace corvanta::shell {
class Application;
}

namespace corvanta::update {

inline constexpr std::string_view UPDATE_STATE_FILE = "update.json";

struct State {
    // When the last check had fetched and read the manifest; never cleared once set.
    std::optional<DateTime> last_check;
    // The version text, as the manifest gave it, of an installed executable that has not yet
    // confirmed itself.
    std::optional<std::string> pending;
    // How often the pending version has started without confirming itself; 255 + 1 is 0.
    std::uint8_t attempts = 0;
    // The version text of a rolled-back version, never installed again.
    std::optional<std::string> skip;

    // `version` was rolled back: it is never installed again, and nothing awaits confirmation.
    void roll_back(const std::string& version) {
        skip = version;
        pending.reset();
        attempts = 0;
    }

    bool operator==(const State&) const = default;
};

// update.json's text: pretty-printed, every key written, null for none.
std::string state_to_json(const State& state);
// The record from either JSON form; a wrong type, a key given twice or a missing `attempts`
// refuses the whole text.
Result<State> state_from_json(std::string_view text);

Result<std::filesystem::path> update_state_path(const shell::Application& app);
// The stored record, or the empty one when the file is missing or unreadable; never reports.
State load_update_state(const shell::Application& app);
Status save_update_state(const shell::Application& app, const State& state);

// Held by every load–change–save of update.json (never across a download), so that the start-up
// step, the check thread and the confirmation thread do not lose each other's changes.
std::mutex& update_state_lock();

}  // namespace corvanta::update
