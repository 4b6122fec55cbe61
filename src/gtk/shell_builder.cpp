/*
 * Builds the GTK shell. Each on_ method stores one handler, and manage queues a registration.
 * build then forces the X11 backend, names the program, and sets the process environment before
 * GTK opens the display. It then makes the GtkApp with the handlers, applies the queued
 * registrations, and prepares it. GtkShell owns the app and forwards run to it.
 */
#include "gtk/shell_builder.h"

#include <gtk/gtk.h>

#include "gtk/gtk_app.h"
#include "gtk/process_environment.h"

namespace corvanta::shell::gtk {

namespace {

class GtkShell final : public Shell {
public:
    explicit GtkShell(std::unique_ptr<GtkApp> app) : m_app(std::move(app)) {}
    Application& app() override { return *m_app; }
    int run() override { return m_app->run(); }

private:
    std::unique_ptr<GtkApp> m_app;
};

}  // namespace

ShellBuilder& ShellBuilder::on_command(std::function<bool(CommandRequest&)> handler) {
    m_handlers.command = std::move(handler);
    return *this;
}

ShellBuilder& ShellBuilder::on_setup(std::function<Status(Application&)> setup) {
    m_handlers.setup = std::move(setup);
    return *this;
}

ShellBuilder& ShellBuilder::on_window_event(std::function<void(PageWindow&, WindowEvent)> handler) {
    m_handlers.window_event = std::move(handler);
    return *this;
}

ShellBuilder& ShellBuilder::on_menu_event(
    std::function<void(Application&, const std::string&)> handler) {
    m_handlers.menu_event = std::move(handler);
    return *this;
}

Result<std::unique_ptr<Shell>> ShellBuilder::build(context::AppContext context) {
    // Wayland lets no program place its own window or keep it on top; XWayland serves there.
    gdk_set_allowed_backends("x11");
    g_set_prgname(std::string(context.package.short_name).c_str());
    g_set_application_name(context.config.product_name.c_str());
    // This has to run before gtk_init_check, because the display setup reads these variables.
    prepare_process_environment();
    // Without an X11 display the build fails here, before any app exists.
    if (!gtk_init_check(nullptr, nullptr)) return fail("X11 のディスプレイを開けません");

    auto app = std::make_unique<GtkApp>(std::move(context), std::move(m_handlers));
    // Registrations run in the order manage was called, and before prepare.
    for (const auto& registration : m_state) registration(*app);
    TRY(app->prepare());
    return std::unique_ptr<Shell>(std::make_unique<GtkShell>(std::move(app)));
}

}  // namespace corvanta::shell::gtk
