#pragma once

#include "shell/application.h"

namespace corvanta {

// Removes the temporary files that interrupted saves left beside the program's own files:
// window.json and update.json in the roaming folder, schedule.json in the local folder and the
// cached pictures in its `images` folder. A failure is logged and the start goes on.
void remove_state_leftovers(shell::Application& app);

}  // namespace corvanta
