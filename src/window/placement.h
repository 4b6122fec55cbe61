#pragma once

#include "core/result.h"
#include "window/settings.h"

namespace corvanta {

namespace shell {
class Application;
class PageWindow;
}  // namespace shell

enum class ScreenMode {
    Clamp,   // pull the window into the work area it overlaps most (else the primary one)
    Corner,  // put it 8 px from the bottom-right corner of the primary work area
};

// At start: reads window.json (defaults when it is missing or malformed), brings its values into
// range, sizes, places and shows window `main` and registers the shared record.
Status restore_window(shell::Application& app);

// Sets window `main`'s minimum and inner size for the record's zoom and count, never below the
// minimum and without an upper cap.
Status apply_window_size(shell::PageWindow& main, const Settings& settings);

// Moves the window so that it lies within a monitor's work area.
Status keep_on_screen(shell::PageWindow& window, ScreenMode mode);

}  // namespace corvanta
