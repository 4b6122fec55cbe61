#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/rgb_picture.h"
#include "shell/geometry.h"

namespace corvanta::shell {

class Application;

// How a window is built at run time. Sizes are logical units.
struct WindowOptions {
    std::string label;
    std::string page;  // request path of an embedded page, e.g. "/quality.html"
    std::string title;
    LogicalSize inner_size;
    std::optional<LogicalSize> min_inner_size;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool focused = true;
    std::uint32_t background_rgb = 0xFFFFFF;  // 0xRRGGBB, opaque
};

// One window with its web view showing one embedded page, known by its label ("main", "quality").
//
// Every operation may be called from any thread: off the UI thread it is carried to the UI thread
// and the caller waits for its result. An operation on a window that has been closed fails.
class PageWindow {
public:
    virtual ~PageWindow() = default;

    virtual const std::string& label() const = 0;
    virtual Application& app() = 0;

    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status close() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
    virtual Status set_always_on_top(bool on_top) = 0;
    virtual Status set_min_size(LogicalSize size) = 0;
    virtual Status set_size(LogicalSize size) = 0;
    virtual Status set_position(PhysicalPosition position) = 0;

    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<PhysicalPosition> outer_position() = 0;
    virtual Result<PhysicalSize> inner_size() = 0;
    virtual Result<PhysicalSize> outer_size() = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<std::vector<Monitor>> available_monitors() = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    virtual Result<CursorPosition> cursor_position() = 0;

    // Captures the visible page as 8-bit RGB in physical pixels. Must be called on the UI thread;
    // `done` runs at most once, on the UI thread, with the picture or the error text.
    using CaptureDone = std::function<void(Result<RgbPicture>)>;
    virtual void capture_picture(CaptureDone done) = 0;
};

}  // namespace corvanta::shell
