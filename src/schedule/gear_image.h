#pragma once

// The command `gear_image`: a weapon picture from one of the two allowed picture servers, kept
// small in a disk cache named by its picture id, answered as a data URL.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvanta::shell {
class Application;
}

namespace corvanta::schedule {

inline constexpr std::uint64_t PICTURE_LIMIT = 4ULL * 1024 * 1024;
inline constexpr std::string_view IMAGE_CACHE_FOLDER = "images";
inline constexpr std::string_view DISALLOWED_URL_TEXT = "取得できない画像URLです";
inline constexpr std::string_view NO_IMAGE_ID_TEXT = "画像名を読み取れません";

// Checks the URL and loads the picture; blocks for the network.
Result<std::string> gear_image(shell::Application& app, const std::string& url);

// The cached picture, or the download shrunk and cached; the data URL
// "data:image/webp;base64,…" of its WebP bytes.
Result<std::string> load_gear_image(shell::Application& app, const std::string& url,
                                    const std::string& id);

// Whether a cached file still looks like the lossless WebP that was stored: the RIFF/WEBP/VP8
// header and a RIFF length that matches the file. The picture data is not decoded.
bool is_cached_webp(std::string_view bytes);

}  // namespace corvanta::schedule
