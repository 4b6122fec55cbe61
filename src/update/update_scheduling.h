#pragma once

// When an update check runs: forced at every start, otherwise at most once in 23 hours, never
// two at a time.

#include <chrono>

#include "core/date_time.h"
#include "update/update_environment.h"
#include "update/update_state.h"

namespace corvanta::shell {
class Application;
}

namespace corvanta::update {

inline constexpr std::chrono::seconds CHECK_INTERVAL{82'800};

enum class CheckKind {
    IfDue,   // only when CHECK_INTERVAL has passed since the last check
    Forced,  // whenever no other check runs
};

// Forced, never checked, or the last check at least CHECK_INTERVAL before `now` (exactly, with
// fractions of a second; a last check in the future waits until `now` has passed it by that much,
// unless it lies more than CHECK_INTERVAL ahead).
bool check_is_due(const State& state, const DateTime& now, CheckKind kind);

// On the UI thread; returns at once. When no check runs (the shared `Busy`), starts a thread of
// its own that runs `update_check_thread` if a check is due.
void start_update_check(shell::Application& app, CheckKind kind);
void start_update_check(shell::Application& app, CheckKind kind, const UpdateEnvironment& env);

// Runs one check, logs its failure as "更新を確かめられません: {}", and clears `Busy`.
void update_check_thread(shell::Application& app, const UpdateEnvironment& env);

}  // namespace corvanta::update
