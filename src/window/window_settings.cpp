#include "window/window_settings.h"

#include "core/save_file_atomic.h"
#include "shell/application.h"
#include "shell/page_window.h"
#include "window/shared_settings.h"
#include "window/window_geometry.h"

namespace corvanta {

Status record_geometry(shell::PageWindow& window, Settings& settings) {
    auto minimized = window.is_minimized();
    if (!minimized) return fail(minimized.error());
    if (*minimized) return {};

    auto position = window.outer_position();
    if (!position) return fail(position.error());
    auto inner = window.inner_size();
    if (!inner) return fail(inner.error());
    auto scale = window.scale_factor();
    if (!scale) return fail(scale.error());

    const double width = static_cast<double>(inner->width) / *scale;
    const double height = static_cast<double>(inner->height) / *scale;
    if (position->x < LOWEST_POSITION || position->y < LOWEST_POSITION) return {};
    if (!size_is_usable(settings, width, height)) return {};

    settings.x = position->x;
    settings.y = position->y;
    settings.width = width;
    settings.height = height;
    return {};
}

Status save_window_settings(shell::PageWindow& main) {
    shell::Application& app = main.app();
    Settings recorded = current_settings(app);
    if (auto r = record_geometry(main, recorded); !r) return r;

    // Only the geometry is taken over, so that a change stored by another thread while the window
    // was queried (the quality during an updater's relaunch) is not lost.
    const Settings stored = shared_settings(app).update([&](Settings& s) {
        s.x = recorded.x;
        s.y = recorded.y;
        s.width = recorded.width;
        s.height = recorded.height;
    });

    auto folder = app.roaming_data_dir();
    if (!folder) return fail(folder.error());
    return save_file_atomic(*folder / WINDOW_FILE_NAME, settings_to_pretty_json(stored));
}

}  // namespace corvanta
