#pragma once

#include <string_view>

#include "shell/tray.h"
#include "shell/window_event.h"

namespace corvanta {

namespace shell {
class Application;
class PageWindow;
}  // namespace shell

// A left-button release on the tray icon shows or hides the widget; other tray events do nothing
// here (the tray icon opens its own menu on a right click).
void handle_tray_event(shell::Application& app, const shell::TrayEvent& event);

// Every item chosen in the tray menu or the context menu.
void handle_menu_event(shell::Application& app, std::string_view id);

// A close request of any window saves window `main`'s settings first; the close then goes ahead.
void handle_window_event(shell::PageWindow& window, shell::WindowEvent event);

}  // namespace corvanta
