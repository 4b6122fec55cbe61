#pragma once

// What the updater takes from its surroundings: the project page, the key, the running version
// and executable, the confirmation delay and the way it starts its threads. The program uses the
// constants; unit tests hand in their own, and a test build (CORVANTA_TEST_SEAMS) also reads
// CORVANTA_TEST_UPDATE_* variables so that end-to-end tests reach a local project page.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "core/result.h"
#include "update/relaunch.h"
#include "update/update_lock.h"

namespace corvanta::update {

inline constexpr std::chrono::milliseconds CONFIRM_DELAY{30'000};

struct UpdateEnvironment {
    std::string base_url;         // ends with "/"
    std::string public_key;       // standard Base64
    std::string running_version;  // compared byte for byte with `pending`
    std::chrono::milliseconds confirm_delay = CONFIRM_DELAY;
    std::function<Result<std::filesystem::path>()> exe_path;
    // The file this process was started from, to tell whether another process has since swapped
    // the program; empty or nothing: not known, and not compared.
    std::function<std::optional<FileId>()> started_exe_id;
    // Starts `job` on a plain thread of its own that nobody joins; fails with the system's text.
    std::function<Status(std::function<void()> job)> start_thread;
    // Whether the file at the program's path is this program; the updater touches no file unless.
    std::function<Status(const std::filesystem::path& exe)> prove_program;
    // How long a relaunched new version has to report that it came up.
    std::chrono::milliseconds handover_bound = HANDOVER_BOUND;
    // How long the start-up step and the confirmation wait for another holder of the update lock.
    std::chrono::milliseconds lock_wait_bound = LOCK_WAIT_BOUND;
};

UpdateEnvironment update_environment();

// Whether another process, or the user, has put a file under the program's name `exe` since this
// process started (a missing file counts as replaced). That file is not this updater's to touch.
bool program_replaced(const std::filesystem::path& exe, const UpdateEnvironment& env);

// Starts a detached std::thread.
Status start_detached_thread(std::function<void()> job);

}  // namespace corvanta::update
