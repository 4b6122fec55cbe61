/*
 * Turns a Menu description into a GtkMenu tree, recursing into submenus, and connects each plain
 * or check item's activation to one callback shared by the whole tree. Each connection owns a heap
 * ItemData holding the item's id and a share of that callback, and GTK frees it through the
 * destroy notifier when the connection goes. build_menu also has the menu destroy itself on the
 * idle pass after it is deactivated.
 */
#include "gtk/native_menu.h"

#include <memory>

namespace corvanta::shell::gtk {

namespace {

using Chosen = std::function<void(const std::string&)>;

// Data for one connection: the id reported on activation and a share of the tree's single
// callback, so the callback lives as long as any item does.
struct ItemData {
    std::string id;
    std::shared_ptr<Chosen> chosen;
};

// Passes the same `chosen` to every nested level, so an item deep in a submenu reports to the same
// handler as a top-level one.
void fill(GtkMenuShell* shell, const Menu& items, const std::shared_ptr<Chosen>& chosen) {
    for (const MenuItem& item : items) {
        GtkWidget* widget = nullptr;
        switch (item.kind) {
            case MenuItem::Kind::Separator:
                widget = gtk_separator_menu_item_new();
                break;
            case MenuItem::Kind::Submenu: {
                widget = gtk_menu_item_new_with_label(item.text.c_str());
                GtkWidget* sub = gtk_menu_new();
                fill(GTK_MENU_SHELL(sub), item.children, chosen);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
                break;
            }
            case MenuItem::Kind::Check:
                widget = gtk_check_menu_item_new_with_label(item.text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
                break;
            case MenuItem::Kind::Item:
                widget = gtk_menu_item_new_with_label(item.text.c_str());
                break;
        }
        // Separators and submenu headers get no handler; only Item and Check entries report their
        // ids.
        if (item.kind == MenuItem::Kind::Item || item.kind == MenuItem::Kind::Check) {
            g_signal_connect_data(
                widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto* d = static_cast<ItemData*>(data);
                    // An empty std::function is not called, so a menu built with no handler
                    // ignores every activation.
                    if (*d->chosen) (*d->chosen)(d->id);
                }),
                new ItemData{item.id, chosen},
                [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); },
                GConnectFlags{});
        }
        // GTK3 widgets start hidden and a menu shell displays only shown children, so each item
        // must be shown before it is appended.
        gtk_widget_show(widget);
        gtk_menu_shell_append(shell, widget);
    }
}

}  // namespace

GtkWidget* build_menu(const Menu& menu, std::function<void(const std::string&)> chosen) {
    GtkWidget* widget = gtk_menu_new();
    fill(GTK_MENU_SHELL(widget), menu, std::make_shared<Chosen>(std::move(chosen)));
    // GTK deactivates a menu before it activates the chosen item, so the menu goes only once the
    // loop is idle again.
    g_signal_connect(widget, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         g_idle_add(
                             [](gpointer closed) {
                                 // Destroying the menu destroys its items, which drops their
                                 // connections and so frees each ItemData and its share of the
                                 // callback.
                                 gtk_widget_destroy(GTK_WIDGET(closed));
                                 return G_SOURCE_REMOVE;
                             },
                             shell);
                     }),
                     nullptr);
    return widget;
}

}  // namespace corvanta::shell::gtk
