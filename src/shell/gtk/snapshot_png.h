#pragma once

#include <cairo.h>

#include "shell/application.h"
#include "shell/page_window.h"

namespace corvanta::shell::gtk {

// The end of a web-view capture. On the UI thread, where WebKit hands the picture over, only its
// pixels are copied; the PNG encoding runs on `app`'s blocking pool, which then calls `done` with
// the bytes or the error text. `surface` stays the caller's.
void encode_snapshot(Application& app, cairo_surface_t* surface, PageWindow::CaptureDone done);

}  // namespace corvanta::shell::gtk
