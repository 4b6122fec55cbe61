#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "gtk/page_drag.h"
#include "gtk/signal_connections.h"
#include "gtk/window_shadow.h"
#include "shell/page_window.h"
#include "shell/window_event.h"

namespace corvanta::shell::gtk {

class GtkApp;

// A GtkWindow holding one WebKitWebView that shows one page of the shell's scheme.
class GtkPageWindow final : public PageWindow, public std::enable_shared_from_this<GtkPageWindow> {
public:
    GtkPageWindow(GtkApp& app, std::string label);
    ~GtkPageWindow() override;
    GtkPageWindow(const GtkPageWindow&) = delete;
    GtkPageWindow& operator=(const GtkPageWindow&) = delete;

    // Builds the window and its web view and starts loading the page. UI thread.
    Status build(const WindowOptions& options);

    // --- PageWindow
    const std::string& label() const override { return m_label; }
    Application& app() override;
    Status show() override;
    Status hide() override;
    Status close() override;
    Status unminimize() override;
    Status set_focus() override;
    Status set_always_on_top(bool on_top) override;
    Status set_min_size(LogicalSize size) override;
    Status set_size(LogicalSize size) override;
    Status set_position(PhysicalPosition position) override;
    Result<bool> is_visible() override;
    Result<bool> is_minimized() override;
    Result<PhysicalPosition> outer_position() override;
    Result<PhysicalSize> inner_size() override;
    Result<PhysicalSize> outer_size() override;
    Result<double> scale_factor() override;
    Result<std::vector<Monitor>> available_monitors() override;
    Result<std::optional<Monitor>> primary_monitor() override;
    Result<CursorPosition> cursor_position() override;
    void capture_picture(CaptureDone done) override;

    // --- the shell's side (UI thread)
    GtkWindow* gtk_window() const { return m_window ? GTK_WINDOW(m_window) : nullptr; }
    WebKitWebView* web_view() const { return m_view; }
    GtkApp& gtk_app() { return m_app; }
    // What every message of this window's page API starts with (see page_scripts.h).
    const std::string& bridge_secret() const { return m_bridge_secret; }
    Status start_move_drag();
    Status start_resize_drag(GdkWindowEdge edge);
    // The last press of a mouse button on the web view, or none.
    GdkEvent* last_press() const { return m_drag.last_press(); }
    void subscribe(const std::string& event) { m_subscriptions.insert(event); }
    void unsubscribe(const std::string& event) { m_subscriptions.erase(event); }
    bool subscribed(const std::string& event) const { return m_subscriptions.contains(event); }
    // Evaluates a script in the page without waiting for its result.
    void run_script(const std::string& script);
    // Hands `event` to the program's window-event handler.
    void notify(WindowEvent event);
    // Ends the window as a close request does: the handlers see the request, then the window is
    // destroyed, shown or not.
    void end();
    // The X server has gone: from now on the window answers from what it knew last and asks the
    // server nothing.
    void display_lost() { m_display_lost = true; }

private:
    // Runs `op` on the UI thread against a window that still exists.
    template <typename T, typename F>
    Result<T> on_window(F op);

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static void on_realize(GtkWidget*, gpointer self);
    static void on_unrealize(GtkWidget*, gpointer self);
    static void on_unmap(GtkWidget*, gpointer self);
    static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer self);
    static GdkFilterReturn on_x_event(GdkXEvent*, GdkEvent*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
    static void on_scale_changed(GObject*, GParamSpec*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_drawn(GtkWidget*, cairo_t*, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                               gpointer self);

    // Disconnects every handler of this window from GTK and the X events.
    void stop_watching();

    // The X server answers a size or position request with a configure event only later; until the
    // event that follows the request arrives, the window reports what was asked for.
    void configure_seen(unsigned long serial);
    // The outer top-left of the shown window, GDK units: a place asked for and not yet reached,
    // else where the X server has it.
    std::pair<int, int> place_now(GtkWindow* w) const;

    // A size or place asked of a shown window, in GDK units, with the serial of the last X request
    // sent for it: a configure event of that serial or later shows the outcome.
    struct Requested {
        int first = 0;
        int second = 0;
        unsigned long serial = 0;
    };

    GtkApp& m_app;
    const std::string m_label;
    GtkWidget* m_window = nullptr;  // owned by GTK; null once destroyed
    WebKitWebView* m_view = nullptr;
    PageDrag m_drag;                         // moves and resizes the window as the page asks
    std::unique_ptr<WindowShadow> m_shadow;  // none without a compositing manager
    std::set<std::string> m_subscriptions;
    std::string m_bridge_secret;
    int m_last_x = INT32_MIN, m_last_y = INT32_MIN, m_last_width = -1, m_last_height = -1;
    std::optional<Requested> m_requested_position;  // outer top-left
    std::optional<Requested> m_requested_size;      // inner size
    int m_min_width = 0, m_min_height = 0;          // the minimum size hint, GDK units
    bool m_keep_above = false;                      // the program's always-on-top setting
    // Where the shown window was at its last configure event, for when the X server has gone.
    std::pair<int, int> m_known_place;
    bool m_display_lost = false;
    // Where a hidden window shows again (outer top-left, GDK units): where it was hidden, or
    // where it was moved to while hidden. A window manager places a window that is mapped again
    // as it sees fit; the window goes back here.
    std::optional<std::pair<int, int>> m_hidden_place;
    std::optional<std::pair<int, int>> m_place_on_map;
    // How far the first page has come: a page that has loaded is drawn with the window's next
    // frame, which is when the user first sees it.
    enum class FirstPage { Loading, Loaded, Drawn };
    FirstPage m_first_page = FirstPage::Loading;
    SignalConnections m_signals;  // on the window, the web view and its content manager
};

}  // namespace corvanta::shell::gtk
