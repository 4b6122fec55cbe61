#pragma once

#include <string_view>

#include "core/result.h"
#include "window/settings.h"

namespace corvanta {

namespace shell {
class Application;
}

// A Salmon Run schedule page of another site, opened by the menu item `schedule`.
inline constexpr std::string_view SCHEDULE_PAGE_URL = "https://spla3.yuu26.com/schedule/latest/";

// Carries out the menu item `id` (from either menu, or `toggle` from the tray icon). Without
// window `main`, and for an id that is none of the program's, it does nothing and succeeds; so does
// `toggle` on a shown widget while the tray icon is not shown.
Status handle_menu_action(shell::Application& app, std::string_view id);

// Broadcasts the event `settings` with the whole record.
Status emit_settings(shell::Application& app, const Settings& settings);

// Broadcasts the event `reload` with a null payload.
Status emit_reload(shell::Application& app);

}  // namespace corvanta
