#pragma once

#include <gio/gio.h>

namespace corvanta::shell::gtk {

// Sets the environment of this process and of the web views' helper processes, which inherit it:
// no OpenGL driver in this process, and a JavaScript engine without its JIT. Call once before GTK
// starts and before the program starts threads of its own (see remember_start_environment).
void prepare_process_environment();

// Lets the helper processes started after this load the OpenGL driver again. Call once the web
// context exists.
void let_web_processes_load_gl();

// Gives the programs that `context` starts (the browser opened from the menu) the environment this
// process was started with: the settings above are for this program and its web views alone.
void use_start_environment(GAppLaunchContext* context);

}  // namespace corvanta::shell::gtk
