#include "schedule/decode_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/vips_library.h"
#include "schedule/gear_picture.h"

namespace corvanta::schedule {

namespace {

// The whole factor by which the picture can shrink before Lanczos3 does the rest.
int early_shrink(const PictureHeader& h) {
    const int room = std::min(h.width / std::min(h.width, GEAR_SIDE_CAP),
                              h.height / std::min(h.height, GEAR_SIDE_CAP));
    return std::max(room / 2, 1);
}

int shrink_on_load(const PictureHeader& h) {
    const int shrink = early_shrink(h);
    if (h.decoder == Decoder::Webp) return shrink;
    if (h.decoder != Decoder::Jpeg) return 1;
    int power = 1;  // libjpeg scales by 1/2, 1/4 and 1/8 only
    while (power < 8 && power * 2 <= shrink) power *= 2;
    return power;
}

// What the decoder keeps of the whole picture, whatever size it delivers.
std::uint64_t whole_picture_bytes(const PictureHeader& h) {
    const std::uint64_t pixels = std::uint64_t(h.width) * std::uint64_t(h.height);
    switch (h.decoder) {
        case Decoder::Webp:
            return pixels * 4;
        // 64 coefficients of 2 bytes for every block of 64 samples, counted without chroma
        // subsampling.
        case Decoder::Jpeg:
            return h.several_scans ? pixels * std::uint64_t(h.bands) * 2 : 0;
        // Its cache at 8 bytes a pixel and what else it takes: about 14 bytes a pixel were
        // measured in all, the 4 of the decoded picture counted by the caller included.
        case Decoder::Magick:
            return pixels * 10;
        case Decoder::Other:
            return 0;
    }
    return 0;
}

std::uint32_t little_endian(std::string_view b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

std::uint32_t big_endian_32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Width and height from a DIB header (BITMAPCOREHEADER or one of the later sizes) or a PNG's
// IHDR.
std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(std::string_view b) {
    if (b.starts_with("\x89PNG\r\n\x1a\n") && b.size() >= 24)
        return std::pair(big_endian_32(b, 16), big_endian_32(b, 20));
    if (b.size() >= 12 && little_endian(b, 0, 4) == 12)
        return std::pair(little_endian(b, 4, 2), little_endian(b, 6, 2));
    constexpr std::uint32_t LATER_HEADERS[] = {16, 40, 52, 56, 64, 108, 124};
    if (b.size() >= 12 &&
        std::ranges::find(LATER_HEADERS, little_endian(b, 0, 4)) != std::end(LATER_HEADERS)) {
        // Signed: a negative height is a picture stored top-down.
        const auto side = [&](std::size_t at) {
            const auto v = static_cast<std::int32_t>(little_endian(b, at, 4));
            return v < 0 ? 0U - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
        };
        return std::pair(side(4), side(8));
    }
    return std::nullopt;
}

// The pictures of a BMP (its one) or an ICO (each entry; a DIB there holds its mask below the
// picture, at twice its height).
std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> bmp_or_ico_sizes(
    std::string_view b) {
    if (b.starts_with("BM")) {
        if (b.size() < 14) return std::nullopt;
        auto size = picture_size(b.substr(14));
        if (!size) return std::nullopt;
        return std::vector{*size};
    }
    if (b.size() < 6) return std::nullopt;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    const std::uint32_t count = little_endian(b, 4, 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * std::size_t(i);
        if (b.size() < entry + 16) return std::nullopt;
        const std::size_t offset = little_endian(b, entry + 12, 4);
        if (offset >= b.size()) return std::nullopt;
        const std::string_view data = b.substr(offset, little_endian(b, entry + 8, 4));
        auto size = picture_size(data);
        if (!size) return std::nullopt;
        if (!data.starts_with("\x89PNG")) size->second /= 2;
        sizes.push_back(*size);
    }
    return sizes;
}

}  // namespace

Status check_bmp_or_ico(std::string_view bytes) {
    auto sizes = bmp_or_ico_sizes(bytes);
    if (!sizes || sizes->empty()) return fail("the picture's size cannot be read from its header");
    std::uint64_t memory = 0;
    for (auto [width, height] : *sizes) {
        // Beyond any side that ImageMagick takes; kept from overflowing the int below.
        constexpr std::uint32_t SIDE_LIMIT = 1U << 24;
        const PictureHeader header{Decoder::Magick,
                                   static_cast<int>(std::min(width, SIDE_LIMIT)),
                                   static_cast<int>(std::min(height, SIDE_LIMIT)),
                                   4,
                                   1,
                                   false};
        memory += TRY(plan_decode(header)).memory;
        if (memory > vips::DECODE_MEMORY_LIMIT)
            return fail(fmt::format("picture of {} × {} pixels exceeds the decoding memory limit",
                                    width, height));
    }
    return {};
}

Result<DecodePlan> plan_decode(const PictureHeader& h) {
    if (h.width <= 0 || h.height <= 0) return fail("the picture has no pixels");
    DecodePlan plan;
    plan.shrink = shrink_on_load(h);
    if (h.decoder != Decoder::Jpeg && h.decoder != Decoder::Webp) plan.box = early_shrink(h);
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
