#pragma once

// Shrinking a downloaded weapon picture for the picture cache.

#include <string>
#include <string_view>

#include "core/result.h"

namespace corvanta::schedule {

// Decodes a PNG, JPEG, WebP, BMP or ICO picture (recognised from its bytes, each format by its
// own decoder: BMP and ICO by gdk-pixbuf, bmp_ico.h; a large JPEG or still WebP at a fraction of
// its size, and one of more than DECODE_PIXEL_LIMIT pixels refused from its header:
// decode_plan.h), converts it to 8-bit RGBA, resizes it with Lanczos3 to at most GEAR_SIDE_CAP
// (200) pixels a side and encodes it as lossless WebP. At most two run at once.
Result<std::string> shrink_gear_image(std::string_view bytes);

}  // namespace corvanta::schedule
