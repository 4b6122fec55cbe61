/*
 * Binds one GTK toplevel window and its WebKit web view to the program's PageWindow interface.
 * build makes the window, a content manager carrying the bridge scripts and message handler, and
 * the view, then connects every signal through m_signals. Each operation runs on the UI thread
 * through on_window, which fails while there is no window. X answers requests later, so set_size,
 * set_position and a re-placement on map store the request's serial. Reads answer from that stored
 * value until an X filter sees a configure notify with that serial or later. Signals become
 * WindowEvents for the app's handler, and on_destroy clears the window and view and tells the app.
 */
#include "gtk/gtk_page_window.h"

#include <fmt/format.h>

#include <cmath>

#include "context/page_scripts.h"
#include "gtk/gobject_ptr.h"
#include "gtk/gtk_app.h"
#include "gtk/page_bridge.h"
#include "gtk/scheme.h"
#include "gtk/snapshot_picture.h"
#include "gtk/window_shadow.h"
#include "gtk/x11_requests.h"

namespace corvanta::shell::gtk {

namespace {

// std::lround rounds halves away from zero: 799.5 becomes 800 and 799.4 becomes 799.
int round_units(double value) {
    return static_cast<int>(std::lround(value));
}

// GDK reports a monitor in logical units, so each value is multiplied by the monitor's integer
// scale. For example, a width of 1280 at scale 2 gives 2560. A monitor with no model is named
// "monitor-<index>".
Monitor monitor_of(GdkMonitor* monitor, int index) {
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    Monitor m;
    m.name = model ? model : fmt::format("monitor-{}", index);
    m.position = {geometry.x * scale, geometry.y * scale};
    m.size = {static_cast<std::uint32_t>(geometry.width * scale),
              static_cast<std::uint32_t>(geometry.height * scale)};
    m.work_area = {work.x * scale, work.y * scale, static_cast<std::uint32_t>(work.width * scale),
                   static_cast<std::uint32_t>(work.height * scale)};
    m.scale_factor = scale;
    return m;
}

// Null when the default display has no seat or the seat has no pointer; callers turn that into a
// failure.
GdkDevice* pointer_device() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// Only the low 24 bits are used: 0x12345678 gives #345678. The provider's local reference is
// dropped when `css` goes out of scope.
void apply_background(GtkWidget* window, std::uint32_t rgb) {
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    const std::string rule = fmt::format("window {{ background-color: #{:06x}; }}", rgb & 0xFFFFFF);
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

GtkPageWindow::GtkPageWindow(GtkApp& app, std::string label)
    : m_app(app), m_label(std::move(label)) {}

// Normally the window ends first, in `on_destroy`; when the program lets go of this first (the
// shell ends with windows open), GTK's window stays and must no longer call into this.
GtkPageWindow::~GtkPageWindow() {
    // The X filter and the signals point at this object, so both go before it is freed.
    stop_watching();
}

// After on_destroy, m_window is null, so a later call from the destructor only disconnects the
// signals.
void GtkPageWindow::stop_watching() {
    if (m_window) {
        if (GdkWindow* gdk = gtk_widget_get_window(m_window))
            gdk_window_remove_filter(gdk, on_x_event, this);
    }
    m_signals.disconnect_all();
}

Application& GtkPageWindow::app() {
    return m_app;
}

// Runs `op` on the UI thread with the window. While m_window is null (before build or after
// destruction), it fails with the closed-window message instead. T is the value type of the
// result, and void gives a Status.
template <typename T, typename F>
Result<T> GtkPageWindow::on_window(F op) {
    return m_app.run_on_ui([&]() -> Result<T> {
        if (!m_window) return fail(fmt::format("ウィンドウ {} は閉じられています", m_label));
        return op(GTK_WINDOW(m_window));
    });
}

Status GtkPageWindow::build(const WindowOptions& options) {
    // The secret comes first: if it fails, build returns before any GTK object exists.
    m_bridge_secret = TRY(context::make_bridge_secret());
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Set before the steps below because set_min_size goes through on_window, which needs
    // m_window.
    m_window = window;
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, options.title.c_str());
    gtk_window_set_default_size(w, round_units(options.inner_size.width),
                                round_units(options.inner_size.height));
    gtk_window_set_resizable(w, options.resizable);
    gtk_window_set_decorated(w, options.decorations);
    m_keep_above = options.always_on_top;
    gtk_window_set_keep_above(w, m_keep_above);
    gtk_window_set_skip_taskbar_hint(w, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(w, options.skip_taskbar);
    gtk_window_set_focus_on_map(w, options.focused);
    if (options.shadow) m_shadow = WindowShadow::add_to(window);
    apply_background(window, options.background_rgb);
    // A failure to set the minimum size is ignored; the window is built without it.
    if (options.min_inner_size) (void)set_min_size(*options.min_inner_size);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The bridge scripts are injected only into top frames whose URI matches the shell's own
    // scheme, so a page from anywhere else never gets the secret.
    static const char* const OWN_PAGES[] = {"corvanta://*/*", nullptr};
    for (std::string_view script : m_app.context().page_scripts) {
        // Each script carries this window's secret, so every window has its own.
        const std::string source = context::with_bridge_secret(script, m_bridge_secret);
        WebKitUserScript* user_script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, OWN_PAGES, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        // The content manager keeps the script; only the local reference is dropped.
        webkit_user_script_unref(user_script);
    }
    // Messages arrive on a signal whose name ends with the handler's name, and that signal is
    // connected to on_message just below.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, context::BRIDGE_HANDLER_NAME, nullptr);
    const std::string signal =
        fmt::format("script-message-with-reply-received::{}", context::BRIDGE_HANDLER_NAME);
    m_signals.connect(content, signal.c_str(), G_CALLBACK(on_message), this);

    // The first window has no related view and uses the app's web context. Each later window
    // shares the web process of an existing view.
    WebKitWebView* related = m_app.related_view();
    GtkWidget* view =
        related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                          "user-content-manager", content, "settings",
                                          m_app.web_settings(), nullptr))
                : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_app.web_context(),
                                          "user-content-manager", content, "settings",
                                          m_app.web_settings(), nullptr));
    // The view holds the content manager through its property, so the reference from
    // webkit_user_content_manager_new is dropped here.
    g_object_unref(content);
    m_view = WEBKIT_WEB_VIEW(view);

    const std::uint32_t rgb = options.background_rgb;
    // Splits 0xRRGGBB into fractions: 0x336699 gives (0.2, 0.4, 0.6). This colour shows until the
    // page draws, and it stays if the page fails to load.
    GdkRGBA background{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                       (rgb & 0xFF) / 255.0, 1.0};
    webkit_web_view_set_background_color(m_view, &background);
    // A web view asks for no size of its own, and GTK gives a window whose content asks for none a
    // made-up 200 × 200; a window that cannot be resized would keep that height. Asking for the
    // least size leaves the window's size to its default size and the size requests.
    gtk_widget_set_size_request(view, 1, 1);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    // m_drag handles move and resize drags of this window from the view; set_min_size passes it
    // the minimum size.
    m_drag.watch(w, view);

    // Every connection goes through m_signals, so stop_watching can undo all of them at once.
    m_signals.connect(window, "delete-event", G_CALLBACK(on_delete), this);
    m_signals.connect(window, "destroy", G_CALLBACK(on_destroy), this);
    m_signals.connect(window, "configure-event", G_CALLBACK(on_configure), this);
    m_signals.connect(window, "realize", G_CALLBACK(on_realize), this);
    m_signals.connect(window, "unrealize", G_CALLBACK(on_unrealize), this);
    m_signals.connect(window, "unmap", G_CALLBACK(on_unmap), this);
    m_signals.connect(window, "map-event", G_CALLBACK(on_map_event), this);
    m_signals.connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    m_signals.connect(window, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
    // Connected after the default handler, so on_drawn runs once the frame has been drawn.
    m_signals.connect_after(window, "draw", G_CALLBACK(on_drawn), this);
    m_signals.connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    m_signals.connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    m_signals.connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    m_signals.connect(view, "context-menu", G_CALLBACK(on_context_menu), this);

    // The page loads whether or not the window is shown; a hidden window is shown later through
    // show.
    webkit_web_view_load_uri(m_view, page_uri(options.page).c_str());
    if (options.visible) gtk_widget_show(window);
    return {};
}

// --- operations

Status GtkPageWindow::show() {
    return on_window<void>([this](GtkWindow* w) -> Status {
        if (!gtk_widget_get_mapped(GTK_WIDGET(w))) {
            // A window manager drops a window's state when it is unmapped, and GTK maps the
            // window again with the state the manager reported last: the window asks for the
            // program's setting itself.
            gtk_window_set_keep_above(w, m_keep_above);
            // m_hidden_place comes from hide or from set_position while hidden. The move is made
            // before showing, and the place is kept in m_place_on_map so on_map_event can undo a
            // window manager's own placement.
            if (m_hidden_place) {
                gtk_window_move(w, m_hidden_place->first, m_hidden_place->second);
                m_place_on_map = m_hidden_place;
            }
        }
        gtk_widget_show(GTK_WIDGET(w));
        return {};
    });
}

Status GtkPageWindow::hide() {
    return on_window<void>([this](GtkWindow* w) -> Status {
        // The place is saved before hiding, because on_unmap drops any pending request that
        // place_now would answer from.
        if (gtk_widget_get_mapped(GTK_WIDGET(w))) m_hidden_place = place_now(w);
        gtk_widget_hide(GTK_WIDGET(w));
        return {};
    });
}

Status GtkPageWindow::close() {
    return on_window<void>([](GtkWindow* w) -> Status {
        // Goes through delete-event like a close from the window manager, so handlers see it.
        gtk_window_close(w);
        return {};
    });
}

Status GtkPageWindow::unminimize() {
    return on_window<void>([](GtkWindow* w) -> Status {
        gtk_window_deiconify(w);
        return {};
    });
}

Status GtkPageWindow::set_focus() {
    return on_window<void>([](GtkWindow* w) -> Status {
        // Only a visible window is raised; set_focus never shows a hidden one.
        if (gtk_widget_get_visible(GTK_WIDGET(w))) gtk_window_present(w);
        return {};
    });
}

Status GtkPageWindow::set_always_on_top(bool on_top) {
    return on_window<void>([this, on_top](GtkWindow* w) -> Status {
        // Kept so show can ask for it again after an unmap.
        m_keep_above = on_top;
        gtk_window_set_keep_above(w, on_top);
        return {};
    });
}

Status GtkPageWindow::set_min_size(LogicalSize size) {
    return on_window<void>([this, size](GtkWindow* w) -> Status {
        GdkGeometry hints{};
        // Rounded up so the minimum is never below what was asked: 200.2 becomes 201.
        hints.min_width = static_cast<int>(std::ceil(size.width));
        hints.min_height = static_cast<int>(std::ceil(size.height));
        m_min_width = hints.min_width;
        m_min_height = hints.min_height;
        m_drag.set_minimum(m_min_width, m_min_height);
        gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
        return {};
    });
}

Status GtkPageWindow::set_size(LogicalSize size) {
    return on_window<void>([this, size](GtkWindow* w) -> Status {
        // Each side is at least 1: a width of 0.4 rounds to 0 and becomes 1.
        const int width = std::max(1, round_units(size.width));
        const int height = std::max(1, round_units(size.height));
        gtk_window_resize(w, width, height);
        GtkWidget* widget = GTK_WIDGET(w);
        if (!gtk_widget_get_mapped(widget)) {
            // An unmapped window takes its first size from the default size.
            gtk_window_set_default_size(w, width, height);
            return {};
        }
        // GTK would send the request with the next frame; sent now, its serial is known, so the
        // configure event that answers it can be told from those of earlier requests.
        gtk_container_check_resize(GTK_CONTAINER(w));
        // Clamped by the minimum size, which the window cannot go below. If 100 is asked for with
        // a minimum of 300, inner_size reports 300 until the configure event arrives.
        m_requested_size = Requested{std::max(width, m_min_width), std::max(height, m_min_height),
                                     last_request_serial(gtk_widget_get_display(widget))};
        return {};
    });
}

Status GtkPageWindow::set_position(PhysicalPosition position) {
    return on_window<void>([this, position](GtkWindow* w) -> Status {
        GtkWidget* widget = GTK_WIDGET(w);
        const int scale = gtk_widget_get_scale_factor(widget);
        // Physical pixels become logical units by integer division: 301 at scale 2 gives 150.
        const int x = position.x / scale;
        const int y = position.y / scale;
        gtk_window_move(w, x, y);
        // A mapped window tracks the request by its serial. A hidden one keeps the place for show
        // to apply.
        if (gtk_widget_get_mapped(widget)) {
            m_requested_position =
                Requested{x, y, last_request_serial(gtk_widget_get_display(widget))};
        } else {
            m_hidden_place = {x, y};
        }
        return {};
    });
}

Result<bool> GtkPageWindow::is_visible() {
    return on_window<bool>(
        [](GtkWindow* w) -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(w)); });
}

Result<bool> GtkPageWindow::is_minimized() {
    return on_window<bool>([](GtkWindow* w) -> Result<bool> {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        // A window that is not realized has no GdkWindow and counts as not minimized.
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}

Result<PhysicalPosition> GtkPageWindow::outer_position() {
    return on_window<PhysicalPosition>([this](GtkWindow* w) -> Result<PhysicalPosition> {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        std::pair<int, int> place;
        // The order is: a mapped window's current place, then the place saved while hidden, then
        // GTK's own idea of the position.
        if (gtk_widget_get_mapped(GTK_WIDGET(w))) {
            place = place_now(w);
        } else if (m_hidden_place) {
            place = *m_hidden_place;
        } else {
            gtk_window_get_position(w, &place.first, &place.second);
        }
        return PhysicalPosition{place.first * scale, place.second * scale};
    });
}

std::pair<int, int> GtkPageWindow::place_now(GtkWindow* w) const {
    // A pending request answers until its configure notify arrives. After the display is lost, the
    // last place seen in on_configure answers, because the server cannot be asked.
    if (m_requested_position) return {m_requested_position->first, m_requested_position->second};
    if (m_display_lost) return m_known_place;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(w)), &frame);
    return {frame.x, frame.y};
}

Result<PhysicalSize> GtkPageWindow::inner_size() {
    return on_window<PhysicalSize>([this](GtkWindow* w) -> Result<PhysicalSize> {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        int width = 0, height = 0;
        // The requested size answers only while the window is mapped; on_unmap also clears it.
        if (m_requested_size && gtk_widget_get_mapped(GTK_WIDGET(w))) {
            width = m_requested_size->first;
            height = m_requested_size->second;
        } else {
            gtk_window_get_size(w, &width, &height);
        }
        return PhysicalSize{static_cast<std::uint32_t>(width * scale),
                            static_cast<std::uint32_t>(height * scale)};
    });
}

Result<PhysicalSize> GtkPageWindow::outer_size() {
    return on_window<PhysicalSize>([this](GtkWindow* w) -> Result<PhysicalSize> {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        int width = 0, height = 0;
        if (gdk && gtk_widget_get_mapped(GTK_WIDGET(w))) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            width = frame.width;
            height = frame.height;
            if (m_requested_size) {
                // The frame around the window keeps its thickness; both are read from the server.
                int x = 0, y = 0, inner_width = 0, inner_height = 0;
                gdk_window_get_geometry(gdk, &x, &y, &inner_width, &inner_height);
                // Adds the change from the current inner size to the requested one. For example, a
                // frame of 820×640 around an inner 800×600, with 1000×700 requested, gives
                // 1020×740.
                width += m_requested_size->first - inner_width;
                height += m_requested_size->second - inner_height;
            }
        } else {
            gtk_window_get_size(w, &width, &height);
        }
        return PhysicalSize{static_cast<std::uint32_t>(width * scale),
                            static_cast<std::uint32_t>(height * scale)};
    });
}

Result<double> GtkPageWindow::scale_factor() {
    return on_window<double>(
        [](GtkWindow* w) -> Result<double> { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); });
}

Result<std::vector<Monitor>> GtkPageWindow::available_monitors() {
    return on_window<std::vector<Monitor>>([](GtkWindow* w) -> Result<std::vector<Monitor>> {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
        std::vector<Monitor> monitors;
        const int n = gdk_display_get_n_monitors(display);
        for (int i = 0; i < n; ++i)
            monitors.push_back(monitor_of(gdk_display_get_monitor(display, i), i));
        return monitors;
    });
}

Result<std::optional<Monitor>> GtkPageWindow::primary_monitor() {
    return on_window<std::optional<Monitor>>([](GtkWindow* w) -> Result<std::optional<Monitor>> {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        // A display with no primary monitor gives an empty value, not a failure.
        if (!primary) return std::optional<Monitor>{};
        const int n = gdk_display_get_n_monitors(display);
        for (int i = 0; i < n; ++i) {
            if (gdk_display_get_monitor(display, i) == primary)
                return std::optional{monitor_of(primary, i)};
        }
        // If the primary monitor is not among those listed, it is reported under index 0.
        return std::optional{monitor_of(primary, 0)};
    });
}

Result<CursorPosition> GtkPageWindow::cursor_position() {
    return on_window<CursorPosition>([](GtkWindow* w) -> Result<CursorPosition> {
        GdkDevice* pointer = pointer_device();
        if (!pointer) return fail("ポインターがありません");
        int x = 0, y = 0;
        // The position is in screen coordinates and is scaled by this window's factor, not by the
        // factor of the monitor under the pointer.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        return CursorPosition{static_cast<double>(x * scale), static_cast<double>(y * scale)};
    });
}

void GtkPageWindow::capture_picture(CaptureDone done) {
    if (!m_view) {
        done(fail(fmt::format("ウィンドウ {} は閉じられています", m_label)));
        return;
    }
    // `done` is moved to the heap for the callback, which takes it back into a unique_ptr. It is
    // called exactly once, either above or in the callback.
    webkit_web_view_get_snapshot(
        m_view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<CaptureDone> answer(static_cast<CaptureDone*>(data));
            GError* raw = nullptr;
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw);
            GErrorPtr error(raw);
            if (!surface) {
                (*answer)(fail(error ? error->message : "画面を取り込めません"));
                return;
            }
            // Only the pixels are copied here; the crop and the encoding run on the blocking pool.
            (*answer)(snapshot_picture(surface));
            // Released after the answer, since snapshot_picture has already copied the pixels.
            cairo_surface_destroy(surface);
        },
        new CaptureDone(std::move(done)));
}

// --- the shell's side

Status GtkPageWindow::start_move_drag() {
    // No edge means a move drag; an edge means a resize from that edge.
    return on_window<void>([this](GtkWindow*) -> Status { return m_drag.begin(std::nullopt); });
}

Status GtkPageWindow::start_resize_drag(GdkWindowEdge edge) {
    return on_window<void>([this, edge](GtkWindow*) -> Status { return m_drag.begin(edge); });
}

void GtkPageWindow::run_script(const std::string& script) {
    // After destruction, the script is dropped silently; its result is never read.
    if (!m_view) return;
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkPageWindow::notify(WindowEvent event) {
    // Without a window_event handler, events are dropped.
    const auto& handler = m_app.handlers().window_event;
    if (handler) handler(*this, event);
}

void GtkPageWindow::end() {
    // Ends the window without a delete-event. The CloseRequested handler may already destroy the
    // window, so m_window is checked again.
    if (!m_window) return;
    notify(WindowEvent::CloseRequested);
    if (m_window) gtk_widget_destroy(m_window);
}

// --- signals

gboolean GtkPageWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkPageWindow*>(self)->notify(WindowEvent::CloseRequested);
    return FALSE;  // the close goes ahead whatever the handler did
}

void GtkPageWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<GtkPageWindow*>(self);
    // Keeps the object alive while the handlers and the app let go of it.
    auto keep = window->shared_from_this();
    // Sent while the window and view pointers are still set.
    window->notify(WindowEvent::Destroyed);
    // The web view and its content manager go on a little longer (a page message may still
    // arrive); nothing of theirs reaches this window any more.
    window->stop_watching();
    window->m_shadow.reset();
    // The pointers are cleared before the app erases its entry. That entry may be the last owner
    // besides `keep`, and it can end the loop when no window is left.
    window->m_window = nullptr;
    window->m_view = nullptr;
    window->m_app.window_destroyed(window->m_label);
}

gboolean GtkPageWindow::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self) {
    auto* window = static_cast<GtkPageWindow*>(self);
    // Refreshed on every configure while mapped, so place_now can answer from it once the display
    // is lost.
    if (gtk_widget_get_mapped(widget))
        window->m_known_place = window->place_now(GTK_WINDOW(widget));
    // Moved and Resized fire only when the reported value differs from the last one seen.
    if (event->x != window->m_last_x || event->y != window->m_last_y) {
        window->m_last_x = event->x;
        window->m_last_y = event->y;
        window->notify(WindowEvent::Moved);
    }
    if (event->width != window->m_last_width || event->height != window->m_last_height) {
        window->m_last_width = event->width;
        window->m_last_height = event->height;
        window->notify(WindowEvent::Resized);
    }
    return FALSE;
}

void GtkPageWindow::on_realize(GtkWidget* widget, gpointer self) {
    // The filter is tied to this GdkWindow. It is removed on unrealize, or in stop_watching if
    // this object goes first.
    gdk_window_add_filter(gtk_widget_get_window(widget), on_x_event, self);
}

void GtkPageWindow::on_unrealize(GtkWidget* widget, gpointer self) {
    gdk_window_remove_filter(gtk_widget_get_window(widget), on_x_event, self);
}

void GtkPageWindow::on_unmap(GtkWidget*, gpointer self) {
    // A hidden window answers with what GTK will ask for when it is shown again.
    auto* window = static_cast<GtkPageWindow*>(self);
    window->m_requested_position.reset();
    window->m_requested_size.reset();
}

gboolean GtkPageWindow::on_map_event(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkPageWindow*>(self);
    window->m_hidden_place.reset();
    // Set only by show with a saved place, and used once.
    if (auto place = std::exchange(window->m_place_on_map, std::nullopt)) {
        // A window manager that placed the window by its own rule has had its say by now.
        GtkWindow* w = GTK_WINDOW(widget);
        if (window->place_now(w) != *place) {
            gtk_window_move(w, place->first, place->second);
            // The re-placement gets a serial of its own, so reads report the requested place until
            // the manager answers.
            window->m_requested_position = Requested{
                place->first, place->second, last_request_serial(gtk_widget_get_display(widget))};
        }
    }
    return FALSE;
}

GdkFilterReturn GtkPageWindow::on_x_event(GdkXEvent* event, GdkEvent*, gpointer self) {
    // The filter only watches; GDK still handles every event.
    if (auto serial = configure_notify_serial(event))
        static_cast<GtkPageWindow*>(self)->configure_seen(*serial);
    return GDK_FILTER_CONTINUE;
}

// With a request serial of 500, an event with serial 499 keeps the request, and one with 500 or
// later clears it.
void GtkPageWindow::configure_seen(unsigned long serial) {
    // An event sent before the request was processed shows an earlier state; one sent after it
    // shows where the window went, which may differ from the request (a window manager's choice).
    if (m_requested_position && serial >= m_requested_position->serial)
        m_requested_position.reset();
    if (m_requested_size && serial >= m_requested_size->serial) m_requested_size.reset();
}

gboolean GtkPageWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
    static_cast<GtkPageWindow*>(self)->notify(WindowEvent::Focused);
    return FALSE;
}

void GtkPageWindow::on_scale_changed(GObject*, GParamSpec*, gpointer self) {
    static_cast<GtkPageWindow*>(self)->notify(WindowEvent::ScaleFactorChanged);
}

gboolean GtkPageWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer) {
    // Navigations are allowed only to the shell's scheme, new windows are always refused, and
    // other decisions fall to WebKit's default because FALSE is returned.
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // The pages stay on the shell's scheme: nothing navigates a window anywhere else.
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (is_scheme_uri(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

void GtkPageWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<GtkPageWindow*>(self);
    // A new document starts without subscriptions; its script subscribes again.
    if (event == WEBKIT_LOAD_COMMITTED) window->m_subscriptions.clear();
    // m_first_page moves from Loading to Loaded to Drawn, so PageDrawn is sent only once, at the
    // first draw after the first load finishes.
    if (event == WEBKIT_LOAD_FINISHED && window->m_first_page == FirstPage::Loading) {
        window->m_first_page = FirstPage::Loaded;
        // Its next frame shows the page, also when nothing on it changes any more.
        if (window->m_window) gtk_widget_queue_draw(window->m_window);
    }
}

gboolean GtkPageWindow::on_drawn(GtkWidget*, cairo_t*, gpointer self) {
    auto* window = static_cast<GtkPageWindow*>(self);
    if (window->m_first_page == FirstPage::Loaded) {
        window->m_first_page = FirstPage::Drawn;
        window->notify(WindowEvent::PageDrawn);
    }
    return FALSE;
}

gboolean GtkPageWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) {
    // No error page: the window keeps its background colour.
    return TRUE;
}

gboolean GtkPageWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                        WebKitHitTestResult*, gpointer) {
    // The web view's own menu never shows; the page asks for the program's menu itself.
    return TRUE;
}

gboolean GtkPageWindow::on_message(WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer self) {
    auto* window = static_cast<GtkPageWindow*>(self);
    // Once the window is destroyed, the message is not taken.
    if (!window->m_view) return FALSE;
    handle_page_message(*window, message, reply);
    // TRUE means handle_page_message now owns the reply.
    return TRUE;
}

}  // namespace corvanta::shell::gtk
