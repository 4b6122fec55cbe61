#include "update/startup_update_step.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/file_io.h"
#include "shell/application.h"
#include "shell/write_log.h"
#include "update/busy.h"
#include "update/confirmation.h"
#include "update/exe_swap.h"
#include "update/fault_point.h"
#include "update/relaunch.h"
#include "update/sibling_exe.h"
#include "update/update_lock.h"
#include "update/update_scheduling.h"
#include "update/update_state.h"

// What a start does with the record in update.json and the files beside the program. The record is
// read and changed under the home's update.lock alone; the files are moved under the program
// folder's lock as well, taken after update.lock (see update_lock.h for the order). The folder's
// lock is anyone's who can read the folder, so a holder who keeps it delays a move and never
// changes what is counted or decided; every move held off is said in the log.
//
//   `pending`                  files beside the program       action
//   none                       new.exe                        remove it: a cut-off check left it
//                              old.exe is still the program   remove it (a swap cut off before its
//                                                             rename)
//                              old.exe is another file        keep it: another home sharing the
//                                                             folder may need it to roll back
//                              bad.exe                        remove it (a roll-back makes it anew)
//                              (folder kept busy)             say so; no forced check
//   another version, refused   new.exe                        clear `pending` (its roll-back or
//                                                             put-back was cut off with the files
//                                                             back); remove new.exe
//   another version            new.exe                        remove new.exe
//   this version, refused, or  old.exe                        refuse this version, roll back to
//     at its third start or                                   old.exe, clear `pending`, relaunch;
//     later and not run by                                    should the folder stay busy or the
//     another of this home's                                  rename fail, say so and keep
//     widgets                                                 `pending`: the next start rolls back
//                                                             at once
//   this version               -                              count the start, set the run mark
//                                                             (confirmation.h), remove new.exe if
//                                                             the folder is free at once
//
// A start that finds the run mark held by another of this home's widgets knows that the version
// runs there right now and that its window answers: it counts, says in the log that it does not
// roll back, and leaves the decision to a later start. Two widgets started at one instant both
// count and both go on.
//
// A counted start's confirmation (confirmation.h) comes before this process's forced check, which
// holds the lock through its download and would otherwise keep a slow or stalled download in front
// of it; nor is a newer version installed over one that has not yet shown that it runs, whose kept
// copy is the only way back to the version before.

namespace corvanta::update {
namespace {

// Whether the file's information can be read; any error counts as missing.
bool file_exists(const std::filesystem::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

void save_or_log(const shell::Application& app, const Result<State>& saved) {
    if (!saved)
        write_log(app, fmt::format("update.json を保存できません: {}", saved.error().text()));
}

void free_busy(shell::Application& app) {
    if (auto busy = app.state<Busy>()) {
        std::lock_guard lock(busy->lock);
        busy->busy = false;
    }
}

enum class Outcome {
    Checked,          // nothing pending here: the forced check comes next
    FolderBusy,       // the folder stayed locked: said in the log, no forced check in this run
    Counted,          // this version's start is counted: its confirmation, then the forced check
    RolledBack,       // relaunched (or tried to): nothing more in this process
    RollBackHeldOff,  // refused and still pending: the next start rolls back; nothing more here
};

// Whether this start runs the forced check: only one start-up step of the process claims it.
enum class ForcedCheck { Run, Skip };

// The rows without this version pending: the leftovers go, under the folder's lock.
Outcome tidy_folder(shell::Application& app, const std::filesystem::path& exe,
                    const UpdateEnvironment& env, bool nothing_pending) {
    auto folder = FolderLock::acquire(exe.parent_path(), env.lock_wait_bound);
    if (folder.outcome() == UpdateLock::Outcome::Busy) {
        write_log(app,
                  held_elsewhere(folder.error(), env.lock_wait_bound, "この起動では更新しません"));
        return Outcome::FolderBusy;
    }
    // A folder that cannot be opened is the check's to report.
    if (!folder.held()) return Outcome::Checked;
    remove_new_exe(exe);
    if (nothing_pending) {
        const auto old = sibling_exe_path(exe, OLD_TAG);
        if (is_kept_copy_of(old, exe)) remove_quietly(old);
        remove_quietly(sibling_exe_path(exe, BAD_TAG));
    }
    return Outcome::Checked;
}

// The roll-back row, under `home`, which goes before the relaunch so the relaunched process can
// take it.
Outcome roll_back(shell::Application& app, const std::filesystem::path& exe,
                  const UpdateEnvironment& env, UpdateLock& home, std::uint8_t attempts) {
    const std::string& version = env.running_version;
    write_log(app, fmt::format("v{} が起動できていないため、前の版に戻します", version));
    // The decision first: a crash from here on leaves this version refused, and a start of it
    // that finds it still pending rolls back at once.
    save_or_log(app, change_state(app, home, [&](State& s) {
                    s.attempts = attempts;
                    s.refuse(version);
                }));
    fault_point("rollback.decided");
    auto folder = FolderLock::acquire(exe.parent_path(), env.lock_wait_bound);
    Status rolled = folder.held() ? roll_back_exe(exe, sibling_exe_path(exe, OLD_TAG))
                                  : Status(fail(folder.error()));
    if (!rolled) {
        // The version that did not confirm itself keeps running, refused and still pending, with
        // the previous version beside it: the next start that can move the files rolls back.
        write_log(app, folder.outcome() == UpdateLock::Outcome::Busy
                           ? held_elsewhere(folder.error(), env.lock_wait_bound,
                                            "前の版に戻すのは次の起動で試し直します")
                           : fmt::format("前の版に戻せません: {}。次の起動で試し直します",
                                         rolled.error().text()));
    }
    // Refused again, should the decision not have been saved.
    save_or_log(app, change_state(app, home, [&](State& s) {
                    s.refuse(version);
                    if (rolled) s.clear_pending();
                }));
    if (!rolled) return Outcome::RollBackHeldOff;
    fault_point("rollback.state-saved");
    folder.release();
    home.release();
    // relaunch_app logs a start that fails; this process then keeps running, and the next start
    // runs the program that is back under its name.
    (void)relaunch_app(app, exe);
    return Outcome::RolledBack;
}

// The table above, under `home`. A counted start leaves its run mark set in `mark`.
Outcome count_pending_start(shell::Application& app, const std::filesystem::path& exe,
                            const UpdateEnvironment& env, UpdateLock& home, RunMark& mark) {
    const State state = load_update_state(app);
    if (!state.pending) return tidy_folder(app, exe, env, true);
    if (*state.pending != env.running_version) {
        if (state.refuses(*state.pending))
            save_or_log(app, change_state(app, home, [](State& s) { s.clear_pending(); }));
        return tidy_folder(app, exe, env, false);
    }

    const std::string& version = env.running_version;
    const auto attempts = static_cast<std::uint8_t>(state.attempts + 1);
    mark = RunMark::open(app);
    const bool refused = state.refuses(version);
    if ((refused || attempts > ROLL_BACK_AFTER_ATTEMPTS) &&
        file_exists(sibling_exe_path(exe, OLD_TAG))) {
        if (refused || !mark.held_by_another()) {
            // This process is not to run the version: the mark (taken by the look) goes first.
            mark.drop();
            return roll_back(app, exe, env, home, attempts);
        }
        write_log(app, fmt::format("v{} は確認を待つ他のウィジェットが動かしているため、"
                                   "まだ前の版に戻しません",
                                   version));
    }
    save_or_log(app, change_state(app, home, [&](State& s) { s.attempts = attempts; }));
    // Set before update.lock goes, so that the next start to take it sees this one.
    mark.set();
    // A cut-off check's new file goes only while no other updater may be writing it.
    if (FolderLock::acquire(exe.parent_path(), std::chrono::milliseconds::zero()).held())
        remove_new_exe(exe);
    return Outcome::Counted;
}

void startup_update_work(shell::Application& app, const UpdateEnvironment& env,
                         const Result<std::filesystem::path>& exe, ForcedCheck forced_check) {
    Outcome outcome = Outcome::Checked;
    RunMark mark;
    std::optional<KeptCopy> kept;
    {
        // Only this user's own widgets can hold update.lock: one at work (a download, another
        // start) is waited for, up to the bound.
        auto home = UpdateLock::acquire(app, std::nullopt, env.lock_wait_bound);
        if (home.outcome() == UpdateLock::Outcome::Busy) {
            write_log(
                app, held_elsewhere(home.error(), env.lock_wait_bound, "この起動では更新しません"));
            if (forced_check == ForcedCheck::Run) free_busy(app);
            return;
        }
        // The files beside the program are this process's only while they belong to the program
        // it runs: not when the program was started through another file (the loader), and not
        // once another process has swapped in another file.
        const bool own_files =
            home.held() && exe && !program_replaced(*exe, env) && env.prove_program(*exe);
        if (own_files) {
            // What the kept copy is now: the confirmation removes it only while it still is.
            kept = kept_copy_of(*exe);
            outcome = count_pending_start(app, *exe, env, home, mark);
        }
    }
    if (outcome == Outcome::RolledBack || outcome == Outcome::RollBackHeldOff ||
        outcome == Outcome::FolderBusy) {
        if (forced_check == ForcedCheck::Run) free_busy(app);
        return;
    }
    if (outcome == Outcome::Counted) {
        // The mark goes with the job: held while the window answers, until the confirmation.
        auto job = [&app, env, kept = *kept, forced_check,
                    held_mark = std::make_shared<RunMark>(std::move(mark))] {
            confirm_update_thread(app, kept, env, std::move(*held_mark));
            if (forced_check == ForcedCheck::Run) update_check_thread(app, env);
        };
        if (auto started = env.start_thread(job); !started) {
            write_log(app, fmt::format("更新の確認を始められません: {}", started.error().text()));
            if (forced_check == ForcedCheck::Run) free_busy(app);
        }
        return;
    }
    if (forced_check == ForcedCheck::Skip) return;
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

}  // namespace corvanta::update
