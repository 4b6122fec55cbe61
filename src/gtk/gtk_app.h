#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "context/app_context.h"
#include "gtk/gobject_ptr.h"
#include "gtk/shell_builder.h"
#include "gtk/signal_connections.h"
#include "gtk/task_pool.h"
#include "shell/application.h"

namespace corvanta::shell::gtk {

class GtkPageWindow;
class TrayIcon;

// The Application of the GTK shell. Its window map, web context and GTK objects are touched on the
// UI thread only; calls from other threads are carried there.
class GtkApp final : public Application {
public:
    GtkApp(context::AppContext context, ShellHandlers handlers);
    ~GtkApp() override;

    // --- Application
    std::shared_ptr<PageWindow> window(std::string_view label) override;
    Result<std::shared_ptr<PageWindow>> create_window(const WindowOptions& options) override;
    Status popup_menu(PageWindow& window, const Menu& menu) override;
    Status create_tray_icon(const TrayIconOptions& options) override;
    bool tray_icon_shown() override;
    std::optional<Icon> default_icon() const override { return m_context.default_icon; }
    Status emit(std::string_view event, const std::string& payload) override;
    Status open_url(const std::string& url) override;
    Result<std::filesystem::path> roaming_data_dir() const override;
    Result<std::filesystem::path> local_data_dir() const override;
    Result<std::filesystem::path> temp_dir() const override;
    Status set_clipboard(ClipboardContent content) override;
    bool on_ui_thread() const override { return std::this_thread::get_id() == m_ui_thread; }
    void post_to_ui(std::function<void()> job) override;
    Status spawn(std::function<void()> job) override { return m_tasks.spawn(std::move(job)); }
    Status spawn_blocking(std::function<void()> job) override {
        return m_blocking.spawn(std::move(job));
    }
    void exit(int code) override;

    // --- the shell's side
    // Prepares the web context and the scheme; GTK must have started.
    Status prepare();
    // The event loop; returns the exit code.
    int run();

    const context::AppContext& context() const { return m_context; }
    const ShellHandlers& handlers() const { return m_handlers; }
    WebKitWebContext* web_context() const { return m_web_context.get(); }
    WebKitSettings* web_settings() const { return m_web_settings.get(); }
    // A web view whose web process new views share, so both windows cost one process.
    WebKitWebView* related_view() const;

    // Called by a window when GTK has destroyed it.
    void window_destroyed(const std::string& label);
    void menu_chosen(const std::string& id);

private:
    void first_ready();
    void quit_loop();
    // A session that ends (logout, a closed terminal, Ctrl+C) ends the program as closing its
    // windows does: each window's close request is handled, then the last window's end ends the
    // loop with code 0.
    void end_session();
    // The X server has gone: the close requests of a session end are handled, from what the
    // windows knew last, before GDK ends the process. Nothing can be asked of the server now.
    void display_lost();
    // The open windows, taken before a loop whose handlers may close one of them.
    std::vector<std::shared_ptr<GtkPageWindow>> open_windows() const;
    void watch_session_and_screen();
    void screen_changed();
    // Reaps the started URL opener and logs a failure it ends with.
    void watch_url_opener(pid_t pid, const std::string& url);

    context::AppContext m_context;
    ShellHandlers m_handlers;
    const std::thread::id m_ui_thread = std::this_thread::get_id();
    TaskPool m_tasks{TASK_THREADS};
    TaskPool m_blocking{BLOCKING_THREADS, BLOCKING_KEEP_ALIVE};

    GObjectPtr<WebKitWebContext> m_web_context;
    GObjectPtr<WebKitSettings> m_web_settings;
    GObjectPtr<GdkPixbuf> m_icon;
    std::map<std::string, std::shared_ptr<GtkPageWindow>, std::less<>> m_windows;
    std::unique_ptr<TrayIcon> m_tray;
    // What reaches this from outside GTK's windows: the session's signals and the screen's changes.
    std::vector<guint> m_session_sources;
    SignalConnections m_screen_signals;

    std::optional<int> m_exit_code;
    bool m_quitting = false;
};

// Decodes PNG bytes into a pixbuf.
Result<GObjectPtr<GdkPixbuf>> pixbuf_from_png(const std::vector<std::uint8_t>& png);

}  // namespace corvanta::shell::gtk
