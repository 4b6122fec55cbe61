#include "gtk/gtk_app.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <sys/wait.h>

#include <csignal>
#include <vector>

#include "context/page_scripts.h"
#include "core/start_program.h"
#include "core/user_folders.h"
#include "gtk/display_loss.h"
#include "gtk/gtk_page_window.h"
#include "gtk/native_menu.h"
#include "gtk/process_environment.h"
#include "gtk/scheme.h"
#include "shell/fatal_report.h"
#include "shell/write_log.h"
#ifdef CORVANTA_TEST_SEAMS
#include "gtk/test_control.h"
#endif
#include "gtk/tray_icon.h"

namespace corvanta::shell::gtk {

namespace {

// Opens a URL where GIO has no handler for it.
constexpr const char* URL_OPENER = "xdg-open";

// Settings shared by every web view: nothing runs that the pages do not use, and nothing renders
// on the GPU (it costs memory and start-up time for a page of a few cards).
WebKitSettings* make_web_settings() {
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(s, FALSE);
#else
    webkit_settings_set_enable_developer_extras(s, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_page_cache(s, FALSE);
    webkit_settings_set_enable_smooth_scrolling(s, FALSE);
    webkit_settings_set_enable_webgl(s, FALSE);
    webkit_settings_set_enable_webaudio(s, FALSE);
    webkit_settings_set_enable_media(s, FALSE);
    webkit_settings_set_enable_media_stream(s, FALSE);
    webkit_settings_set_enable_mediasource(s, FALSE);
    webkit_settings_set_enable_encrypted_media(s, FALSE);
    webkit_settings_set_enable_html5_database(s, FALSE);
    webkit_settings_set_enable_html5_local_storage(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    webkit_settings_set_default_charset(s, "utf-8");
    return s;
}

}  // namespace

Result<GObjectPtr<GdkPixbuf>> pixbuf_from_png(const std::vector<std::uint8_t>& png) {
    GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr));
    GError* raw = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream.get(), nullptr, &raw);
    GErrorPtr error(raw);
    if (!pixbuf) return fail(error ? error->message : "アイコンを読めません");
    return GObjectPtr<GdkPixbuf>(pixbuf);
}

GtkApp::GtkApp(context::AppContext context, ShellHandlers handlers)
    : m_context(std::move(context)), m_handlers(std::move(handlers)) {}

GtkApp::~GtkApp() {
    for (guint source : m_session_sources) g_source_remove(source);
}

Status GtkApp::prepare() {
    // The pages keep nothing (no cookies, storage or disk cache): an ephemeral store writes nothing
    // to disk and makes the network process a little smaller.
    m_web_context.reset(webkit_web_context_new_ephemeral());
    let_web_processes_load_gl();
    // A memory cache for the files of the page in view: every drawing rebuilds the cards, and
    // their pictures must come back from memory, not be asked of the program and decoded anew.
    // (The document viewer's model keeps nothing that no element holds at that moment.)
    webkit_web_context_set_cache_model(m_web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_web_context_set_spell_checking_enabled(m_web_context.get(), FALSE);
    register_asset_scheme(m_web_context.get(), m_context.assets,
                          m_context.config.content_security_policy);
    m_web_settings.reset(make_web_settings());

    if (m_context.default_icon) {
        auto icon = pixbuf_from_png(m_context.default_icon->png);
        if (icon) {
            m_icon = std::move(*icon);
            gtk_window_set_default_icon(m_icon.get());
        } else {
            // The program then holds no default icon, which its setup reports.
            m_context.default_icon.reset();
        }
    }
    return {};
}

int GtkApp::run() {
#ifdef CORVANTA_TEST_SEAMS
    start_test_control(*this);
#endif
    watch_session_and_screen();
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) {
            static_cast<GtkApp*>(self)->first_ready();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    return m_exit_code.value_or(0);
}

void GtkApp::first_ready() {
    for (const WindowOptions& options : m_context.config.windows) {
        auto created = create_window(options);
        if (!created) {
            fatal_report(fmt::format("Corvantaのウィンドウ {} を作成できません: {}", options.label,
                                     created.error().text()));
        }
    }
    if (m_handlers.setup) {
        if (auto done = m_handlers.setup(*this); !done) {
            fatal_report(
                fmt::format("Corvantaのセットアップに失敗しました: {}", done.error().text()));
        }
    }
}

void GtkApp::watch_session_and_screen() {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        m_session_sources.push_back(g_unix_signal_add(
            signal,
            [](gpointer self) -> gboolean {
                static_cast<GtkApp*>(self)->end_session();
                return G_SOURCE_CONTINUE;
            },
            this));
    }
    on_display_lost([this] { display_lost(); });
    auto changed = +[](GdkScreen*, gpointer self) { static_cast<GtkApp*>(self)->screen_changed(); };
    GdkScreen* screen = gdk_screen_get_default();
    m_screen_signals.connect(screen, "size-changed", G_CALLBACK(changed), this);
    m_screen_signals.connect(screen, "monitors-changed", G_CALLBACK(changed), this);
}

std::vector<std::shared_ptr<GtkPageWindow>> GtkApp::open_windows() const {
    std::vector<std::shared_ptr<GtkPageWindow>> windows;
    for (const auto& [label, window] : m_windows) windows.push_back(window);
    return windows;
}

void GtkApp::end_session() {
    if (m_windows.empty()) {
        quit_loop();
        return;
    }
    for (const auto& window : open_windows()) window->end();
}

void GtkApp::display_lost() {
    // Only the UI thread speaks to the display; a loss found on another thread would meet the UI
    // thread in the middle of its work.
    if (!on_ui_thread()) return;
    const auto windows = open_windows();
    for (const auto& window : windows) window->display_lost();
    for (const auto& window : windows) window->notify(WindowEvent::CloseRequested);
}

void GtkApp::screen_changed() {
    for (const auto& window : open_windows()) window->notify(WindowEvent::ScreenChanged);
}

void GtkApp::quit_loop() {
    if (m_quitting) return;
    m_quitting = true;
    gtk_main_quit();
}

std::shared_ptr<PageWindow> GtkApp::window(std::string_view label) {
    return run_on_ui([&]() -> std::shared_ptr<PageWindow> {
        auto it = m_windows.find(label);
        return it == m_windows.end() ? nullptr : it->second;
    });
}

Result<std::shared_ptr<PageWindow>> GtkApp::create_window(const WindowOptions& options) {
    return run_on_ui([&]() -> Result<std::shared_ptr<PageWindow>> {
        if (m_windows.contains(options.label)) {
            return fail(fmt::format("ウィンドウ {} はすでにあります", options.label));
        }
        auto window = std::make_shared<GtkPageWindow>(*this, options.label);
        m_windows.emplace(options.label, window);
        if (auto built = window->build(options); !built) {
            m_windows.erase(options.label);
            return fail(built.error());
        }
        return std::static_pointer_cast<PageWindow>(window);
    });
}

WebKitWebView* GtkApp::related_view() const {
    for (const auto& [label, window] : m_windows) {
        if (window->web_view()) return window->web_view();
    }
    return nullptr;
}

void GtkApp::window_destroyed(const std::string& label) {
    m_windows.erase(label);
    if (m_windows.empty()) quit_loop();  // the last window has closed: the program ends with 0
}

void GtkApp::menu_chosen(const std::string& id) {
    if (m_handlers.menu_event) m_handlers.menu_event(*this, id);
}

Status GtkApp::popup_menu(PageWindow& window, const Menu& menu) {
    return run_on_ui([&]() -> Status {
        auto it = m_windows.find(window.label());
        if (it == m_windows.end() || !it->second->gtk_window()) {
            return fail(fmt::format("ウィンドウ {} は閉じられています", window.label()));
        }
        GtkWidget* toplevel = GTK_WIDGET(it->second->gtk_window());
        GdkWindow* gdk = gtk_widget_get_window(toplevel);
        if (!gdk || !gtk_widget_get_visible(toplevel)) {
            return fail(fmt::format("ウィンドウ {} が表示されていません", window.label()));
        }
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(toplevel));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return fail("ポインターがありません");
        int x = 0, y = 0;
        gdk_window_get_device_position(gdk, pointer, &x, &y, nullptr);

        GtkWidget* widget = build_menu(menu, [this](const std::string& id) { menu_chosen(id); });
        gtk_menu_attach_to_widget(GTK_MENU(widget), toplevel, nullptr);
        // The call comes from a page message, not from a GDK event, so the menu is placed at the
        // pointer's position over the window. The press that made the page ask (a right click)
        // is its trigger: the menu then stays open when that button is released on it, however
        // long the button was held, as a menu opened by a press does.
        GdkRectangle at{x, y, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(widget), gdk, &at, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, it->second->last_press());
        return {};
    });
}

Status GtkApp::create_tray_icon(const TrayIconOptions& options) {
    return run_on_ui([&]() -> Status {
        GObjectPtr<GdkPixbuf> pixbuf;
        if (options.icon) {
            pixbuf = TRY(pixbuf_from_png(options.icon->png));
        } else if (m_icon) {
            pixbuf.reset(GDK_PIXBUF(g_object_ref(m_icon.get())));
        } else {
            return fail("トレイアイコンの画像がありません");
        }
        m_tray = std::make_unique<TrayIcon>(options, pixbuf.get(),
                                            [this](const std::string& id) { menu_chosen(id); });
        return {};
    });
}

bool GtkApp::tray_icon_shown() {
    return run_on_ui([&] { return m_tray && m_tray->embedded(); });
}

Status GtkApp::emit(std::string_view event, const std::string& payload) {
    if (!json::Value::accept(payload)) {
        return fail(fmt::format("イベント {} の内容が JSON ではありません", event));
    }
    const std::string name(event);
    const std::string script = fmt::format("window.{}?.({}, {});", context::EVENT_DELIVERY_FUNCTION,
                                           json::dump_compact(json::Value(name)), payload);
    return run_on_ui([&]() -> Status {
        for (const auto& [label, window] : m_windows) {
            if (window->subscribed(name)) window->run_script(script);
        }
        return {};
    });
}

Status GtkApp::open_url(const std::string& url) {
    return run_on_ui([&]() -> Status {
        GObjectPtr<GdkAppLaunchContext> launch(
            gdk_display_get_app_launch_context(gdk_display_get_default()));
        use_start_environment(G_APP_LAUNCH_CONTEXT(launch.get()));
        GError* raw = nullptr;
        gboolean launched = g_app_info_launch_default_for_uri(
            url.c_str(), G_APP_LAUNCH_CONTEXT(launch.get()), &raw);
        GErrorPtr error(raw);
        if (launched) return {};
        const std::string reason = error ? error->message : "no handler";
        // GIO knows no handler on a desktop whose default browser is set only for its own tools;
        // xdg-open asks those tools.
        if (!error || !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED))
            return fail(fmt::format("{} を開けません: {}", url, reason));
        auto opener = start_program({.program = URL_OPENER, .arguments = {url}});
        if (!opener) {
            return fail(fmt::format("{} を開けません: {}; {}: {}", url, reason, URL_OPENER,
                                    opener.error().text()));
        }
        watch_url_opener(*opener, url);
        return {};
    });
}

void GtkApp::watch_url_opener(pid_t pid, const std::string& url) {
    struct Opened {
        GtkApp* app;
        std::string url;
    };
    g_child_watch_add_full(
        G_PRIORITY_DEFAULT, pid,
        [](GPid, gint status, gpointer data) {
            const auto* opened = static_cast<Opened*>(data);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
            write_log(*opened->app,
                      fmt::format("{} を開けません: {} が終了コード {} で終わりました", opened->url,
                                  URL_OPENER, WIFEXITED(status) ? WEXITSTATUS(status) : -1));
        },
        new Opened{this, url}, [](gpointer data) { delete static_cast<Opened*>(data); });
}

Result<std::filesystem::path> GtkApp::roaming_data_dir() const {
    return corvanta::roaming_data_dir();
}

Result<std::filesystem::path> GtkApp::local_data_dir() const {
    return corvanta::local_data_dir();
}

Result<std::filesystem::path> GtkApp::temp_dir() const {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    if (!error) folder = std::filesystem::absolute(folder, error);
    if (error) return fail(error.message());
    return folder;
}

void GtkApp::post_to_ui(std::function<void()> job) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkApp::exit(int code) {
    // Carried out by the loop once the current handler has returned.
    post_to_ui([this, code] {
        if (!m_exit_code) m_exit_code = code;
        quit_loop();
    });
}

}  // namespace corvanta::shell::gtk
