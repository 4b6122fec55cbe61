#include "gtk/tray_icon.h"

#include "gtk/native_menu.h"

// GtkStatusIcon is deprecated in GTK 3 in favour of StatusNotifier indicators, which report no left
// click; it is still the one tray icon of X11 that reports what the program needs.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace corvanta::shell::gtk {

namespace {

MouseButton button_of(guint button) {
    switch (button) {
        case 1:
            return MouseButton::Left;
        case 3:
            return MouseButton::Right;
        default:
            return MouseButton::Middle;
    }
}

}  // namespace

TrayIcon::TrayIcon(TrayIconOptions options, GdkPixbuf* icon,
                   std::function<void(const std::string&)> chosen)
    : m_options(std::move(options)), m_chosen(std::move(chosen)) {
    m_icon.reset(gtk_status_icon_new_from_pixbuf(icon));
    gtk_status_icon_set_tooltip_text(m_icon.get(), m_options.tooltip.c_str());
    m_signals.connect(m_icon.get(), "button-press-event", G_CALLBACK(on_press), this);
    m_signals.connect(m_icon.get(), "button-release-event", G_CALLBACK(on_release), this);
    m_signals.connect(m_icon.get(), "notify::embedded", G_CALLBACK(on_embedded_changed), this);
    gtk_status_icon_set_visible(m_icon.get(), TRUE);
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::embedded() const {
    return gtk_status_icon_is_embedded(m_icon.get());
}

void TrayIcon::report(TrayEvent::Kind kind, guint button, ButtonState state) const {
    if (m_options.on_event) m_options.on_event(TrayEvent{kind, button_of(button), state});
}

void TrayIcon::popup(GdkEventButton* event) {
    if (m_options.menu.empty()) return;
    GtkWidget* menu = build_menu(m_options.menu, m_chosen);
    gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
}

// Handling both signals keeps GtkStatusIcon's own "activate" and "popup-menu" (which opens on the
// press) from firing: the menu opens on the right button's release, as on other desktops.
gboolean TrayIcon::on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    auto* tray = static_cast<TrayIcon*>(self);
    if (event->type == GDK_2BUTTON_PRESS) {
        tray->report(TrayEvent::Kind::DoubleClick, event->button, ButtonState::Pressed);
    } else if (event->type == GDK_BUTTON_PRESS) {
        tray->report(TrayEvent::Kind::Click, event->button, ButtonState::Pressed);
    }
    return TRUE;
}

gboolean TrayIcon::on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    auto* tray = static_cast<TrayIcon*>(self);
    tray->report(TrayEvent::Kind::Click, event->button, ButtonState::Released);
    if (event->button == 3 || (event->button == 1 && tray->m_options.menu_on_left_click)) {
        tray->popup(event);
    }
    return TRUE;
}

void TrayIcon::on_embedded_changed(GtkStatusIcon* icon, GParamSpec*, gpointer self) {
    if (!gtk_status_icon_is_embedded(icon))
        static_cast<TrayIcon*>(self)->report(TrayEvent::Kind::TrayGone, 0, ButtonState::Released);
}

}  // namespace corvanta::shell::gtk
