#pragma once

#include "core/result.h"

namespace corvanta {

namespace shell {
class Application;
}

// Puts the main window in place, creates the tray icon with its menu and runs the updater's
// start-up step. Called once by the shell on the UI thread at its first ready event; an error
// ends the program.
Status setup_app(shell::Application& app);

}  // namespace corvanta
