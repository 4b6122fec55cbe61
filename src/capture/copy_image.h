#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "capture/area.h"
#include "capture/capture_channel.h"
#include "core/result.h"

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

// On the UI thread: starts the web view's capture; its result goes to a further sending end.
void capture_preview(shell::PageWindow& window, CaptureSender sender);

// On the blocking pool: crop and JPEG, the file, the clipboard.
Status export_capture(shell::Application& app, std::span<const std::uint8_t> png,
                      const std::optional<Area>& area, std::string_view name, std::uint8_t quality);

}  // namespace corvanta::capture
