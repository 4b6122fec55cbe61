#include "schedule/decode_plan.h"

#include <fmt/format.h>

#include <algorithm>

#include "schedule/gear_picture.h"

namespace corvanta::schedule {

namespace {

// The whole factor by which a picture of this size can shrink before Lanczos3 does the rest.
int early_shrink(int width, int height) {
    const int room = std::min(width / std::min(width, GEAR_SIDE_CAP),
                              height / std::min(height, GEAR_SIDE_CAP));
    return std::max(room / 2, 1);
}

int shrink_on_load(const PictureHeader& h) {
    const int shrink = early_shrink(h.width, h.height);
    if (h.decoder == Decoder::Webp) return shrink;
    if (h.decoder != Decoder::Jpeg) return 1;
    int power = 1;  // libjpeg scales by 1/2, 1/4 and 1/8 only
    while (power < 8 && power * 2 <= shrink) power *= 2;
    return power;
}

}  // namespace

Result<DecodePlan> plan_decode(const PictureHeader& h) {
    if (h.width <= 0 || h.height <= 0 || h.frames <= 0) return fail("the picture has no pixels");
    const std::uint64_t pixels = std::uint64_t(h.width) * std::uint64_t(h.height);
    if (pixels * std::uint64_t(h.frames) > DECODE_PIXEL_LIMIT) {
        return fail(fmt::format("picture of {} × {} pixels{} exceeds the decoding pixel limit",
                                h.width, h.height,
                                h.frames > 1 ? fmt::format(" in {} frames", h.frames) : ""));
    }
    DecodePlan plan;
    plan.shrink = shrink_on_load(h);
    const auto side = [&](int length) { return (length + plan.shrink - 1) / plan.shrink; };
    plan.box = early_shrink(side(h.width), side(h.height));
    return plan;
}

}  // namespace corvanta::schedule
