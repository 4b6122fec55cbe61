#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"
#include "shell/clipboard.h"

namespace corvanta::shell {
class Application;
}

namespace corvanta::capture {

// The clipboard may be held by another program (or another copy of ours) for a moment.
inline constexpr int CLIPBOARD_ATTEMPTS = 11;
inline constexpr std::chrono::milliseconds CLIPBOARD_RETRY_WAIT{30};

// What a copy offers on X11: the file for file managers (a copy, not a move) and its picture.
shell::ClipboardContent clipboard_content(const std::filesystem::path& file,
                                          std::span<const std::uint8_t> bitmap,
                                          std::span<const std::uint8_t> png);

// Puts the exported file and its picture on the clipboard, trying up to 11 times 30 ms apart
// on the calling thread. The error is the last attempt's.
Status copy_to_clipboard(shell::Application& app, const std::filesystem::path& file,
                         std::span<const std::uint8_t> bitmap, std::span<const std::uint8_t> png);

}  // namespace corvanta::capture
