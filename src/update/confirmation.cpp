#include "update/confirmation.h"

#include <fmt/format.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <memory>
#include <thread>

#include "core/file_io.h"
#include "shell/application.h"
#include "shell/write_log.h"
#include "update/sibling_exe.h"
#include "update/update_state.h"

// The run mark and the confirmation follow one rule: a version is judged by whether its window
// answers, not by whether its process lives. A frozen GTK loop ignores SIGTERM and a borderless
// frozen widget has no close button, so a hung version may stay alive for good; its mark goes once
// a task posted to its UI thread has waited longer than the confirmation delay (a turning loop
// runs one in milliseconds), and the next starts count and roll it back as if it had ended.
//
// Probing starts at the count rather than after the delay, so that a window that freezes soon
// after its start holds off other starts' roll-backs for one bound, not for the delay and a bound.

namespace corvanta::update {
namespace {

// The mark file's one open, as update.lock's: mode 0600, so that only this user's widgets can hold
// it, never through a link; read-only where it cannot be written (a root-owned file left by sudo).
UniqueFd open_mark_file(const std::filesystem::path& path) {
    auto opened = open_private_lock_file(path);
    return opened ? std::move(*opened) : UniqueFd();
}

int flock_again(int fd, int operation) {
    int locked = 0;
    while ((locked = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return locked;
}

// A task posted to the UI thread; the future is ready once it has run, and broken when the loop
// dropped it unrun (it has ended).
std::future<void> post_probe(shell::Application& app) {
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    // The task alone holds the promise, so a loop that drops it unrun breaks it.
    app.post_to_ui([ran = std::move(ran)] { ran->set_value(); });
    return done;
}

// Whether the task has run (false: the loop ended without running it).
bool ran(std::future<void>& probe) {
    try {
        probe.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

// Probes the UI thread until a task posted once the delay is over has run; drops the mark when a
// task waits longer than the delay. Whether the window answered after the delay (false: the loop
// has ended).
bool window_answers_after_delay(shell::Application& app, const UpdateEnvironment& env,
                                RunMark& mark) {
    using Clock = std::chrono::steady_clock;
    const auto due = Clock::now() + env.confirm_delay;
    for (;;) {
        const auto posted = Clock::now();
        auto probe = post_probe(app);
        if (probe.wait_for(env.confirm_delay) != std::future_status::ready) mark.drop();
        if (!ran(probe)) return false;
        if (posted >= due) return true;
        std::this_thread::sleep_until(std::min(Clock::now() + PROBE_INTERVAL, due));
    }
}

// Removes the kept copy where it is still this version's (see `KeptCopy`), under the folder's lock.
void remove_kept_copy(const shell::Application& app, const KeptCopy& kept,
                      const UpdateEnvironment& env) {
    const auto old = sibling_exe_path(kept.exe, OLD_TAG);
    auto folder = FolderLock::acquire(kept.exe.parent_path(), env.lock_wait_bound);
    if (folder.outcome() == UpdateLock::Outcome::Busy) {
        write_log(app, held_elsewhere(folder.error(), env.lock_wait_bound,
                                      fmt::format("{} を残します", old.string())));
        return;
    }
    if (!folder.held() || !kept.old || program_replaced(kept.exe, env) || file_id(old) != kept.old)
        return;
    remove_quietly(old);
}

// One try of the confirmation's record, under update.lock alone: clears `pending` where it still
// names this version, unrefused. Whether it confirmed (false: the record asks for nothing of this
// process); an error when the lock or the save failed, with `busy` set when another holder kept
// the lock for the whole wait. The lock is let go on return.
Result<bool> confirm_once(shell::Application& app, const UpdateEnvironment& env, bool& busy) {
    auto held = UpdateLock::acquire(app, std::nullopt, env.lock_wait_bound);
    busy = held.outcome() == UpdateLock::Outcome::Busy;
    if (busy) {
        return fail(held_elsewhere(
            held.error(), env.lock_wait_bound,
            fmt::format("v{} の確認は保存できるまで試し直します", env.running_version)));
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
    return confirmed;
}

}  // namespace

RunMark RunMark::open(const shell::Application& app) {
    RunMark mark;
    if (auto folder = app.roaming_data_dir()) mark.m_file = open_mark_file(*folder / RUN_MARK_FILE);
    return mark;
}

bool RunMark::held_by_another() {
    if (!m_file.valid()) return false;
    return flock_again(m_file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

void RunMark::set() {
    if (m_file.valid()) (void)flock_again(m_file.get(), LOCK_SH | LOCK_NB);
}

KeptCopy kept_copy_of(const std::filesystem::path& exe) {
    return {exe, file_id(sibling_exe_path(exe, OLD_TAG))};
}

void confirm_update_thread(shell::Application& app, const KeptCopy& kept,
                           const UpdateEnvironment& env, RunMark mark) {
    if (!window_answers_after_delay(app, env, mark)) return;
    bool said = false;
    for (;;) {
        bool busy = false;
        auto confirmed = confirm_once(app, env, busy);
        if (confirmed) {
            mark.drop();
            if (!*confirmed) return;
            write_log(app, fmt::format("v{} に更新しました", env.running_version));
            // The kept copy goes only with a record that no longer needs it.
            remove_kept_copy(app, kept, env);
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
