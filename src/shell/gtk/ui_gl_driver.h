#pragma once

namespace corvanta::shell::gtk {

// Keeps the OpenGL driver out of the program's own process. Call once before GTK starts, while the
// process has a single thread.
void keep_gl_driver_out_of_ui();

// Lets the web views' helper processes, started after this, load the driver again. Call once the
// web context exists.
void let_web_processes_load_gl();

}  // namespace corvanta::shell::gtk
