#pragma once

#include "core/result.h"
#include "shell/menu.h"
#include "window/settings.h"

namespace corvanta {

namespace shell {
class PageWindow;
}

// Whether the context menu offers `toggle` ("非表示"): only while the tray icon is shown, the one
// thing that can show a hidden widget again.
enum class Hiding { Offered, NotOffered };

// The context menu for the given record: count and zoom submenus and the always-on-top item
// checked as the record says, then the fixed items.
shell::Menu build_context_menu(const Settings& settings, Hiding hiding);

// The check item `top` of the context menu.
shell::MenuItem top_check_item(bool checked);

// Builds the context menu from the present shared record and pops it up at the pointer over
// `window`. Choices reach the menu-event handler, not this call.
Status popup_context_menu(shell::PageWindow& window);

// The tray icon's menu, the same for the program's whole life.
shell::Menu build_tray_menu();

}  // namespace corvanta
