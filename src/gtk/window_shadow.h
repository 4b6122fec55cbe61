#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "gtk/signal_connections.h"

namespace corvanta::shell::gtk {

// A soft shadow around a window's edges where a compositing manager runs and the screen has a
// visual with alpha, so that a window can be partly translucent; elsewhere X11 draws no shadow
// around a borderless window and the window stays without one. The shadow is a window of its own
// that follows its owner (place, size, shown or hidden) and lets every click through; it goes when
// this object does.
class WindowShadow {
public:
    // The shadow of `owner`, or none where the screen cannot show one. UI thread.
    static std::unique_ptr<WindowShadow> add_to(GtkWidget* owner);

    ~WindowShadow();
    WindowShadow(const WindowShadow&) = delete;
    WindowShadow& operator=(const WindowShadow&) = delete;

private:
    WindowShadow(GtkWidget* owner, GtkWidget* shade);

    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static void on_map(GtkWidget*, gpointer self);
    static void on_unmap(GtkWidget*, gpointer self);

    GtkWidget* m_shade;           // a toplevel, held by GTK until this destroys it
    SignalConnections m_signals;  // on the owner
};

}  // namespace corvanta::shell::gtk
