#pragma once

// The updater's part of every start: count the starts of a version that has not yet confirmed
// itself, roll it back at the third (or at once when it was already refused), hand a counted start
// to its confirmation (confirmation.h), and run the forced check. The table at the top of
// startup_update_step.cpp says what each record and the files beside the program lead to.

#include "update/update_environment.h"

namespace corvanta::shell {
class Application;
}

namespace corvanta::update {

// A start at which `attempts`, once raised, exceeds this rolls back (the third and later).
inline constexpr unsigned ROLL_BACK_AFTER_ATTEMPTS = 2;

// On the UI thread, once, from setup_app; returns at once. The work runs on a thread of its own,
// since it may wait for another process's update to finish; the forced check it ends with (after
// the confirmation, for a counted start) is claimed here (`Busy`), so no other check of this
// process runs before it. Logs its own failures and never fails the setup.
void startup_update_step(shell::Application& app);
void startup_update_step(shell::Application& app, const UpdateEnvironment& env);

}  // namespace corvanta::update
