#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/icon.h"
#include "shell/menu.h"

namespace corvanta::shell {

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Pressed, Released };

// A tray event as far as the program reads it. A press and a release of a button are each a Click
// with their state; the second press of a double click is a DoubleClick. TrayGone: the tray that
// showed the icon went away, and nothing shows the icon until another tray takes it in.
struct TrayEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave, TrayGone };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Released;
};

struct TrayIconOptions {
    std::string tooltip;
    std::optional<Icon> icon;  // the shell's default window icon when none is given
    Menu menu;
    bool menu_on_left_click = false;  // the menu always opens on a right-button release
    std::function<void(const TrayEvent&)> on_event;
};

}  // namespace corvanta::shell
