#include "schedule/decode_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/vips_library.h"

namespace corvanta::schedule {
namespace {

TEST(PlanDecode, ShrinkAndMemoryFromTheHeader) {
    struct Case {
        PictureHeader header;
        std::optional<DecodePlan> want;  // none: refused
    };
    constexpr std::uint64_t MiB = 1024 * 1024;
    const Case cases[] = {
        // Decoded at full size, as before: what is shown at about its own size, and every format
        // without a shrinking decoder, which a box average shrinks instead.
        {{Decoder::Other, 256, 256, 4, 1, false}, DecodePlan{1, 1, 256 * 256 * 4}},
        {{Decoder::Other, 1024, 1024, 3, 1, false}, DecodePlan{1, 2, 1024 * 1024 * 4}},
        {{Decoder::Other, 1000, 1000, 4, 2, false}, DecodePlan{1, 2, 1000 * 1000 * 8}},
        {{Decoder::Jpeg, 799, 799, 3, 1, false}, DecodePlan{1, 1, 799 * 799 * 4}},
        {{Decoder::Webp, 256, 256, 4, 1, false}, DecodePlan{1, 1, 256 * 256 * 4 * 2}},
        // A long side alone gives no room: the short one is already shown at full length.
        {{Decoder::Webp, 11500, 100, 3, 1, false}, DecodePlan{1, 1, 11500 * 100 * 4 * 2}},
        // Shrunk while decoding, leaving at least twice the shown size to Lanczos3.
        {{Decoder::Jpeg, 800, 800, 3, 1, false}, DecodePlan{2, 1, 400 * 400 * 4}},
        {{Decoder::Jpeg, 11500, 11500, 3, 1, false}, DecodePlan{8, 1, 1438ULL * 1438 * 4}},
        {{Decoder::Webp, 1000, 1000, 4, 1, false},
         DecodePlan{2, 1, 500 * 500 * 4 + 1000 * 1000 * 4}},
        // The 5 KB lossless WebP: libwebp still holds the whole picture, just under the limit.
        {{Decoder::Webp, 11500, 11500, 3, 1, false},
         DecodePlan{28, 1, 411ULL * 411 * 4 + 11500ULL * 11500 * 4}},
        // A progressive JPEG keeps every coefficient of the picture, whatever size it delivers.
        {{Decoder::Jpeg, 1000, 1000, 3, 1, true},
         DecodePlan{2, 1, 500 * 500 * 4 + 1000 * 1000 * 6}},
        {{Decoder::Jpeg, 11500, 11500, 3, 1, true}, std::nullopt},
        {{Decoder::Webp, 11600, 11600, 4, 1, false}, std::nullopt},
        // ImageMagick's own cache comes on top of the decoded picture.
        {{Decoder::Magick, 400, 300, 3, 1, false}, DecodePlan{1, 1, 400 * 300 * 14}},
        {{Decoder::Magick, 6500, 6500, 3, 1, false}, std::nullopt},
        // The limit itself, for a picture decoded at full size.
        {{Decoder::Other, 8192, 16384, 4, 1, false}, DecodePlan{1, 20, 512 * MiB}},
        {{Decoder::Other, 8193, 16384, 4, 1, false}, std::nullopt},
        {{Decoder::Other, 0, 10, 4, 1, false}, std::nullopt},
    };
    for (const Case& c : cases) {
        const PictureHeader& h = c.header;
        SCOPED_TRACE(::testing::Message() << static_cast<int>(h.decoder) << " " << h.width << "x"
                                          << h.height << " scans " << h.several_scans);
        auto plan = plan_decode(h);
        ASSERT_EQ(plan.has_value(), c.want.has_value()) << (plan ? "" : plan.error().text());
        if (!plan) {
            if (h.width > 0) {
                EXPECT_EQ(plan.error().text(), "picture of " + std::to_string(h.width) + " × " +
                                                   std::to_string(h.height) +
                                                   " pixels exceeds the decoding memory limit");
            }
            continue;
        }
        EXPECT_EQ(plan->shrink, c.want->shrink);
        EXPECT_EQ(plan->box, c.want->box);
        EXPECT_EQ(plan->memory, c.want->memory);
        EXPECT_LE(plan->memory, vips::DECODE_MEMORY_LIMIT);
    }
}

void put_le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

// A DIB header of `header_size` bytes (12: the old core header) and nothing after it.
std::string dib(std::uint32_t header_size, std::int32_t width, std::int32_t height) {
    std::string out;
    put_le(out, header_size, 4);
    const int bytes = header_size == 12 ? 2 : 4;
    put_le(out, static_cast<std::uint32_t>(width), bytes);
    put_le(out, static_cast<std::uint32_t>(height), bytes);
    out.resize(header_size, '\0');
    return out;
}

std::string bmp(std::string dib_header) {
    std::string out = "BM";
    out.resize(14, '\0');
    return out + dib_header;
}

std::string png_header(std::uint32_t width, std::uint32_t height) {
    std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xFF);
    return out;
}

// An icon directory over `pictures`, each a PNG or a DIB.
std::string ico(const std::vector<std::string>& pictures) {
    std::string out("\0\0\1\0", 4);
    put_le(out, static_cast<std::uint32_t>(pictures.size()), 2);
    std::size_t offset = 6 + 16 * pictures.size();
    for (const std::string& picture : pictures) {
        out += std::string(8, '\0');
        put_le(out, static_cast<std::uint32_t>(picture.size()), 4);
        put_le(out, static_cast<std::uint32_t>(offset), 4);
        offset += picture.size();
    }
    for (const std::string& picture : pictures) out += picture;
    return out;
}

TEST(CheckBmpOrIco, JudgedFromTheFilesOwnHeaders) {
    const std::string UNREADABLE = "the picture's size cannot be read from its header";
    const std::pair<std::string, std::string> cases[] = {
        {bmp(dib(40, 400, 300)), ""},
        {bmp(dib(124, 400, -300)), ""},  // stored top-down
        {bmp(dib(12, 100, 100)), ""},
        // 14 bytes a pixel: 6500 × 6500 passes the limit, as an 8-bit RLE file of 350 KB does.
        {bmp(dib(40, 6500, 6500)),
         "picture of 6500 × 6500 pixels exceeds the decoding memory limit"},
        {bmp(dib(40, 6500, -6500)),
         "picture of 6500 × 6500 pixels exceeds the decoding memory limit"},
        {bmp(dib(40, 400, 300)).substr(0, 20), UNREADABLE},
        {bmp(dib(20, 400, 300)), UNREADABLE},
        // The DIB of an icon holds its mask too, at twice the picture's height.
        {ico({png_header(256, 256), dib(40, 32, 64)}), ""},
        {ico({png_header(7000, 7000)}),
         "picture of 7000 × 7000 pixels exceeds the decoding memory limit"},
        // Each alone within the limit, together not: ImageMagick holds them all.
        {ico({png_header(4000, 4000), png_header(4000, 4000), png_header(4000, 4000)}),
         "picture of 4000 × 4000 pixels exceeds the decoding memory limit"},
        {ico({}), UNREADABLE},
        {ico({png_header(16, 16)}).substr(0, 20), UNREADABLE},
        {ico({"junk that is no picture header"}), UNREADABLE},
    };
    for (const auto& [bytes, want] : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&want - &cases[0].second) / 2);
        const Status checked = check_bmp_or_ico(bytes);
        if (want.empty()) {
            EXPECT_TRUE(checked) << checked.error().text();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().text(), want);
        }
    }
}

}  // namespace
}  // namespace corvanta::schedule
