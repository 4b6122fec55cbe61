#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "gtk/gobject_ptr.h"
#include "gtk/signal_connections.h"
#include "shell/tray.h"

namespace corvanta::shell::gtk {

// An XEmbed status icon (GtkStatusIcon): it reports left presses and releases, which the
// StatusNotifier protocol cannot, and shows in XEmbed trays and in StatusNotifier hosts that
// bridge XEmbed icons.
class TrayIcon {
public:
    // `chosen` receives the id of each item chosen in the tray menu.
    TrayIcon(TrayIconOptions options, GdkPixbuf* icon,
             std::function<void(const std::string&)> chosen);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Whether a tray shows the icon now.
    bool embedded() const;

private:
    static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static void on_embedded_changed(GtkStatusIcon*, GParamSpec*, gpointer self);
    void report(TrayEvent::Kind kind, guint button, ButtonState state) const;
    void popup(GdkEventButton* event);

    TrayIconOptions m_options;
    std::function<void(const std::string&)> m_chosen;
    GObjectPtr<GtkStatusIcon> m_icon;
    SignalConnections m_signals;
};

}  // namespace corvanta::shell::gtk
