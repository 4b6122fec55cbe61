#pragma once

#include <gtk/gtk.h>

namespace corvanta::shell::gtk {

// Gives `window` a soft shadow around its edges where a compositing manager runs and the screen
// has a visual with alpha, so that a window can be partly translucent; elsewhere X11 draws no
// shadow around a borderless window and the window stays without one. The shadow is a window of
// its own that follows `window` (place, size, shown or hidden) and lets every click through.
void add_window_shadow(GtkWidget* window);

}  // namespace corvanta::shell::gtk
