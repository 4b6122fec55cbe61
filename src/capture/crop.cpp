/*
 * Turns a page rectangle into whole-pixel bounds clamped to the picture, then copies those rows
 * out of the picture.
 */
#include "capture/crop.h"

#include <cmath>
#include <cstring>

namespace corvanta::capture {

namespace {

std::uint32_t edge(double value, std::uint32_t bound) {
    // For example, x = 10.5 and width = 20.4 in a picture 25 wide give x0 = 11 and x1 =
    // round(30.9) = 31, clamped to 25.
    const double r = std::round(value);  // halves away from zero
    // NaN and negative values return 0 before the cast, since converting them to an unsigned
    // integer is undefined.
    if (std::isnan(r) || r < 0) return 0;
    if (r > static_cast<double>(bound)) return bound;
    return static_cast<std::uint32_t>(r);
}

}  // namespace

Result<CropRect> crop_rect(const Area& area, std::uint32_t width, std::uint32_t height) {
    CropRect rect{
        edge(area.x, width),
        edge(area.y, height),
        edge(area.x + area.width, width),
        edge(area.y + area.height, height),
    };
    // Example: x = -50 with width 30 gives x0 = x1 = 0, so the area is refused.
    if (rect.x1 <= rect.x0 || rect.y1 <= rect.y0) return fail("コピーする範囲が画面の外にあります");
    return rect;
}

RgbPicture crop_picture(const RgbPicture& picture, const CropRect& rect) {
    RgbPicture out{rect.x1 - rect.x0, rect.y1 - rect.y0, {}};
    out.pixels.resize(out.row_bytes() * out.height);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        // Each output row is copied from source row y0 + y, starting at column x0.
        std::memcpy(out.pixels.data() + std::size_t{y} * out.row_bytes(),
                    picture.pixel(rect.x0, rect.y0 + y), out.row_bytes());
    }
    return out;
}

}  // namespace corvanta::capture
