#include "main/event_handlers.h"

#include "shell/application.h"
#include "shell/page_window.h"
#include "shell/write_log.h"
#include "update/came_up.h"
#include "window/menu_actions.h"
#include "window/placement.h"
#include "window/window_settings.h"

namespace corvanta {

void handle_tray_event(shell::Application& app, const shell::TrayEvent& event) {
    if (event.kind == shell::TrayEvent::Kind::TrayGone) {
        // A hidden widget comes back only through the tray icon: without a tray it shows itself.
        auto main = app.window("main");
        if (!main) return;
        auto visible = main->is_visible();
        if (visible && *visible) return;
        if (auto r = handle_menu_action(app, "toggle"); !r) write_log(app, r.error().text());
        return;
    }
    if (event.kind != shell::TrayEvent::Kind::Click || event.button != shell::MouseButton::Left ||
        event.state != shell::ButtonState::Released)
        return;
    if (auto r = handle_menu_action(app, "toggle"); !r) write_log(app, r.error().text());
}

void handle_menu_event(shell::Application& app, std::string_view id) {
    if (auto r = handle_menu_action(app, id); !r) write_log(app, r.error().text());
}

void handle_window_event(shell::PageWindow& window, shell::WindowEvent event) {
    if (event == shell::WindowEvent::PageDrawn) {
        // The widget is there: a process that handed over to this one may end now.
        if (window.label() == "main") update::report_came_up();
        return;
    }
    if (event == shell::WindowEvent::ScreenChanged) {
        // Nothing else brings a widget back that a smaller screen or a removed monitor left
        // outside every work area.
        if (window.label() != "main") return;
        if (auto r = keep_on_screen(window, ScreenMode::Clamp); !r)
            write_log(window.app(), r.error().text());
        return;
    }
    if (event != shell::WindowEvent::CloseRequested) return;
    shell::Application& app = window.app();
    auto main = app.window("main");
    if (!main) return;
    if (auto r = save_window_settings(*main); !r) write_log(app, r.error().text());
}

}  // namespace corvanta
