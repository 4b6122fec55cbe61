#include "window/window_settings.h"

#include "core/save_file_atomic.h"
#include "shell/application.h"
#include "shell/page_window.h"
#include "window/shared_settings.h"
#include "window/window_geometry.h"

namespace corvanta {

Status record_geometry(shell::PageWindow& window, Settings& settings) {
    if (TRY(window.is_minimized())) return {};

    const auto position = TRY(window.outer_position());
    const auto inner = TRY(window.inner_size());
    const double scale = TRY(window.scale_factor());

    const double width = static_cast<double>(inner.width) / scale;
    const double height = static_cast<double>(inner.height) / scale;
    if (position.x < LOWEST_POSITION || position.y < LOWEST_POSITION) return {};
    if (!size_is_usable(settings, width, height)) return {};

    settings.x = position.x;
    settings.y = position.y;
    settings.width = width;
    settings.height = height;
    return {};
}

Status save_window_settings(shell::PageWindow& main) {
    shell::Application& app = main.app();
    Settings recorded = current_settings(app);
    TRY(record_geometry(main, recorded));

    // Only the geometry is taken over, so that a change stored by another thread while the window
    // was queried (the quality during an updater's relaunch) is not lost.
    const Settings stored = shared_settings(app).update([&](Settings& s) {
        s.x = recorded.x;
        s.y = recorded.y;
        s.width = recorded.width;
        s.height = recorded.height;
    });

    const auto folder = TRY(app.roaming_data_dir());
    return save_file_atomic(folder / WINDOW_FILE_NAME, settings_to_pretty_json(stored));
}

}  // namespace corvanta
