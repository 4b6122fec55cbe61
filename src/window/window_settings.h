#pragma once

#include "core/result.h"
#include "window/settings.h"

namespace corvanta {

namespace shell {
class PageWindow;
}

inline constexpr const char* WINDOW_FILE_NAME = "window.json";

// Copies the window's place (physical) and inner size (logical) into `settings`, unless the window
// is minimized, parked below -29999, or more than one unit smaller than the minimum for the
// record's zoom and count; then the record keeps its previous geometry. A failing query changes
// nothing and is returned.
Status record_geometry(shell::PageWindow& window, Settings& settings);

// Records window `main`'s geometry into the shared record and writes window.json, the only writer
// of that file. The shared record is updated even when the write fails.
Status save_window_settings(shell::PageWindow& main);

}  // namespace corvanta
