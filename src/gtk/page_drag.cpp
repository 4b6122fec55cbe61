#include "gtk/page_drag.h"

#include <algorithm>
#include <cmath>

namespace corvanta::shell::gtk {

namespace {

constexpr guint PRIMARY_BUTTON = 1;

bool pulls_left(GdkWindowEdge edge) {
    return edge == GDK_WINDOW_EDGE_WEST || edge == GDK_WINDOW_EDGE_NORTH_WEST ||
           edge == GDK_WINDOW_EDGE_SOUTH_WEST;
}
bool pulls_right(GdkWindowEdge edge) {
    return edge == GDK_WINDOW_EDGE_EAST || edge == GDK_WINDOW_EDGE_NORTH_EAST ||
           edge == GDK_WINDOW_EDGE_SOUTH_EAST;
}
bool pulls_top(GdkWindowEdge edge) {
    return edge == GDK_WINDOW_EDGE_NORTH || edge == GDK_WINDOW_EDGE_NORTH_WEST ||
           edge == GDK_WINDOW_EDGE_NORTH_EAST;
}
bool pulls_bottom(GdkWindowEdge edge) {
    return edge == GDK_WINDOW_EDGE_SOUTH || edge == GDK_WINDOW_EDGE_SOUTH_WEST ||
           edge == GDK_WINDOW_EDGE_SOUTH_EAST;
}

}  // namespace

void PageDrag::watch(GtkWindow* window, GtkWidget* view) {
    m_window = window;
    gtk_widget_add_events(
        view, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    // Connected handlers run before the web view's own (its class handlers run last), and none
    // stops the event: the web view sees all of them.
    m_signals.connect(view, "button-press-event", G_CALLBACK(on_press), this);
    m_signals.connect(view, "motion-notify-event", G_CALLBACK(on_motion), this);
    m_signals.connect(view, "button-release-event", G_CALLBACK(on_release), this);
}

gboolean PageDrag::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* drag = static_cast<PageDrag*>(self);
    if (event->type == GDK_BUTTON_PRESS)
        drag->m_last_press.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    if (event->type == GDK_BUTTON_PRESS && event->button == PRIMARY_BUTTON) {
        drag->m_press = Press{event->x_root, event->y_root};
        drag->m_drag.reset();
    }
    return FALSE;
}

gboolean PageDrag::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    auto* drag = static_cast<PageDrag*>(self);
    if (drag->m_drag) drag->follow(event->x_root, event->y_root);
    return FALSE;
}

gboolean PageDrag::on_release(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* drag = static_cast<PageDrag*>(self);
    if (event->button == PRIMARY_BUTTON) {
        if (drag->m_drag) drag->follow(event->x_root, event->y_root);
        drag->m_press.reset();
        drag->m_drag.reset();
    }
    return FALSE;
}

Status PageDrag::begin(std::optional<GdkWindowEdge> edge) {
    // The page asks by a message that may arrive after the release (a quick flick): then the press
    // is over and there is nothing to drag.
    if (!m_press || !m_window) return {};
    Drag drag{edge, *m_press};
    gtk_window_get_position(m_window, &drag.x, &drag.y);
    gtk_window_get_size(m_window, &drag.width, &drag.height);
    m_drag = drag;
    // Where the pointer is now: the motion that made the page ask may be the last for a while.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
        double x = 0, y = 0;
        gdk_device_get_position_double(pointer, nullptr, &x, &y);
        follow(x, y);
    }
    return {};
}

void PageDrag::follow(double x_root, double y_root) {
    const Drag& d = *m_drag;
    const int dx = static_cast<int>(std::lround(x_root - d.from.x_root));
    const int dy = static_cast<int>(std::lround(y_root - d.from.y_root));
    if (!d.edge) {
        gtk_window_move(m_window, d.x + dx, d.y + dy);
        return;
    }
    // The edges that the drag pulls follow the pointer; the others stay. A size below the
    // window's minimum stops the pulled edge there.
    const int min_width = std::max(1, m_min_width), min_height = std::max(1, m_min_height);
    int x = d.x, y = d.y, width = d.width, height = d.height;
    if (pulls_right(*d.edge)) width = std::max(min_width, d.width + dx);
    if (pulls_bottom(*d.edge)) height = std::max(min_height, d.height + dy);
    if (pulls_left(*d.edge)) {
        width = std::max(min_width, d.width - dx);
        x = d.x + d.width - width;
    }
    if (pulls_top(*d.edge)) {
        height = std::max(min_height, d.height - dy);
        y = d.y + d.height - height;
    }
    if (x != d.x || y != d.y) gtk_window_move(m_window, x, y);
    gtk_window_resize(m_window, width, height);
}

}  // namespace corvanta::shell::gtk
