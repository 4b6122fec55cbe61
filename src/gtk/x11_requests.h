#pragma once

#include <gdk/gdk.h>

#include <optional>

namespace corvanta::shell::gtk {

// Serial number of the last request that this client has queued on the display; 0 when the display
// is not an X11 one.
unsigned long last_request_serial(GdkDisplay* display);

// For a ConfigureNotify: the serial of the last of this client's requests that the X server had
// processed when the event was generated. Every other event: nothing.
std::optional<unsigned long> configure_notify_serial(const GdkXEvent* event);

}  // namespace corvanta::shell::gtk
