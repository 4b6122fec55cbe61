#include "window/quality_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "shell/application.h"
#include "shell/page_window.h"
#include "window/menu_actions.h"
#include "window/placement.h"
#include "window/shared_settings.h"
#include "window/window_geometry.h"
#include "window/window_settings.h"

namespace corvanta {
namespace {

constexpr const char* QUALITY_LABEL = "quality";
// The window opens with its top-left corner this far up and left of the cursor.
constexpr std::int64_t CURSOR_OFFSET_X = 24;
constexpr std::int64_t CURSOR_OFFSET_Y = 32;

shell::WindowOptions quality_window_options() {
    shell::WindowOptions o;
    o.label = QUALITY_LABEL;
    o.page = "/quality.html";
    o.title = "JPEG品質";
    o.inner_size = {208.0, 64.0};
    o.resizable = false;
    o.visible = false;
    o.decorations = false;
    o.always_on_top = true;
    o.skip_taskbar = true;
    o.shadow = true;
    o.background_rgb = 0x292d30;
    return o;
}

// Toward zero, saturating at the i32 limits; NaN is 0.
std::int64_t truncate_to_i32(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(std::clamp(std::trunc(v), lo, hi));
}

}  // namespace

Status open_quality_window(shell::Application& app) {
    if (auto open = app.window(QUALITY_LABEL)) return open->set_focus();

    const std::shared_ptr<shell::PageWindow> window =
        TRY(app.create_window(quality_window_options()));

    // Without a cursor position the window stays where the shell put it, and the clamp below
    // still brings it onto a screen.
    if (auto cursor = window->cursor_position()) {
        const shell::PhysicalPosition at{
            saturate_i32(truncate_to_i32(cursor->x) - CURSOR_OFFSET_X),
            saturate_i32(truncate_to_i32(cursor->y) - CURSOR_OFFSET_Y)};
        TRY(window->set_position(at));
    }
    TRY(keep_on_screen(*window, ScreenMode::Clamp));
    TRY(window->show());
    return window->set_focus();
}

Result<std::uint8_t> set_quality(shell::Application& app, std::uint8_t value) {
    const std::uint8_t quality = std::clamp(value, MIN_QUALITY, MAX_QUALITY);
    const Settings record = shared_settings(app).update([&](Settings& s) { s.quality = quality; });

    auto main = app.window("main");
    if (!main) return quality;
    TRY(emit_settings(app, record));
    TRY(save_window_settings(*main));
    return quality;
}

void close_quality(shell::Application& app) {
    if (auto window = app.window(QUALITY_LABEL)) (void)window->close();
}

}  // namespace corvanta
