#include "gtk/window_shadow.h"

namespace corvanta::shell::gtk {

namespace {

constexpr int SPREAD = 12;        // GDK units of shadow beyond each edge
constexpr double DARKEST = 0.35;  // alpha of the shadow at the window's edge

gboolean draw_shadow(GtkWidget* widget, cairo_t* cr, gpointer) {
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    // Rings from the outside in, each a little darker: a shadow that fades away from the window.
    // The middle, where the window itself lies, stays clear.
    for (int i = 0; i < SPREAD; ++i) {
        const double t = static_cast<double>(i + 1) / SPREAD;
        cairo_set_source_rgba(cr, 0, 0, 0, DARKEST * t * t / SPREAD * 3);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_rectangle(cr, i, i, width - 2 * i, height - 2 * i);
        cairo_rectangle(cr, SPREAD, SPREAD, width - 2 * SPREAD, height - 2 * SPREAD);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
    }
    return TRUE;
}

}  // namespace

std::unique_ptr<WindowShadow> WindowShadow::add_to(GtkWidget* owner) {
    GdkScreen* screen = gtk_widget_get_screen(owner);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    if (!rgba || !gdk_screen_is_composited(screen)) return nullptr;

    // A pop-up window: no window manager frames, places or focuses it.
    GtkWidget* shade = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_widget_set_visual(shade, rgba);
    gtk_widget_set_app_paintable(shade, TRUE);
    gtk_window_set_title(GTK_WINDOW(shade), "");
    gtk_window_set_accept_focus(GTK_WINDOW(shade), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(shade), GDK_WINDOW_TYPE_HINT_TOOLTIP);
    g_signal_connect(shade, "draw", G_CALLBACK(draw_shadow), nullptr);
    // An empty input shape: every click goes to whatever lies below.
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(shade, nothing);
    cairo_region_destroy(nothing);

    return std::unique_ptr<WindowShadow>(new WindowShadow(owner, shade));
}

WindowShadow::WindowShadow(GtkWidget* owner, GtkWidget* shade) : m_shade(shade) {
    m_signals.connect(owner, "configure-event", G_CALLBACK(on_configure), this);
    m_signals.connect(owner, "map", G_CALLBACK(on_map), this);
    m_signals.connect(owner, "unmap", G_CALLBACK(on_unmap), this);
}

WindowShadow::~WindowShadow() {
    m_signals.disconnect_all();
    gtk_widget_destroy(m_shade);
}

gboolean WindowShadow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    GtkWindow* shade = GTK_WINDOW(static_cast<WindowShadow*>(self)->m_shade);
    gtk_window_move(shade, event->x - SPREAD, event->y - SPREAD);
    gtk_window_resize(shade, event->width + 2 * SPREAD, event->height + 2 * SPREAD);
    return FALSE;
}

void WindowShadow::on_map(GtkWidget*, gpointer self) {
    gtk_widget_show(static_cast<WindowShadow*>(self)->m_shade);
}

void WindowShadow::on_unmap(GtkWidget*, gpointer self) {
    gtk_widget_hide(static_cast<WindowShadow*>(self)->m_shade);
}

}  // namespace corvanta::shell::gtk
