#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>

#include "core/result.h"
#include "gtk/signal_connections.h"

namespace corvanta::shell::gtk {

// Moves or resizes a window by the drag of the primary button that started on its web view, as the
// page asks.
//
// The window follows the pointer's motion on the web view itself, without handing the pointer to
// the window manager (gtk_window_begin_move_drag) or to GDK's own move: either would take the
// release of the press, and the web view, never seeing it, would take the next press for a second
// button held with the first, so the page got no pointerdown for it. Here the web view sees every
// press, motion and release, and the page ignores the motion and the release of a drag.
class PageDrag {
public:
    PageDrag() = default;
    PageDrag(const PageDrag&) = delete;
    PageDrag& operator=(const PageDrag&) = delete;

    // Follows the primary button and the pointer on `view`, the content of `window`. UI thread.
    void watch(GtkWindow* window, GtkWidget* view);

    // Moves the window (no `edge`) or resizes it towards `edge` with the pointer until the button
    // is released, measured from where it was pressed, so the window follows the whole drag.
    // Nothing happens when the button is no longer held. UI thread.
    Status begin(std::optional<GdkWindowEdge> edge);

    // The last press of any button on the web view, or none.
    GdkEvent* last_press() const { return m_last_press.get(); }

    // The least inner size a resize drag leaves, GDK units.
    void set_minimum(int width, int height) {
        m_min_width = width;
        m_min_height = height;
    }

private:
    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
    static gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer self);

    void follow(double x_root, double y_root);

    struct EventFree {
        void operator()(GdkEvent* event) const { gdk_event_free(event); }
    };
    struct Press {
        double x_root = 0, y_root = 0;
    };
    // A drag under way: what it changes and the window's place and size when it began.
    struct Drag {
        std::optional<GdkWindowEdge> edge;
        Press from;
        int x = 0, y = 0, width = 0, height = 0;
    };

    GtkWindow* m_window = nullptr;
    std::optional<Press> m_press;  // the primary button's press, until its release
    std::optional<Drag> m_drag;
    std::unique_ptr<GdkEvent, EventFree> m_last_press;
    int m_min_width = 1, m_min_height = 1;
    SignalConnections m_signals;  // on the web view, which may outlive this
};

}  // namespace corvanta::shell::gtk
