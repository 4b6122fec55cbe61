#include "update/startup_update_step.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/file_io.h"
#include "core/unique_fd.h"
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
//
// A start that counts marks the program file (a shared flock on it) until its confirmation is
// saved or the process ends. A start that finds the file so marked knows that the version runs
// right now in another process of the file: it counts, but does not refuse or roll back a version
// that has not yet failed. Two widgets started at one instant both count and both go on.
//
// The confirmation is saved only once a task posted to the UI thread has run, so a version whose
// window hangs stays unconfirmed and is rolled back at its third start. It keeps trying for as long
// as the process lives: a start is counted in update.json, behind the same lock, so a start that
// was not to count would need that lock as much as its confirmation. And it comes before this
// process's forced check, which holds the lock through its download and would otherwise keep a
// slow or stalled download in front of it; nor is a newer version installed over one that has not
// yet shown that it runs, whose kept copy is the only way back to the version before.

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

// Another process has held a lock of the update for the whole wait.
std::string held_elsewhere(const UpdateLock& held, const UpdateEnvironment& env,
                           std::string_view outcome) {
    return fmt::format("{} を他のプロセスが {:g} 秒使い続けているため、{}", held.error(),
                       std::chrono::duration<double>(env.lock_wait_bound).count(), outcome);
}

enum class Outcome {
    Checked,     // nothing pending here: the forced check comes next
    Counted,     // this version's start is counted: its confirmation, then the forced check
    RolledBack,  // relaunched (or tried to): nothing more in this process
};

// Opens the program file for its run mark; an invalid descriptor where it cannot be opened (no
// mark, and none seen).
UniqueFd open_run_mark(const std::filesystem::path& exe) {
    return UniqueFd(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
}

// Whether another process holds a run mark on the file: it runs the pending version and has not
// confirmed it yet.
bool marked_by_another(const UniqueFd& mark) {
    if (!mark.valid()) return false;
    int locked = 0;
    while ((locked = ::flock(mark.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return locked != 0 && errno == EWOULDBLOCK;
}

void set_run_mark(const UniqueFd& mark) {
    if (mark.valid()) (void)::flock(mark.get(), LOCK_SH | LOCK_NB);
}

// Whether this start runs the forced check: only one start-up step of the process claims it.
enum class ForcedCheck { Run, Skip };

// The table above, under `held`, which goes before the relaunch so the relaunched process can take
// it. A counted start leaves its run mark in `mark`.
Outcome count_pending_start(shell::Application& app, const std::filesystem::path& exe,
                            const UpdateEnvironment& env, UpdateLock& held, UniqueFd& mark) {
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
    mark = open_run_mark(exe);
    const bool failed_starts = attempts > ROLL_BACK_AFTER_ATTEMPTS && !marked_by_another(mark);
    if ((state.refuses(version) || failed_starts) && file_exists(old)) {
        write_log(app, fmt::format("v{} が起動できていないため、前の版に戻します", version));
        // The decision first: a crash from here on leaves this version refused, and a start of it
        // that finds it still pending rolls back at once.
        save_or_log(app, change_state(app, held, [&](State& s) {
                        s.attempts = attempts;
                        s.refuse(version);
                    }));
        fault_point("rollback.decided");
        const Status rolled = roll_back_exe(exe, old);
        // The version that did not confirm itself keeps running, refused: it is not confirmed,
        // and the previous version stays beside it as the old file.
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
    // Set before the lock goes, so that the next start to take it sees this one.
    set_run_mark(mark);
    return Outcome::Counted;
}

// Whether the UI thread's loop still turns: a task posted to it has run. Waits as long as that
// takes; behind a hung loop, for good.
bool ui_loop_turns(shell::Application& app) {
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    // The task alone holds the promise, so a loop that drops it unrun breaks it.
    app.post_to_ui([ran = std::move(ran)] { ran->set_value(); });
    try {
        done.get();
        return true;
    } catch (const std::future_error&) {
        return false;  // the loop dropped the task unrun: it has ended
    }
}

// One try of the confirmation, under the update lock: clears `pending` where it still names this
// version, unrefused, and then removes the kept copy. Whether it confirmed (false: the record
// asks for nothing of this process); an error when the lock or the save failed, with `busy` set
// when another holder kept the lock for the whole wait. The lock is let go on return.
Result<bool> confirm_once(shell::Application& app, const std::filesystem::path& old,
                          const UpdateEnvironment& env, bool& busy) {
    auto held = UpdateLock::acquire(app, old.parent_path(), env.lock_wait_bound);
    busy = held.outcome() == UpdateLock::Outcome::Busy;
    if (busy) {
        return fail(held_elsewhere(
            held, env, fmt::format("v{} の確認は保存できるまで試し直します", env.running_version)));
    }
    if (!held.held()) return fail(held.error());
    bool confirmed = false;
    // Another start of this home may have confirmed it first, or refused it meanwhile.
    TRY(change_state(app, held, [&](State& state) {
        if (state.pending != env.running_version || state.refuses(env.running_version)) return;
        state.clear_pending();
        state.handed_over.reset();
        confirmed = true;
    }));
    // The kept copy goes only with a record that no longer needs it.
    if (confirmed) remove_quietly(old);
    return confirmed;
}

void startup_update_work(shell::Application& app, const UpdateEnvironment& env,
                         const Result<std::filesystem::path>& exe, ForcedCheck forced_check) {
    Outcome outcome = Outcome::Checked;
    UniqueFd mark;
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
        if (own_files) outcome = count_pending_start(app, *exe, env, held, mark);
    }
    if (outcome == Outcome::RolledBack) {
        if (forced_check == ForcedCheck::Run) free_busy(app);
        return;
    }
    if (outcome == Outcome::Counted) {
        // The mark goes with the job: held until the confirmation is saved, or for good.
        auto job = [&app, env, old = sibling_exe_path(*exe, OLD_TAG), forced_check,
                    held_mark = std::make_shared<UniqueFd>(std::move(mark))] {
            confirm_update_thread(app, old, env);
            held_mark->reset();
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

void confirm_update_thread(shell::Application& app, const std::filesystem::path& old,
                           const UpdateEnvironment& env) {
    std::this_thread::sleep_for(env.confirm_delay);
    if (!ui_loop_turns(app)) return;
    bool said = false;
    for (;;) {
        bool busy = false;
        auto confirmed = confirm_once(app, old, env, busy);
        if (confirmed) {
            if (*confirmed) write_log(app, fmt::format("v{} に更新しました", env.running_version));
            return;
        }
        if (!said) {
            write_log(app, busy ? confirmed.error().text()
                                : fmt::format("v{} の確認を保存できません: {}。試し直します",
                                              env.running_version, confirmed.error().text()));
            said = true;
        }
        // A wait for the lock has taken its time already; other failures are not tried at once.
        if (!busy) std::this_thread::sleep_for(env.lock_wait_bound);
    }
}

}  // namespace corvanta::update
