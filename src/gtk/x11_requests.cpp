#include "gtk/x11_requests.h"

// Xlib's macros (Status, None, Bool…) stay inside this file.
#include <gdk/gdkx.h>

namespace corvanta::shell::gtk {

unsigned long last_request_serial(GdkDisplay* display) {
    if (!GDK_IS_X11_DISPLAY(display)) return 0;
    return XNextRequest(gdk_x11_display_get_xdisplay(display)) - 1;
}

std::optional<unsigned long> configure_notify_serial(const GdkXEvent* event) {
    const auto* x_event = static_cast<const XEvent*>(event);
    if (x_event->type != ConfigureNotify) return std::nullopt;
    return x_event->xconfigure.serial;
}

}  // namespace corvanta::shell::gtk
