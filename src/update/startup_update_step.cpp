#include "update/startup_update_step.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/file_io.h"
#include "shell/application.h"
#include "shell/write_log.h"
#include "update/busy.h"
#include "update/exe_swap.h"
#include "update/fault_point.h"
#include "update/relaunch.h"
#include "update/sibling_exe.h"
#include "update/update_lock.h"
#include "update/update_scheduling.h"
#include "update/update_state.h"

// What a start does with the record in update.json and the files beside the program, under the
// update lock (taken by the start-up step, the check and the confirmation, each through its own
// open of the lock file, so that threads of one process exclude each other as processes do).
// *stem*.new.exe goes first in every row: no updater is at work on the folder, so it is what a
// cut-off check left.
//
//   `pending`                  files beside the program       action
//   none                       old.exe is still the program   remove old.exe (a swap cut off
//                                                             before its rename)
//                              old.exe is another file        keep it: another home sharing the
//                                                             folder may need it to roll back
//                              bad.exe                        remove it (a roll-back makes it anew)
//   another version, refused   -                              clear `pending`: its roll-back or
//                                                             put-back was cut off with the files
//                                                             back
//   another version            -                              nothing
//   this version, refused or   old.exe                        refuse this version, roll back to
//     at its third start or                                   old.exe, relaunch; should the
//     later                                                   rename fail, go on as below
//   this version               -                              count the start; after the delay,
//                                                             confirm: clear `pending`, remove
//                                                             old.exe

namespace corvanta::update {
namespace {

// Whether the file's information can be read; any error counts as missing.
bool file_exists(const std::filesystem::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

void save_or_log(const shell::Application& app, const Result<State>& saved) {
    if (!saved) write_log(app, fmt::format("update.json を保存できません: {}", saved.error().text()));
}

void free_busy(shell::Application& app) {
    if (auto busy = app.state<Busy>()) {
        std::lock_guard lock(busy->lock);
        busy->busy = false;
    }
}

enum class Outcome { Checked, RolledBack };

// Whether this start runs the forced check: only one start-up step of the process claims it.
enum class ForcedCheck { Run, Skip };

// The table above, under `held`, which goes before the relaunch so the relaunched process can take
// it.
Outcome count_pending_start(shell::Application& app, const std::filesystem::path& exe,
                            const UpdateEnvironment& env, UpdateLock& held) {
    const auto old = sibling_exe_path(exe, OLD_TAG);
    remove_new_exe(exe);
    const State state = load_update_state(app);
    if (!state.pending) {
        if (is_kept_copy_of(old, exe)) remove_quietly(old);
        remove_quietly(sibling_exe_path(exe, BAD_TAG));
        return Outcome::Checked;
    }
    if (*state.pending != env.running_version) {
        if (state.refuses(*state.pending))
            save_or_log(app, change_state(app, held, [](State& s) { s.clear_pending(); }));
        return Outcome::Checked;
    }

    const std::string& version = env.running_version;
    const auto attempts = static_cast<std::uint8_t>(state.attempts + 1);
    if ((state.refuses(version) || attempts > ROLL_BACK_AFTER_ATTEMPTS) && file_exists(old)) {
        write_log(app, fmt::format("v{} が起動できていないため、前の版に戻します", version));
        // The decision first: a crash from here on leaves this version refused, and a start of it
        // that finds it still pending rolls back at once.
        save_or_log(app, change_state(app, held, [&](State& s) {
                        s.attempts = attempts;
                        s.refuse(version);
                    }));
        fault_point("rollback.decided");
        const Status rolled = roll_back_exe(exe, old);
        // The version that did not confirm itself keeps running and may still confirm itself.
        if (!rolled) write_log(app, fmt::format("前の版に戻せません: {}", rolled.error().text()));
        // Refused again, should the decision not have been saved.
        save_or_log(app, change_state(app, held, [&](State& s) {
                        s.refuse(version);
                        s.clear_pending();
                    }));
        if (rolled) {
            fault_point("rollback.state-saved");
            held.release();
            // relaunch_app logs a start that fails; this process then keeps running, and the
            // next start runs the program that is back under its name.
            (void)relaunch_app(app, exe);
            return Outcome::RolledBack;
        }
    } else {
        save_or_log(app, change_state(app, held, [&](State& s) { s.attempts = attempts; }));
    }
    auto started = env.start_thread([&app, old, env] { confirm_update_thread(app, old, env); });
    if (!started)
        write_log(app, fmt::format("更新の確認を始められません: {}", started.error().text()));
    return Outcome::Checked;
}

// Another process has held a lock of the update for the whole wait.
std::string held_elsewhere(const UpdateLock& held, const UpdateEnvironment& env,
                           std::string_view outcome) {
    return fmt::format("{} を他のプロセスが {:g} 秒使い続けているため、{}", held.error(),
                       std::chrono::duration<double>(env.lock_wait_bound).count(), outcome);
}

void startup_update_work(shell::Application& app, const UpdateEnvironment& env,
                         const Result<std::filesystem::path>& exe, ForcedCheck forced_check) {
    Outcome outcome = Outcome::Checked;
    {
        // Waits while another process of this program or of this update.json updates, but not
        // for anyone who just keeps a lock: this start then goes without its update work.
        auto held = UpdateLock::acquire(
            app, exe ? std::optional(exe->parent_path()) : std::optional<std::filesystem::path>(),
            env.lock_wait_bound);
        if (held.outcome() == UpdateLock::Outcome::Busy) {
            write_log(app, held_elsewhere(held, env, "この起動では更新しません"));
            if (forced_check == ForcedCheck::Run) free_busy(app);
            return;
        }
        // The files beside the program are this process's only while they belong to the program
        // it runs: not when the program was started through another file (the loader), and not
        // once another process has swapped in another file.
        const bool own_files =
            held.held() && exe && !program_replaced(*exe, env) && env.prove_program(*exe);
        if (own_files) outcome = count_pending_start(app, *exe, env, held);
    }
    if (forced_check == ForcedCheck::Skip) return;
    if (outcome == Outcome::RolledBack) {
        free_busy(app);
        return;
    }
    auto started = env.start_thread([&app, env] { update_check_thread(app, env); });
    if (!started) {
        write_log(app, fmt::format("更新を確かめられません: {}", started.error().text()));
        free_busy(app);
    }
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
    ForcedCheck forced_check = ForcedCheck::Skip;
    if (auto busy = app.state<Busy>()) {
        std::lock_guard lock(busy->lock);
        if (!busy->busy) forced_check = ForcedCheck::Run;
        busy->busy = true;
    }
    auto started = env.start_thread(
        [&app, env, exe, forced_check] { startup_update_work(app, env, exe, forced_check); });
    if (!started) {
        write_log(app, fmt::format("更新を確かめられません: {}", started.error().text()));
        if (forced_check == ForcedCheck::Run) free_busy(app);
    }
}

void confirm_update_thread(shell::Application& app, const std::filesystem::path& old,
                           const UpdateEnvironment& env) {
    std::this_thread::sleep_for(env.confirm_delay);
    {
        // Waits for a check of another process (or of this one) to finish its swap first.
        auto held = UpdateLock::acquire(app, old.parent_path(), env.lock_wait_bound);
        if (held.outcome() == UpdateLock::Outcome::Busy) {
            // Unconfirmed, this version is counted again at the next start.
            write_log(app,
                      held_elsewhere(held, env,
                                     fmt::format("v{} の確認を保存しません", env.running_version)));
            return;
        }
        // Without the lock nothing is written, as when the record cannot be saved.
        auto saved = held.held()
                         ? change_state(app, held, [](State& state) { state.clear_pending(); })
                         : fail(held.error());
        if (!saved) {
            // The kept copy goes only with a record that no longer needs it.
            write_log(app, fmt::format("v{} の確認を保存できません: {}", env.running_version,
                                       saved.error().text()));
            return;
        }
        remove_quietly(old);
    }
    write_log(app, fmt::format("v{} に更新しました", env.running_version));
}

}  // namespace corvanta::update
