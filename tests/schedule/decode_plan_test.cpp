#include "schedule/decode_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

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
        // without a shrinking decoder.
        {{Decoder::other, 256, 256, 4, 1, false}, DecodePlan{1, 256 * 256 * 4}},
        {{Decoder::other, 1024, 1024, 3, 1, false}, DecodePlan{1, 1024 * 1024 * 4}},
        {{Decoder::other, 1000, 1000, 4, 2, false}, DecodePlan{1, 1000 * 1000 * 8}},
        {{Decoder::jpeg, 799, 799, 3, 1, false}, DecodePlan{1, 799 * 799 * 4}},
        {{Decoder::webp, 256, 256, 4, 1, false}, DecodePlan{1, 256 * 256 * 4 * 2}},
        // A long side alone gives no room: the short one is already shown at full length.
        {{Decoder::webp, 11500, 100, 3, 1, false}, DecodePlan{1, 11500 * 100 * 4 * 2}},
        // Shrunk while decoding, leaving at least twice the shown size to Lanczos3.
        {{Decoder::jpeg, 800, 800, 3, 1, false}, DecodePlan{2, 400 * 400 * 4}},
        {{Decoder::jpeg, 11500, 11500, 3, 1, false}, DecodePlan{8, 1438ULL * 1438 * 4}},
        {{Decoder::webp, 1000, 1000, 4, 1, false}, DecodePlan{2, 500 * 500 * 4 + 1000 * 1000 * 4}},
        // The 5 KB lossless WebP: libwebp still holds the whole picture, just under the limit.
        {{Decoder::webp, 11500, 11500, 3, 1, false},
         DecodePlan{28, 411ULL * 411 * 4 + 11500ULL * 11500 * 4}},
        // A progressive JPEG keeps every coefficient of the picture, whatever size it delivers.
        {{Decoder::jpeg, 1000, 1000, 3, 1, true}, DecodePlan{2, 500 * 500 * 4 + 1000 * 1000 * 6}},
        {{Decoder::jpeg, 11500, 11500, 3, 1, true}, std::nullopt},
        {{Decoder::webp, 11600, 11600, 4, 1, false}, std::nullopt},
        // The limit itself, for a picture decoded at full size.
        {{Decoder::other, 8192, 16384, 4, 1, false}, DecodePlan{1, 512 * MiB}},
        {{Decoder::other, 8193, 16384, 4, 1, false}, std::nullopt},
        {{Decoder::other, 0, 10, 4, 1, false}, std::nullopt},
    };
    for (const Case& c : cases) {
        const PictureHeader& h = c.header;
        SCOPED_TRACE(::testing::Message() << static_cast<int>(h.decoder) << " " << h.width << "x"
                                          << h.height << " scans " << h.several_scans);
        auto plan = plan_decode(h);
        ASSERT_EQ(plan.has_value(), c.want.has_value()) << (plan ? "" : plan.error());
        if (!plan) {
            if (h.width > 0) {
                EXPECT_EQ(plan.error(), "picture of " + std::to_string(h.width) + " × " +
                                            std::to_string(h.height) +
                                            " pixels exceeds the decoding memory limit");
            }
            continue;
        }
        EXPECT_EQ(plan->shrink, c.want->shrink);
        EXPECT_EQ(plan->memory, c.want->memory);
        EXPECT_LE(plan->memory, vips::DECODE_MEMORY_LIMIT);
    }
}

}  // namespace
}  // namespace corvanta::schedule
