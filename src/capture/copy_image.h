#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "capture/area.h"
#include "core/result.h"
#include "core/rgb_picture.h"

namespace corvanta::shell {
class Application;
class PageWindow;
}  // namespace corvanta::shell

namespace corvanta::capture {

// The command `copy_image`, its arguments read, in two parts. This part runs as the command's task
// and does not wait: it reads the quality and has the UI thread start the web view's capture. It
// returns the rest, for the blocking pool: the wait for the picture (at most 5 seconds), crop and
// JPEG, the file and the clipboard; a failure there is logged and is its result.
using CopyRest = std::function<Status()>;
CopyRest copy_image(std::shared_ptr<shell::PageWindow> window, std::optional<Area> area,
                    std::string name);

// --- its steps, apart for their tests

// The pixels of one capture, or the error text of a failed one.
using CaptureResult = Result<RgbPicture>;

// How long a copy waits for the web view's capture.
inline constexpr std::chrono::milliseconds CAPTURE_WAIT{5000};

// On the UI thread: starts the web view's capture, which sets `result`. The promise is shared
// only because the platform's callbacks must be copyable; when the capture is dropped without an
// answer, its last holder goes and the wait ends at once.
void capture_preview(shell::PageWindow& window,
                     std::shared_ptr<std::promise<CaptureResult>> result);

// On the blocking pool: the capture's result. None within `limit`, or the promise gone without
// one, gives the time-out text. The future goes with the wait, so a later result is dropped.
CaptureResult wait_for_capture(std::future<CaptureResult> capture,
                               std::chrono::milliseconds limit = CAPTURE_WAIT);

// On the blocking pool: crop and JPEG, the file, the clipboard.
Status export_capture(shell::Application& app, RgbPicture picture, const std::optional<Area>& area,
                      std::string_view name, std::uint8_t quality);

}  // namespace corvanta::capture
