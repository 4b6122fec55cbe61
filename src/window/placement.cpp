/*
 * Restores window `main` at start from window.json and keeps windows inside a monitor's work area.
 * restore_window gets its record from stored_settings, which sets an unreadable file aside and
 * clamps the values. It then replaces an unusable size or a parked position and applies min size,
 * size, position, on-screen placement and always-on-top, in that order. Only after that does it
 * register the shared record and show the window. keep_on_screen picks a work area by overlap and
 * moves the outer frame inside it or near its bottom-right corner.
 */
#include "window/placement.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string_view>

#include "core/file_io.h"
#include "core/read_file.h"
#include "shell/application.h"
#include "shell/page_window.h"
#include "shell/write_log.h"
#include "window/shared_settings.h"
#include "window/window_geometry.h"
#include "window/window_settings.h"

namespace corvanta {
namespace {

// The largest stored size that start-up applies; later changes may go beyond it.
constexpr double START_WIDTH_CAP = 4096.0;
constexpr double START_HEIGHT_CAP = 3000.0;
// Distance from the work area's bottom-right corner in corner mode, physical pixels.
constexpr std::int64_t CORNER_GAP = 8;
constexpr std::string_view SET_ASIDE_SUFFIX = ".bad";

// A window.json that does not read is moved aside as window.json.bad (replacing an older one), so
// that the next save, which writes the defaults, does not destroy what the user had.
void set_aside(const shell::Application& app, const std::filesystem::path& file,
               std::string_view reason) {
    std::filesystem::path bad = file;
    bad += SET_ASIDE_SUFFIX;
    // Whether or not the rename works, the caller goes on with the defaults; on failure errno
    // supplies the logged reason.
    if (::rename(file.c_str(), bad.c_str()) == 0) {
        write_log(app, fmt::format("{} を読めないため既定値で始め、{} として残しました: {}",
                                   file.string(), bad.string(), reason));
    } else {
        write_log(app,
                  fmt::format("{} を読めないため既定値で始めます。{} として残せません ({}): {}",
                              file.string(), bad.string(), system_text(errno), reason));
    }
}

// The stored record, or the defaults when there is none or it does not read; values of a stored
// record are brought into the ranges that the rest of the program keeps.
Settings stored_settings(const shell::Application& app, const std::filesystem::path& file) {
    auto text = read_file(file, STATE_FILE_LIMIT);
    // A successful read that yields no text gives the defaults and sets nothing aside; only a
    // failed read or a failed parse reaches set_aside.
    if (text && !*text) return Settings{};
    auto read = text ? settings_from_json(**text) : fail(text.error());
    if (!read) {
        set_aside(app, file, read.error().text());
        return Settings{};
    }
    Settings s = *read;
    // For example, a stored count of 0 becomes 1 and 9 becomes 5, quality 40 becomes 60, and a
    // zoom of 120, not being a step, becomes 100.
    s.count = std::clamp<std::uint8_t>(s.count, 1, MAX_COUNT);
    s.quality = std::clamp(s.quality, MIN_QUALITY, MAX_QUALITY);
    if (std::ranges::find(ZOOM_STEPS, s.zoom) == std::end(ZOOM_STEPS)) s.zoom = 100;
    return s;
}

struct Rect {
    std::int64_t x, y, w, h;
};

Rect work_rect(const shell::Monitor& m) {
    return {m.work_area.left, m.work_area.top, m.work_area.width, m.work_area.height};
}

std::int64_t overlap_area(const Rect& win, const Rect& area) {
    // Overlap width, negative when the spans are disjoint: a window at x 100 with width 200
    // against an area at 0 with width 250 gives min(300, 250) − max(100, 0) = 150.
    const std::int64_t w = std::min(win.x + win.w, area.x + area.w) - std::max(win.x, area.x);
    const std::int64_t h = std::min(win.y + win.h, area.y + area.h) - std::max(win.y, area.y);
    // Each side is floored at zero before multiplying, so disjoint rectangles give 0 rather than a
    // positive product of two negatives.
    return std::max<std::int64_t>(w, 0) * std::max<std::int64_t>(h, 0);
}

// Strict comparisons: a window whose edge only touches the area's edge does not intersect it.
bool intersects(const Rect& win, const Rect& area) {
    return win.x < area.x + area.w && win.y < area.y + area.h && win.x + win.w > area.x &&
           win.y + win.h > area.y;
}

// Among equal overlaps the later monitor wins.
std::optional<shell::Monitor> best_monitor(const std::vector<shell::Monitor>& monitors,
                                           const Rect& win) {
    if (monitors.empty()) return std::nullopt;
    if (monitors.size() == 1) return monitors.front();
    std::size_t best = 0;
    std::int64_t best_overlap = overlap_area(win, work_rect(monitors[0]));
    for (std::size_t i = 1; i < monitors.size(); ++i) {
        const std::int64_t overlap = overlap_area(win, work_rect(monitors[i]));
        // With >= a tie goes to the later monitor, so when no monitor overlaps at all the last one
        // is returned.
        if (overlap >= best_overlap) {
            best = i;
            best_overlap = overlap;
        }
    }
    return monitors[best];
}

}  // namespace

Status restore_window(shell::Application& app) {
    Settings s = stored_settings(app, TRY(app.roaming_data_dir()) / WINDOW_FILE_NAME);

    // The size check uses the zoom and count already clamped by stored_settings.
    if (!size_is_usable(s, s.width, s.height)) {
        const auto size = default_inner_size(s);
        s.width = size.width;
        s.height = size.height;
    }
    // A parked value in either coordinate drops both, so the window is placed in corner mode
    // instead.
    if ((s.x && *s.x < LOWEST_POSITION) || (s.y && *s.y < LOWEST_POSITION)) {
        s.x.reset();
        s.y.reset();
    }

    auto main = app.window("main");
    if (!main) return fail("ウィンドウ main がありません");

    const auto min = min_inner_size(s);
    TRY(main->set_min_size(min));
    // The caps come before the max with the minimum, so a minimum above a cap still wins.
    s.width = std::min(s.width, START_WIDTH_CAP);
    s.height = std::min(s.height, START_HEIGHT_CAP);
    TRY(main->set_size({std::max(s.width, min.width), std::max(s.height, min.height)}));
    // With only one of x and y stored, the position is left to the shell but keep_on_screen still
    // runs in Clamp mode because x is set.
    if (s.x && s.y) TRY(main->set_position({*s.x, *s.y}));
    TRY(keep_on_screen(*main, s.x ? ScreenMode::Clamp : ScreenMode::Corner));
    TRY(main->set_always_on_top(s.top));

    // Any failing step above returns before this, leaving the record unregistered; shared_settings
    // then registers the defaults on first use.
    register_settings(app, s);
    return main->show();
}

Status apply_window_size(shell::PageWindow& main, const Settings& settings) {
    const auto min = min_inner_size(settings);
    TRY(main.set_min_size(min));
    return main.set_size(
        {std::max(settings.width, min.width), std::max(settings.height, min.height)});
}

Status keep_on_screen(shell::PageWindow& window, ScreenMode mode) {
    const auto position = TRY(window.outer_position());
    const auto size = TRY(window.outer_size());
    const auto monitors = TRY(window.available_monitors());

    const Rect win{position.x, position.y, size.width, size.height};
    const auto best = best_monitor(monitors, win);

    std::optional<shell::Monitor> target = TRY(window.primary_monitor());
    // Clamp keeps the best-overlapping monitor only if the window actually intersects its work
    // area; otherwise, and always in Corner mode, the primary monitor is used. With no primary
    // monitor and no candidate the window stays put.
    if (mode == ScreenMode::Clamp && best && intersects(win, work_rect(*best))) target = best;
    if (!target) return {};

    const Rect area = work_rect(*target);
    // The rightmost left edge at which the window still fits; if the window is wider than the area
    // it is area.x. For a 1920-wide area at 0 and a 300-wide window, right is 1620 and corner mode
    // puts x at 1612.
    const std::int64_t right = area.x + std::max<std::int64_t>(area.w - win.w, 0);
    const std::int64_t bottom = area.y + std::max<std::int64_t>(area.h - win.h, 0);

    std::int64_t x = 0;
    std::int64_t y = 0;
    if (mode == ScreenMode::Clamp) {
        x = std::clamp(win.x, area.x, right);
        y = std::clamp(win.y, area.y, bottom);
    } else {
        x = std::max(area.x, right - CORNER_GAP);
        y = std::max(area.y, bottom - CORNER_GAP);
    }
    return window.set_position({saturate_i32(x), saturate_i32(y)});
}

}  // namespace corvanta
