#pragma once

#include <string>
#include <vector>

namespace corvanta::shell {

// A native menu described as data; the shell builds it (every item enabled, no accelerators).
struct MenuItem {
    enum class Kind { Item, Check, Submenu, Separator };

    Kind kind = Kind::Item;
    std::string
        id;  // reported to the menu-event handler when chosen; empty for submenus, separators
    std::string text;
    bool checked = false;
    std::vector<MenuItem> children;  // submenus only

    static MenuItem item(std::string id, std::string text) {
        return {Kind::Item, std::move(id), std::move(text), false, {}};
    }
    static MenuItem check(std::string id, std::string text, bool checked) {
        return {Kind::Check, std::move(id), std::move(text), checked, {}};
    }
    static MenuItem submenu(std::string text, std::vector<MenuItem> children) {
        return {Kind::Submenu, {}, std::move(text), false, std::move(children)};
    }
    static MenuItem separator() { return {Kind::Separator, {}, {}, false, {}}; }
};

using Menu = std::vector<MenuItem>;

}  // namespace corvanta::shell
