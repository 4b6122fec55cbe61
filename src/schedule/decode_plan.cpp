#include "schedule/decode_plan.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/vips_library.h"
#include "schedule/gear_picture.h"

namespace corvanta::schedule {

namespace {

int shrink_on_load(const PictureHeader& h) {
    if (h.decoder == Decoder::other) return 1;
    const int room = std::min(h.width / std::min(h.width, GEAR_SIDE_CAP),
                              h.height / std::min(h.height, GEAR_SIDE_CAP));
    const int shrink = std::max(room / 2, 1);
    if (h.decoder == Decoder::webp) return shrink;
    int power = 1;  // libjpeg scales by 1/2, 1/4 and 1/8 only
    while (power < 8 && power * 2 <= shrink) power *= 2;
    return power;
}

// What the decoder keeps of the whole picture, whatever size it delivers.
std::uint64_t whole_picture_bytes(const PictureHeader& h) {
    const std::uint64_t pixels = std::uint64_t(h.width) * std::uint64_t(h.height);
    switch (h.decoder) {
        case Decoder::webp:
            return pixels * 4;
        // 64 coefficients of 2 bytes for every block of 64 samples, counted without chroma
        // subsampling.
        case Decoder::jpeg:
            return h.several_scans ? pixels * std::uint64_t(h.bands) * 2 : 0;
        case Decoder::other:
            return 0;
    }
    return 0;
}

}  // namespace

Result<DecodePlan> plan_decode(const PictureHeader& h) {
    if (h.width <= 0 || h.height <= 0) return fail("the picture has no pixels");
    DecodePlan plan;
    plan.shrink = shrink_on_load(h);
    const auto side = [&](int length) {
        return std::uint64_t((length + plan.shrink - 1) / plan.shrink);
    };
    // The decoded picture, at least 4 bytes a pixel as it becomes RGBA.
    const std::uint64_t pixel_bytes =
        std::max<std::uint64_t>(std::uint64_t(h.bands) * std::uint64_t(h.sample_bytes), 4);
    plan.memory = side(h.width) * side(h.height) * pixel_bytes + whole_picture_bytes(h);
    if (plan.memory > vips::DECODE_MEMORY_LIMIT)
        return fail(fmt::format("picture of {} × {} pixels exceeds the decoding memory limit",
                                h.width, h.height));
    return plan;
}

}  // namespace corvanta::schedule
