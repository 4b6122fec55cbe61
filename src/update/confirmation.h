#pragma once

// A counted start's second half: the run mark that tells this home's other starts that the
// pending version runs here and its window answers, and the confirmation that blesses the version
// once it has run for a while with a window that answers, then removes the kept copy.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/unique_fd.h"
#include "update/update_environment.h"
#include "update/update_lock.h"

namespace corvanta::shell {
class Application;
}

namespace corvanta::update {

// Beside update.json, mode 0600: only this user's own widgets can open it, so only they can hold
// its flock. A start that counts holds a shared lock on it while its window answers.
inline constexpr std::string_view RUN_MARK_FILE = "update.running";

// How often the UI thread is asked whether it still turns, until the confirmation.
inline constexpr std::chrono::milliseconds PROBE_INTERVAL{1'000};

class RunMark {
public:
    RunMark() = default;
    // The home's mark file, made where missing; an invalid mark where it cannot be opened (no
    // mark set, and none seen). Call under update.lock.
    static RunMark open(const shell::Application& app);

    // Whether another process of this home holds the mark: it runs the pending version and its
    // window answered within the bound. Leaves this object with the file locked exclusively.
    bool held_by_another();
    // Marks this process as running the pending version (a shared lock).
    void set();
    // Gives the mark up; a later `held_by_another` of another process no longer sees this one.
    void drop() { m_file.reset(); }

private:
    UniqueFd m_file;
};

// What the confirmation may remove once it is saved: *stem*.old.exe beside `exe`, while `exe` still
// holds the file this process runs and the kept copy is still the file `old` names, as it was at
// the count. Another home that swapped meanwhile has made that name its own way back.
struct KeptCopy {
    std::filesystem::path exe;
    std::optional<FileId> old;
};

// The kept copy as it is now, beside `exe`.
KeptCopy kept_copy_of(const std::filesystem::path& exe);

// From the count on, asks the UI thread every PROBE_INTERVAL to run a task; one that has not run
// within the confirmation delay drops `mark`, while the thread goes on waiting for it. Once the
// delay has passed and a task posted after it has run (never, behind a hung loop), under
// update.lock alone: where `pending` still names the running version, unrefused, clears it and
// `handed_over` and logs "v{} に更新しました"; then, under the folder's lock, removes the kept copy
// (see `KeptCopy`). A busy update.lock or a failed save is said once in the log and tried again
// for as long as the process lives; a folder kept busy leaves the kept copy (said in the log) to
// the next swap. A record that no longer names this version is left as it is.
void confirm_update_thread(shell::Application& app, const KeptCopy& kept,
                           const UpdateEnvironment& env, RunMark mark = {});

}  // namespace corvanta::update
