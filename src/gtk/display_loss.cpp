#include "gtk/display_loss.h"

// Xlib's macros (Status, None, Bool…) stay inside this file.
#include <X11/Xlib.h>

#include <utility>

// Xlib could let the program go on without its display (XSetIOErrorExitHandler), but GTK and the
// web views cannot live on with a dead connection: GDK's own handler ends the process, as it
// should. Only the step before that is the program's.

namespace corvanta::shell::gtk {

namespace {

std::function<void()> g_lost;
XIOErrorHandler g_previous = nullptr;

int display_broken(Display* display) {
    if (auto lost = std::exchange(g_lost, nullptr)) lost();
    return g_previous ? g_previous(display) : 0;
}

}  // namespace

void on_display_lost(std::function<void()> lost) {
    g_lost = std::move(lost);
    const XIOErrorHandler previous = XSetIOErrorHandler(display_broken);
    if (previous != display_broken) g_previous = previous;
}

}  // namespace corvanta::shell::gtk
