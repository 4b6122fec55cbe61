#pragma once

namespace corvanta::shell::gtk {

// Sets the environment of this process and of the web views' helper processes, which inherit it:
// no OpenGL driver in this process, and a JavaScript engine without its JIT. Call once before GTK
// starts, while the process has a single thread.
void prepare_process_environment();

// Lets the helper processes started after this load the OpenGL driver again. Call once the web
// context exists.
void let_web_processes_load_gl();

}  // namespace corvanta::shell::gtk
