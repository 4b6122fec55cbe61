#include "capture/encode_capture.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdlib>

#include "capture/image_codec.h"

namespace corvanta::capture {
namespace {

// A PNG of `bands` 8-bit channels whose pixel (x, y) is given by `colour`; made with the codec
// directly, so the test does not rest on the code under test.
template <typename Colour>
std::vector<std::uint8_t> make_png(int width, int height, int bands, Colour colour) {
    EXPECT_EQ(VIPS_INIT("capture_tests"), 0);
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto c = colour(x, y);
            pixels.insert(pixels.end(), c.begin(), c.begin() + bands);
        }
    VipsImage* image = vips_image_new_from_memory(pixels.data(), pixels.size(), width, height,
                                                  bands, VIPS_FORMAT_UCHAR);
    void* buffer = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(vips_pngsave_buffer(image, &buffer, &length, nullptr), 0);
    g_object_unref(image);
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(buffer),
                                  static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return out;
}

std::int32_t i32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                     std::uint32_t{b[at + 3]} << 24);
}

// Quadrants: red top-left, green top-right, blue bottom-left, white bottom-right.
std::array<std::uint8_t, 4> quadrant(int x, int y) {
    if (y < 42)
        return x < 122 ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                       : std::array<std::uint8_t, 4>{0, 255, 0, 255};
    return x < 122 ? std::array<std::uint8_t, 4>{0, 0, 255, 255}
                   : std::array<std::uint8_t, 4>{255, 255, 255, 255};
}

bool near(const std::uint8_t* p, std::array<int, 3> rgb) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(p[i] - rgb[static_cast<std::size_t>(i)]) > 24) return false;
    return true;
}

TEST(EncodeCapture, CropsRoundedEdgesAndGivesBothPicturesTheSameSize) {
    const auto png = make_png(244, 84, 4, quadrant);
    struct Case {
        std::optional<Area> area;
        int width, height;
    };
    const Case cases[] = {
        {std::nullopt, 244, 84},
        {Area{10.5, 0.4, 100, 50}, 100, 50},
        {Area{10.2, 0, 0.6, 10}, 1, 10},
        {Area{-5, -5, 20, 20}, 15, 15},
        {Area{0, 0, 1e300, 1e300}, 244, 84},
    };
    for (const Case& c : cases) {
        auto out = encode_capture(png, c.area, 90);
        ASSERT_TRUE(out) << out.error();
        auto jpeg = decode_jpeg_rgb(out->jpeg);
        ASSERT_TRUE(jpeg) << jpeg.error();
        EXPECT_EQ(jpeg->width, static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(jpeg->height, static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(i32_at(out->bitmap, 4), c.width);
        EXPECT_EQ(i32_at(out->bitmap, 8), c.height);
        // The clipboard pictures hold the JPEG's pixels, not the capture's.
        auto again = decode_png_rgb(out->png);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->pixels, jpeg->pixels);
    }
}

TEST(EncodeCapture, TakesThePixelsOfTheCroppedPlace) {
    const auto png = make_png(244, 84, 4, quadrant);
    // The bottom-right quadrant alone, well inside it.
    auto out = encode_capture(png, Area{130, 50, 100, 30}, 100);
    ASSERT_TRUE(out) << out.error();
    auto picture = decode_png_rgb(out->png);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(near(picture->pixel(0, 0), {255, 255, 255}));
    // Bottom-up B, G, R: the first pixel of the bitmap is the crop's bottom-left one.
    EXPECT_TRUE(near(out->bitmap.data() + 40, {255, 255, 255}));

    out = encode_capture(png, Area{0, 60, 60, 20}, 100);
    ASSERT_TRUE(out);
    const std::uint8_t* bgr = out->bitmap.data() + 40;
    EXPECT_TRUE(near(bgr, {255, 0, 0})) << int(bgr[0]) << "," << int(bgr[1]) << "," << int(bgr[2]);
}

TEST(EncodeCapture, DropsAlphaWithoutBlending) {
    // Fully transparent orange stays orange; grey PNGs spread over three channels.
    auto transparent = make_png(8, 8, 4, [](int, int) {
        return std::array<std::uint8_t, 4>{250, 120, 0, 0};
    });
    auto out = encode_capture(transparent, std::nullopt, 100);
    ASSERT_TRUE(out) << out.error();
    auto picture = decode_png_rgb(out->png);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(near(picture->pixel(4, 4), {250, 120, 0}));

    auto grey = make_png(8, 8, 1, [](int, int) {
        return std::array<std::uint8_t, 4>{90, 0, 0, 0};
    });
    out = encode_capture(grey, Area{0, 0, 4, 4}, 100);
    ASSERT_TRUE(out) << out.error();
    picture = decode_png_rgb(out->png);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(near(picture->pixel(1, 1), {90, 90, 90}));
}

TEST(EncodeCapture, HigherQualityGivesALargerFile) {
    auto noisy = make_png(64, 64, 3, [](int x, int y) {
        return std::array<std::uint8_t, 4>{std::uint8_t(x * 37 ^ y * 11), std::uint8_t(x * y),
                                           std::uint8_t(x + y * 5), 0};
    });
    auto low = encode_capture(noisy, std::nullopt, 60);
    auto high = encode_capture(noisy, std::nullopt, 100);
    ASSERT_TRUE(low && high);
    EXPECT_LT(low->jpeg.size(), high->jpeg.size());
}

TEST(EncodeCapture, NamesTheFailedStep) {
    const auto png = make_png(20, 10, 3, quadrant);
    auto empty = encode_capture(png, Area{10, 0, 0.4, 10}, 90);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "コピーする範囲が画面の外にあります");

    auto outside = encode_capture(png, Area{20, 0, 5, 5}, 90);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "コピーする範囲が画面の外にあります");

    const std::vector<std::uint8_t> not_png{'n', 'o', 't', ' ', 'p', 'n', 'g'};
    auto garbage = encode_capture(not_png, std::nullopt, 90);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().starts_with("画面の読み込み: ")) << garbage.error();
    EXPECT_GT(garbage.error().size(), std::string("画面の読み込み: ").size());

    // The format is fixed: a JPEG handed over as the capture is refused.
    auto jpeg = encode_capture(png, std::nullopt, 90);
    ASSERT_TRUE(jpeg);
    auto as_png = encode_capture(jpeg->jpeg, std::nullopt, 90);
    ASSERT_FALSE(as_png);
    EXPECT_TRUE(as_png.error().starts_with("画面の読み込み: ")) << as_png.error();

    auto truncated = encode_capture(std::span(png).first(png.size() / 2), std::nullopt, 90);
    ASSERT_FALSE(truncated);
    EXPECT_TRUE(truncated.error().starts_with("画面の読み込み: ")) << truncated.error();
}

TEST(ImageCodec, ClampsTheQualityIntoItsRange) {
    RgbPicture picture{4, 4, std::vector<std::uint8_t>(48, 128)};
    for (int quality : {0, 1, 100, 255}) {
        auto jpeg = encode_jpeg(picture, quality);
        ASSERT_TRUE(jpeg) << quality << ": " << jpeg.error();
        EXPECT_TRUE(decode_jpeg_rgb(*jpeg)) << quality;
    }
}

}  // namespace
}  // namespace corvanta::capture
