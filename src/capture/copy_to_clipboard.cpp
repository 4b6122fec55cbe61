/*
 * Builds the four-format clipboard offer for an exported capture and hands it to
 * app.set_clipboard, retrying while another program holds the clipboard. The content is built
 * once, before the loop, so every attempt offers the same bytes.
 */
#include "capture/copy_to_clipboard.h"

#include <thread>

#include "capture/bitmap.h"
#include "capture/clipboard_payloads.h"
#include "shell/application.h"

namespace corvanta::capture {

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace

shell::ClipboardContent clipboard_content(const std::filesystem::path& file,
                                          std::span<const std::uint8_t> bitmap,
                                          std::span<const std::uint8_t> png) {
    // The URI forms take the path's native bytes, and file_uri percent-encodes them as they are.
    return {
        {"text/uri-list", bytes_of(uri_list(file.native()))},
        {"x-special/gnome-copied-files", bytes_of(gnome_copied_files(file.native()))},
        {"image/png", std::vector<std::uint8_t>(png.begin(), png.end())},
        {"image/bmp", bitmap_file(bitmap)},
    };
}

Status copy_to_clipboard(shell::Application& app, const std::filesystem::path& file,
                         std::span<const std::uint8_t> bitmap, std::span<const std::uint8_t> png) {
    const shell::ClipboardContent content = clipboard_content(file, bitmap, png);
    // Attempts 1 to 10 sleep after a failure, about 300 ms in all. Attempt 11 returns its result
    // whether it succeeded or failed.
    for (int attempt = 1;; ++attempt) {
        auto set = app.set_clipboard(content);
        if (set || attempt == CLIPBOARD_ATTEMPTS) return set;
        std::this_thread::sleep_for(CLIPBOARD_RETRY_WAIT);
    }
}

}  // namespace corvanta::capture
