#pragma once

// Shrinking a downloaded weapon picture for the picture cache.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvanta::schedule {

// Each side is capped on its own, so the aspect ratio changes when only one side is too long.
inline constexpr int GEAR_SIDE_CAP = 200;

// Decodes a PNG, JPEG, WebP, BMP or ICO picture (recognised from its bytes; one that would take
// more than vips::DECODE_MEMORY_LIMIT is refused from its header), converts it to 8-bit RGBA,
// resizes it with Lanczos3 to at most 200 × 200 and encodes it as lossless WebP.
Result<std::string> shrink_gear_image(std::string_view bytes);

}  // namespace corvanta::schedule
