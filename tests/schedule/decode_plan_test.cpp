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
        {{Decoder::Other, 256, 256}, DecodePlan{1, 1, 1}},
        {{Decoder::Other, 1024, 1024}, DecodePlan{1, 2, 2}},
        {{Decoder::Other, 3072, 3072}, DecodePlan{1, 7, 7}},
        {{Decoder::Jpeg, 799, 799}, DecodePlan{1, 1, 1}},
        {{Decoder::Webp, 256, 256}, DecodePlan{1, 1, 1}},
        // A long side alone is not shrunk while decoding (the short one is already shown at full
        // length), but boxed on its own once Lanczos3 would reduce it by more than 8.
        {{Decoder::Webp, 9000, 100}, DecodePlan{1, 22, 1}},
        {{Decoder::Other, 9000, 100}, DecodePlan{1, 22, 1}},
        {{Decoder::Other, 34695, 272}, DecodePlan{1, 86, 1}},
        {{Decoder::Other, 272, 34695}, DecodePlan{1, 1, 86}},
        {{Decoder::Jpeg, 65472, 144}, DecodePlan{1, 163, 1}},
        {{Decoder::Other, 1600, 100}, DecodePlan{1, 1, 1}},
        {{Decoder::Other, 1601, 100}, DecodePlan{1, 4, 1}},
        // Otherwise both sides take the box of the side that allows less, after what the
        // decoder shrank.
        {{Decoder::Other, 3072, 1000}, DecodePlan{1, 2, 2}},
        {{Decoder::Other, 4800, 1599}, DecodePlan{1, 3, 3}},
        {{Decoder::Other, 4801, 1599}, DecodePlan{1, 12, 3}},
        {{Decoder::Jpeg, 3072, 1000}, DecodePlan{2, 1, 1}},
        {{Decoder::Webp, 1000, 3000}, DecodePlan{2, 1, 1}},
        {{Decoder::Webp, 400, 6000}, DecodePlan{1, 1, 15}},
        // Shrunk while decoding, leaving at least twice the shown size to Lanczos3: libjpeg by
        // a power of two only, libwebp by any whole factor.
        {{Decoder::Jpeg, 800, 800}, DecodePlan{2, 1, 1}},
        {{Decoder::Jpeg, 1900, 1900}, DecodePlan{4, 1, 1}},
        {{Decoder::Jpeg, 3072, 3072}, DecodePlan{4, 1, 1}},
        {{Decoder::Webp, 1000, 1000}, DecodePlan{2, 1, 1}},
        {{Decoder::Webp, 3072, 3072}, DecodePlan{7, 1, 1}},
        // The pixel limit holds whatever the decoder could shrink to, and counts every frame of
        // an animation.
        {{Decoder::Other, 3072, 3073}, std::nullopt},
        {{Decoder::Jpeg, 65500, 65500}, std::nullopt},
        {{Decoder::Webp, 11500, 11500}, std::nullopt},
        // An animation's canvas counts one and a half times; libvips does not shrink it when a
        // frame does not cover it, so it is boxed from its full size.
        {{Decoder::Webp, 1536, 1536, true, 2}, DecodePlan{1, 3, 3}},
        {{Decoder::Webp, 1536, 1536, true, 3}, std::nullopt},
        {{Decoder::Webp, 2508, 2508, true, 1}, DecodePlan{1, 6, 6}},
        {{Decoder::Webp, 2509, 2508, true, 1}, std::nullopt},
        {{Decoder::Webp, 3072, 3072, true, 1}, std::nullopt},
        {{Decoder::Webp, 16, 16, true, 5000}, DecodePlan{1, 1, 1}},
        // A side may be as long as a JPEG's, whatever the pixel count.
        {{Decoder::Other, 1, 65535}, DecodePlan{1, 1, 163}},
        {{Decoder::Other, 1, 65536}, std::nullopt},
        {{Decoder::Other, 9437184, 1}, std::nullopt},
        {{Decoder::Other, 0, 10}, std::nullopt},
    };
    for (const Case& c : cases) {
        const PictureHeader& h = c.header;
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(h.decoder) << " " << h.width << "x" << h.height
                     << " frames " << h.frames << (h.animated ? " animated" : ""));
        auto plan = plan_decode(h);
        ASSERT_EQ(plan.has_value(), c.want.has_value()) << (plan ? "" : plan.error().text());
        if (!plan) continue;
        EXPECT_EQ(plan->shrink, c.want->shrink);
        EXPECT_EQ(plan->hbox, c.want->hbox);
        EXPECT_EQ(plan->vbox, c.want->vbox);
    }
}

TEST(PlanDecode, ARefusalNamesThePicturesSize) {
    EXPECT_EQ(plan_decode({Decoder::Jpeg, 65500, 65500}).error().text(),
              "picture of 65500 × 65500 pixels exceeds the decoding pixel limit");
    EXPECT_EQ(plan_decode({Decoder::Webp, 11500, 11500, true, 5000}).error().text(),
              "picture of 11500 × 11500 pixels in 5000 frames exceeds the decoding pixel limit");
    EXPECT_EQ(plan_decode({Decoder::Webp, 3072, 3072, true, 1}).error().text(),
              "picture of 3072 × 3072 pixels in 1 frame exceeds the decoding pixel limit");
    EXPECT_EQ(plan_decode({Decoder::Other, 1, 9437184}).error().text(),
              "picture of 1 × 9437184 pixels exceeds the decoding side limit");
    EXPECT_EQ(plan_decode({Decoder::Other, 0, 10}).error().text(), "the picture has no pixels");
}

}  // namespace
}  // namespace corvanta::schedule
