#include "update/startup_update_step.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "core/file_io.h"
#include "shell/write_log.h"
#include "update/exe_swap.h"
#include "update/fault_point.h"
#include "update/relaunch.h"
#include "update/sibling_exe.h"
#include "update/update_lock.h"
#include "update/update_scheduling.h"
#include "update/update_state.h"

namespace corvanta::update {
namespace {

// Whether the file's information can be read; any error counts as missing.
bool file_exists(const std::filesystem::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

enum class Outcome { Checked, RolledBack };

// Long enough for a process that has just relaunched this one to let go of the lock.
constexpr std::chrono::milliseconds kStartLockPatience{2000};

// Counts this start of a pending version and, at the third, rolls it back and relaunches.
// `held` is the cross-process lock; it goes before the relaunch, so the relaunched process can
// take it.
Outcome count_pending_start(shell::Application& app, const std::filesystem::path& exe,
                            const std::filesystem::path& old, const UpdateEnvironment& env,
                            std::optional<UpdateLock>& held) {
    std::unique_lock lock(update_state_lock());
    State state = load_update_state(app);
    if (!state.pending) {
        // Nothing awaits confirmation: what an earlier update left beside the program can go.
        remove_quietly(old);
        remove_quietly(sibling_exe_path(exe, BAD_TAG));
        return Outcome::Checked;
    }
    if (*state.pending != env.running_version) return Outcome::Checked;

    state.attempts = static_cast<std::uint8_t>(state.attempts + 1);
    if (state.attempts > ROLL_BACK_AFTER_ATTEMPTS && file_exists(old)) {
        write_log(app,
                  fmt::format("v{} が起動できていないため、前の版に戻します", env.running_version));
        state.roll_back(*state.pending);
        // The files first: a crash before the save leaves the previous version running with the
        // failed one still offered, while a saved state before the files would leave the failed
        // version running with nothing pending, and the next start would delete the previous one.
        if (roll_back_exe(exe, old)) {
            (void)save_update_state(app, state);
            fault_point("rollback.state-saved");
            lock.unlock();
            held.reset();
            relaunch_app(app, exe);
            return Outcome::RolledBack;
        }
        // The version that did not confirm itself keeps running and may still confirm itself.
    }
    (void)save_update_state(app, state);
    lock.unlock();
    (void)env.start_thread([&app, old, env] { confirm_update_thread(app, old, env); });
    return Outcome::Checked;
}

}  // namespace

void startup_update_step(shell::Application& app) {
    startup_update_step(app, update_environment());
}

void startup_update_step(shell::Application& app, const UpdateEnvironment& env) {
    // Asked first, whatever follows: once another process has swapped the program, the system
    // no longer names the file this one started from by the program's name.
    auto exe = env.exe_path();
    if (env.started_exe_id) (void)env.started_exe_id();
    // Another process at work on the same files owns what this start would count or remove, and
    // its check covers this one's. Without a lock file the step goes on: it can save nothing.
    auto lock = UpdateLock::acquire(app, kStartLockPatience);
    if (lock && !*lock) return;
    std::optional<UpdateLock> held = lock ? std::move(*lock) : std::nullopt;
    if (exe) {
        const auto old = sibling_exe_path(*exe, OLD_TAG);
        if (count_pending_start(app, *exe, old, env, held) == Outcome::RolledBack) return;
    }
    held.reset();  // the check takes it on its own thread
    start_update_check(app, true, env);
}

void confirm_update_thread(shell::Application& app, const std::filesystem::path& old,
                           const UpdateEnvironment& env) {
    std::this_thread::sleep_for(env.confirm_delay);
    {
        // Waits for a check of another process (or of this one) to finish its swap first.
        auto held = UpdateLock::acquire_waiting(app);
        std::lock_guard lock(update_state_lock());
        State state = load_update_state(app);
        state.pending.reset();
        state.attempts = 0;
        (void)save_update_state(app, state);
        remove_quietly(old);
    }
    write_log(app, fmt::format("v{} に更新しました", env.running_version));
}

}  // namespace corvanta::update
