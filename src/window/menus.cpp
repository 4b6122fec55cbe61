/*
 * Builds the widget's two menus: the context menu, whose count and zoom submenus and always-on-top
 * item follow the shared settings record, and the fixed tray menu. popup_context_menu reads the
 * present record and whether the tray icon is shown, then passes the built menu to the application
 * to pop up. Item ids such as "count-3", "zoom-115", "reload" and "toggle" are what the menu-event
 * handler acts on.
 */
#include "window/menus.h"

#include <fmt/format.h>

#include "shell/application.h"
#include "shell/page_window.h"
#include "window/shared_settings.h"

namespace corvanta {

using shell::MenuItem;

shell::MenuItem top_check_item(bool checked) {
    return MenuItem::check("top", "常に手前に表示", checked);
}

shell::Menu build_context_menu(const Settings& settings, Hiding hiding) {
    std::vector<MenuItem> counts;
    // One check item per count from 1 to MAX_COUNT, and only the one equal to settings.count is
    // checked, so a count outside 1..5 leaves none checked.
    for (unsigned i = 1; i <= MAX_COUNT; ++i)
        counts.push_back(MenuItem::check(fmt::format("count-{}", i), fmt::format("{}件", i),
                                         settings.count == i));

    std::vector<MenuItem> zooms;
    // Likewise, a zoom that is not one of ZOOM_STEPS (say 120) leaves no zoom item checked.
    for (std::uint16_t step : ZOOM_STEPS)
        zooms.push_back(MenuItem::check(fmt::format("zoom-{}", step), fmt::format("{}%", step),
                                        settings.zoom == step));

    shell::Menu menu{
        MenuItem::submenu("表示件数", std::move(counts)),
        MenuItem::submenu("表示倍率", std::move(zooms)),
        top_check_item(settings.top),
        MenuItem::item("quality", "JPEG品質"),
        MenuItem::separator(),
        MenuItem::item("reload", "再読み込み"),
        MenuItem::item("schedule", "スケジュールを開く"),
        MenuItem::item("site", "配布ページを開く"),
    };
    if (hiding == Hiding::Offered) menu.push_back(MenuItem::item("toggle", "非表示"));
    menu.push_back(MenuItem::item("quit", "終了"));
    return menu;
}

Status popup_context_menu(shell::PageWindow& window) {
    shell::Application& app = window.app();
    const Hiding hiding = app.tray_icon_shown() ? Hiding::Offered : Hiding::NotOffered;
    return app.popup_menu(window, build_context_menu(current_settings(app), hiding));
}

shell::Menu build_tray_menu() {
    return {
        MenuItem::item("toggle", "表示・非表示"),
        MenuItem::item("reload", "再読み込み"),
        MenuItem::separator(),
        MenuItem::item("quit", "終了"),
    };
}

}  // namespace corvanta
