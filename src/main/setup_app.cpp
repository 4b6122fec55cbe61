#include "main/setup_app.h"

#include "context/product.h"
#include "shell/application.h"

namespace corvanta {

Status setup_app(shell::Application& app) {
    // FIXME: restore_window takes this step once window settings exist; until then the window
    // shows at its configured size.
    if (auto main = app.window("main")) {
        if (auto shown = main->show(); !shown) return shown;
    }

    // FIXME: build_tray_menu fills the tray menu once the menus exist; until then it is empty.
    shell::Menu tray_menu;

    shell::TrayIconOptions tray;
    tray.tooltip = std::string(kProductName);
    tray.menu = std::move(tray_menu);
    tray.icon = app.default_icon();
    if (!tray.icon) return fail("アプリアイコン");
    tray.menu_on_left_click = false;
    // FIXME: handle_tray_event becomes the tray's handler once the event handlers exist.
    if (auto created = app.create_tray_icon(tray); !created) return created;

    // FIXME: startup_update_step runs here once the updater exists.
    return {};
}

}  // namespace corvanta
