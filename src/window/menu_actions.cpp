#include "window/menu_actions.h"

#include <string>

#include "context/product.h"
#include "core/decimal.h"
#include "shell/application.h"
#include "shell/page_window.h"
#include "shell/write_log.h"
#include "window/placement.h"
#include "window/quality_window.h"
#include "window/shared_settings.h"
#include "window/window_geometry.h"
#include "window/window_settings.h"

namespace corvanta {
namespace {

// Store, broadcast, save: the ending of every action that changes the record.
Status commit(shell::Application& app, shell::PageWindow& main, const Settings& record) {
    store_settings(app, record);
    TRY(emit_settings(app, record));
    return save_window_settings(main);
}

Status toggle_top(shell::Application& app, shell::PageWindow& main, Settings record) {
    record.top = !record.top;
    TRY(main.set_always_on_top(record.top));
    return commit(app, main, record);
}

enum class Resize { Count, Zoom };

Status resize(shell::Application& app, shell::PageWindow& main, Settings record, Resize kind,
              std::string_view number) {
    TRY(record_geometry(main, record));

    if (kind == Resize::Count) {
        const auto n = TRY(read_decimal<std::uint8_t>(number));
        const std::uint8_t count = n == 0 ? 1 : std::min(n, MAX_COUNT);
        record.height =
            (static_cast<double>(count) * record.height) / static_cast<double>(record.count);
        record.count = count;
    } else {
        const auto n = TRY(read_decimal<std::uint16_t>(number));
        const double factor = static_cast<double>(n) / static_cast<double>(record.zoom);
        record.width *= factor;
        record.height *= factor;
        record.zoom = n;
    }

    // The record keeps the computed size even where the window is held at its minimum; the save
    // below then records the size the window really took.
    TRY(apply_window_size(main, record));
    TRY(keep_on_screen(main, ScreenMode::Clamp));
    return commit(app, main, record);
}

Status show_or_hide(shell::PageWindow& main, const Settings& record) {
    const bool visible = TRY(main.is_visible());
    const bool minimized = visible && TRY(main.is_minimized());

    if (visible && !minimized) {
        // Without the tray icon nothing could show the widget again: it stays. (A context menu
        // opened while the icon was there may still hold the item.)
        if (!main.app().tray_icon_shown()) return {};
        TRY(save_window_settings(main));
        return main.hide();
    }

    TRY(main.show());
    if (TRY(main.is_minimized())) TRY(main.unminimize());
    if (TRY(main.outer_position()).x < LOWEST_POSITION) {
        // Parked off screen: give it back its stored size and place.
        TRY(apply_window_size(main, record));
        if (record.x && record.y) TRY(main.set_position({*record.x, *record.y}));
        TRY(keep_on_screen(main, record.x ? ScreenMode::Clamp : ScreenMode::Corner));
    }
    return main.set_focus();
}

void quit(shell::Application& app, shell::PageWindow& main) {
    if (auto r = save_window_settings(main); !r) write_log(app, r.error().text());
    app.exit(0);
}

}  // namespace

Status handle_menu_action(shell::Application& app, std::string_view id) {
    auto main = app.window("main");
    if (!main) return {};
    const Settings record = current_settings(app);

    if (id == "top") return toggle_top(app, *main, record);
    if (id.starts_with("count-"))
        return resize(app, *main, record, Resize::Count,
                      id.substr(std::string_view("count-").size()));
    if (id.starts_with("zoom-"))
        return resize(app, *main, record, Resize::Zoom,
                      id.substr(std::string_view("zoom-").size()));
    if (id == "quality") return open_quality_window(app);
    if (id == "reload") return emit_reload(app);
    if (id == "schedule") return app.open_url(std::string(SCHEDULE_PAGE_URL));
    if (id == "site") return app.open_url(std::string(UPDATE_BASE_URL));
    if (id == "toggle") return show_or_hide(*main, record);
    if (id == "quit") {
        quit(app, *main);
        return {};
    }
    return {};
}

Status emit_settings(shell::Application& app, const Settings& settings) {
    return app.emit("settings", settings_to_json(settings));
}

Status emit_reload(shell::Application& app) {
    return app.emit("reload", "null");
}

}  // namespace corvanta
