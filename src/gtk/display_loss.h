#pragma once

#include <functional>

namespace corvanta::shell::gtk {

// Runs `lost` once when this process's connection to the X server breaks (the server ended or
// crashed), on the thread that found it broken, and then the handler that was in place before,
// GDK's, which ends the process. `lost` must ask nothing of the X server. Call once GTK has opened
// the display.
void on_display_lost(std::function<void()> lost);

}  // namespace corvanta::shell::gtk
