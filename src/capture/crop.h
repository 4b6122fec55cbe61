#pragma once

#include <cstdint>

#include "capture/area.h"
#include "core/result.h"
#include "core/rgb_picture.h"

namespace corvanta::capture {

// Pixels kept: x0 ≤ x < x1 and y0 ≤ y < y1, with 0 ≤ x0 < x1 ≤ width and 0 ≤ y0 < y1 ≤ height.
struct CropRect {
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;

    bool operator==(const CropRect&) const = default;
};

// The page sends a card's rectangle unrounded, so each edge is rounded on its own (halves away from
// zero, the far edges from x + width and y + height) and clamped into the picture; NaN counts as 0.
// A rectangle that is empty after that is refused; a negative extent is not mirrored.
Result<CropRect> crop_rect(const Area& area, std::uint32_t width, std::uint32_t height);

// A new picture holding the pixels of `rect`, which must lie inside `picture`.
RgbPicture crop_picture(const RgbPicture& picture, const CropRect& rect);

}  // namespace corvanta::capture
