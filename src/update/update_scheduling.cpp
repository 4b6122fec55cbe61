#include "update/update_scheduling.h"

#include <fmt/format.h>

#include <exception>
#include <mutex>

#include "shell/application.h"
#include "shell/write_log.h"
#include "update/busy.h"
#include "update/update_check.h"

namespace corvanta::update {
namespace {

constexpr std::string_view CHECK_FAILED = "更新を確かめられません: {}";

void log_check_failure(const shell::Application& app, std::string_view text) {
    write_log(app, fmt::format(fmt::runtime(CHECK_FAILED), text));
}

void set_not_busy(Busy& busy) {
    std::lock_guard lock(busy.lock);
    busy.busy = false;
}

}  // namespace

bool check_is_due(const State& state, const DateTime& now, CheckKind kind) {
    if (kind == CheckKind::Forced || !state.last_check) return true;
    std::int64_t seconds = now.seconds - state.last_check->seconds;
    std::int64_t nanos = static_cast<std::int64_t>(now.nanos) - state.last_check->nanos;
    if (nanos < 0) {
        seconds -= 1;  // the whole seconds part alone now decides
    }
    // A clock set back a little makes the last check look ahead, and the check waits until that
    // time has passed; a time more than one interval ahead (a damaged or planted record, a clock
    // that was far ahead) would hold off the timed checks for years.
    if (seconds < -CHECK_INTERVAL.count()) return true;
    return seconds >= CHECK_INTERVAL.count();
}

void start_update_check(shell::Application& app, CheckKind kind) {
    start_update_check(app, kind, update_environment());
}

void start_update_check(shell::Application& app, CheckKind kind, const UpdateEnvironment& env) {
    auto busy = app.state<Busy>();
    if (!busy) {
        log_check_failure(app, "Busy が登録されていません");
        return;
    }
    {
        std::lock_guard lock(busy->lock);
        if (busy->busy) return;
        busy->busy = true;
    }
    // Whether a check is due is read from update.json on the new thread: the UI thread that asks
    // reads no file.
    auto started = env.start_thread([&app, env, kind, busy] {
        // An update.json that does not read keeps every check from recording its time: the
        // forced check of each start tries, and says why it cannot, rather than every slot.
        auto state = read_update_state(app);
        if (state ? check_is_due(*state, DateTime::now(), kind) : kind == CheckKind::Forced)
            update_check_thread(app, env);
        else
            set_not_busy(*busy);
    });
    if (!started) {
        // Without a thread no check runs, and none could ever start again while Busy stayed set.
        log_check_failure(app, started.error().text());
        set_not_busy(*busy);
    }
}

void update_check_thread(shell::Application& app, const UpdateEnvironment& env) {
    // An exception must not end the program from a background thread; it fails the check.
    Status checked;
    try {
        checked = run_update_check(app, env);
    } catch (const std::exception& e) {
        checked = fail(e.what());
    }
    if (!checked) log_check_failure(app, checked.error().text());
    if (auto busy = app.state<Busy>()) set_not_busy(*busy);
}

}  // namespace corvanta::update
