#include "main/setup_app.h"

#include "context/product.h"
#include "main/event_handlers.h"
#include "main/state_leftovers.h"
#include "shell/application.h"
#include "shell/fatal_report.h"
#include "update/startup_update_step.h"
#include "window/menus.h"
#include "window/placement.h"

namespace corvanta {

Status setup_app(shell::Application& app) {
    // Before anything of this process saves: a temporary file found now is a leftover.
    remove_state_leftovers(app);
    TRY(restore_window(app));
    shell::Menu tray_menu = build_tray_menu();

    shell::TrayIconOptions tray;
    tray.tooltip = std::string(PRODUCT_NAME);
    tray.menu = std::move(tray_menu);
    tray.icon = app.default_icon();
    // Without an icon the program cannot go on: the report is the text alone, not a failed setup.
    if (!tray.icon) shell::fatal_report("アプリアイコン");
    tray.menu_on_left_click = false;
    tray.on_event = [&app](const shell::TrayEvent& event) { handle_tray_event(app, event); };
    TRY(app.create_tray_icon(tray));

    update::startup_update_step(app);
    return {};
}

}  // namespace corvanta
