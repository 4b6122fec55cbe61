#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "shell/menu.h"

namespace corvanta::shell::gtk {

// Builds a GtkMenu from the description; `chosen` receives the id of each activated item. The
// menu destroys itself after it has closed and its choice has been delivered.
GtkWidget* build_menu(const Menu& menu, std::function<void(const std::string&)> chosen);

}  // namespace corvanta::shell::gtk
