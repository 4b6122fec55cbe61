#pragma once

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

// The command `copy_image`, its arguments read: captures what `window` shows, crops it to `area`
// (all of it when none), saves it as a JPEG at the set quality in the export folder under the
// cleaned `name` and puts it on the clipboard. Runs on a pool thread; a failure is logged and
// answered with its text.
Status copy_image(std::shared_ptr<shell::PageWindow> window, std::optional<Area> area,
                  std::string name);

// --- its steps, apart for their tests

// On the UI thread: starts the web view's capture; its result goes to a further sending end.
void capture_preview(shell::PageWindow& window, CaptureSender sender);

// On a pool thread: crop and JPEG, the file, the clipboard.
Status export_capture(shell::Application& app, std::span<const std::uint8_t> png,
                      const std::optional<Area>& area, std::string_view name, std::uint8_t quality);

}  // namespace corvanta::capture
