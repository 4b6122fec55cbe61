#pragma once

namespace corvanta::shell {

// A window event as the handlers read it; the shell says which window it concerns.
// A close request goes ahead after the handler returns, whatever the handler did.
enum class WindowEvent {
    CloseRequested,
    Destroyed,
    Resized,
    Moved,
    Focused,
    ScaleFactorChanged,
    ThemeChanged,
    DragDrop,
    // The monitors or the screen's size changed; every window gets it.
    ScreenChanged,
    // The window's first page has loaded and been drawn on screen: what the user sees is there.
    // Once per window.
    PageDrawn,
};

}  // namespace corvanta::shell
