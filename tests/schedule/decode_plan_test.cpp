#include "schedule/decode_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvanta::schedule {
namespace {

TEST(PlanDecode, EachDecoderShrinksWhatItCanAndRefusesTooManyPixels) {
    struct Case {
        PictureHeader header;
        std::optional<DecodePlan> want;  // none: refused
    };
    const Case cases[] = {
        // Decoded at full size: what is shown at about its own size, and every picture of a
        // decoder that cannot shrink, which a box average shrinks instead.
        {{Decoder::Other, 256, 256}, DecodePlan{1, 1}},
        {{Decoder::Other, 1024, 1024}, DecodePlan{1, 2}},
        {{Decoder::Other, 3072, 3072}, DecodePlan{1, 7}},
        {{Decoder::Jpeg, 799, 799}, DecodePlan{1, 1}},
        {{Decoder::Webp, 256, 256}, DecodePlan{1, 1}},
        // A long side alone gives no room: the short one is already shown at full length.
        {{Decoder::Webp, 9000, 100}, DecodePlan{1, 1}},
        {{Decoder::Other, 9000, 100}, DecodePlan{1, 1}},
        // Shrunk while decoding, leaving at least twice the shown size to Lanczos3: libjpeg by
        // a power of two only, libwebp by any whole factor.
        {{Decoder::Jpeg, 800, 800}, DecodePlan{2, 1}},
        {{Decoder::Jpeg, 1900, 1900}, DecodePlan{4, 1}},
        {{Decoder::Jpeg, 3072, 3072}, DecodePlan{4, 1}},
        {{Decoder::Webp, 1000, 1000}, DecodePlan{2, 1}},
        {{Decoder::Webp, 3072, 3072}, DecodePlan{7, 1}},
        // The pixel limit holds whatever the decoder could shrink to, and counts every frame of
        // an animation.
        {{Decoder::Other, 3072, 3073}, std::nullopt},
        {{Decoder::Jpeg, 65500, 65500}, std::nullopt},
        {{Decoder::Webp, 11500, 11500}, std::nullopt},
        {{Decoder::Webp, 1536, 1536, 4}, DecodePlan{3, 1}},
        {{Decoder::Webp, 1536, 1536, 5}, std::nullopt},
        {{Decoder::Webp, 16, 16, 5000}, DecodePlan{1, 1}},
        {{Decoder::Other, 0, 10}, std::nullopt},
    };
    for (const Case& c : cases) {
        const PictureHeader& h = c.header;
        SCOPED_TRACE(::testing::Message() << static_cast<int>(h.decoder) << " " << h.width << "x"
                                          << h.height << " frames " << h.frames);
        auto plan = plan_decode(h);
        ASSERT_EQ(plan.has_value(), c.want.has_value()) << (plan ? "" : plan.error().text());
        if (!plan) continue;
        EXPECT_EQ(plan->shrink, c.want->shrink);
        EXPECT_EQ(plan->box, c.want->box);
    }
}

TEST(PlanDecode, ARefusalNamesThePicturesSize) {
    EXPECT_EQ(plan_decode({Decoder::Jpeg, 65500, 65500}).error().text(),
              "picture of 65500 × 65500 pixels exceeds the decoding pixel limit");
    EXPECT_EQ(plan_decode({Decoder::Webp, 11500, 11500, 5000}).error().text(),
              "picture of 11500 × 11500 pixels in 5000 frames exceeds the decoding pixel limit");
    EXPECT_EQ(plan_decode({Decoder::Other, 0, 10}).error().text(), "the picture has no pixels");
}

}  // namespace
}  // namespace corvanta::schedule
