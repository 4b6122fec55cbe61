#include "schedule/decode_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace corvanta::schedule {

namespace {

// The whole factor by which a side of this length can shrink before Lanczos3 does the rest.
int early_shrink(int length) {
    return std::max(length / std::min(length, GEAR_SIDE_CAP) / 2, 1);
}

// The most by which Lanczos3 reduces a side after the box average of the shorter side's factor:
// ordinary pictures stay within it, and a longer side is boxed on its own.
constexpr int MOST_LANCZOS_FACTOR = 8;

int shrink_on_load(const PictureHeader& h) {
    if (h.animated) return 1;
    const int shrink = std::min(early_shrink(h.width), early_shrink(h.height));
    if (h.decoder == Decoder::Webp) return shrink;
    if (h.decoder != Decoder::Jpeg) return 1;
    int power = 1;  // libjpeg scales by 1/2, 1/4 and 1/8 only
    while (power < 8 && power * 2 <= shrink) power *= 2;
    return power;
}

}  // namespace

Result<DecodePlan> plan_decode(const PictureHeader& h) {
    if (h.width <= 0 || h.height <= 0 || h.frames <= 0) return fail("the picture has no pixels");
    const std::string size = fmt::format(
        "picture of {} × {} pixels{}", h.width, h.height,
        h.animated ? fmt::format(" in {} frame{}", h.frames, h.frames == 1 ? "" : "s") : "");
    if (h.width > DECODE_SIDE_LIMIT || h.height > DECODE_SIDE_LIMIT)
        return fail(size + " exceeds the decoding side limit");
    const std::uint64_t pixels = std::uint64_t(h.width) * std::uint64_t(h.height);
    if (pixels * std::uint64_t(h.frames) >
        (h.animated ? ANIMATION_PIXEL_LIMIT : DECODE_PIXEL_LIMIT))
        return fail(size + " exceeds the decoding pixel limit");
    DecodePlan plan;
    plan.shrink = shrink_on_load(h);
    const int width = (h.width + plan.shrink - 1) / plan.shrink;
    const int height = (h.height + plan.shrink - 1) / plan.shrink;
    const int box = std::min(early_shrink(width), early_shrink(height));
    const auto side_box = [&](int length) {
        return length > box * GEAR_SIDE_CAP * MOST_LANCZOS_FACTOR ? early_shrink(length) : box;
    };
    plan.hbox = side_box(width);
    plan.vbox = side_box(height);
    return plan;
}

}  // namespace corvanta::schedule
