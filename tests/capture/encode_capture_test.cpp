/*
 * Checks `encode_capture`. It crops a capture to an optional area and encodes it at a given
 * quality into a JPEG, plus PNG and bitmap copies for the clipboard, all of the same size. The
 * helpers build pictures from a colour function and read signed fields out of the bitmap header.
 * Pixel checks allow a tolerance because the pixels pass through JPEG.
 */
#include "capture/encode_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/image_codec.h"

namespace corvanta::capture {
namespace {

// `colour` is any callable from (x, y) to a container of three bytes. Its bytes are appended row
// by row, from the top.
template <typename Colour>
RgbPicture make_picture(std::uint32_t width, std::uint32_t height, Colour colour) {
    RgbPicture picture{width, height, {}};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            auto c = colour(x, y);
            picture.pixels.insert(picture.pixels.end(), c.begin(), c.end());
        }
    return picture;
}

std::int32_t i32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Read as a signed 32-bit value so it can be compared with the int sizes in the cases.
    return static_cast<std::int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                     std::uint32_t{b[at + 3]} << 24);
}

// Quadrants: red top-left, green top-right, blue bottom-left, white bottom-right.
std::array<std::uint8_t, 3> quadrant(std::uint32_t x, std::uint32_t y) {
    // Splits the 244 × 84 test picture at x = 122 and y = 42.
    if (y < 42)
        return x < 122 ? std::array<std::uint8_t, 3>{255, 0, 0}
                       : std::array<std::uint8_t, 3>{0, 255, 0};
    return x < 122 ? std::array<std::uint8_t, 3>{0, 0, 255}
                   : std::array<std::uint8_t, 3>{255, 255, 255};
}

bool near(const std::uint8_t* p, std::array<int, 3> rgb) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(p[i] - rgb[static_cast<std::size_t>(i)]) > 24) return false;
    return true;
}

TEST(EncodeCapture, CropsRoundedEdgesAndGivesBothPicturesTheSameSize) {
    const auto capture = make_picture(244, 84, quadrant);
    struct Case {
        std::optional<Area> area;
        int width, height;
    };
    // The crops follow the rounding rules; for example, 10.2 + 0.6 = 10.8 rounds to 11 while 10.2
    // rounds to 10, which leaves one pixel of width.
    const Case cases[] = {
        {std::nullopt, 244, 84},
        {Area{10.5, 0.4, 100, 50}, 100, 50},
        {Area{10.2, 0, 0.6, 10}, 1, 10},
        {Area{-5, -5, 20, 20}, 15, 15},
        {Area{0, 0, 1e300, 1e300}, 244, 84},
    };
    for (const Case& c : cases) {
        auto out = encode_capture(capture, c.area, 90);
        ASSERT_TRUE(out) << out.error().text();
        auto jpeg = decode_jpeg_rgb(out->jpeg);
        ASSERT_TRUE(jpeg) << jpeg.error().text();
        EXPECT_EQ(jpeg->width, static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(jpeg->height, static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(i32_at(out->bitmap, 4), c.width);
        EXPECT_EQ(i32_at(out->bitmap, 8), c.height);
        // The clipboard pictures hold the JPEG's pixels, not the capture's.
        auto again = decode_png_rgb(out->png);
        ASSERT_TRUE(again) << again.error().text();
        EXPECT_EQ(again->pixels, jpeg->pixels);
    }
}

TEST(EncodeCapture, TakesThePixelsOfTheCroppedPlace) {
    const auto capture = make_picture(244, 84, quadrant);
    // The bottom-right quadrant alone, well inside it.
    auto out = encode_capture(capture, Area{130, 50, 100, 30}, 100);
    ASSERT_TRUE(out) << out.error().text();
    auto picture = decode_png_rgb(out->png);
    ASSERT_TRUE(picture);
    // Columns 130 through 230 and rows 50 through 80 lie wholly in the white quadrant.
    EXPECT_TRUE(near(picture->pixel(0, 0), {255, 255, 255}));
    // Bottom-up B, G, R: the first pixel of the bitmap is the crop's bottom-left one.
    EXPECT_TRUE(near(out->bitmap.data() + 40, {255, 255, 255}));

    // Columns 0 through 60 and rows 60 through 80 lie in the blue quadrant. Stored as B, G, R,
    // blue puts 255 first, hence the check against {255, 0, 0}.
    out = encode_capture(capture, Area{0, 60, 60, 20}, 100);
    ASSERT_TRUE(out);
    const std::uint8_t* bgr = out->bitmap.data() + 40;
    EXPECT_TRUE(near(bgr, {255, 0, 0})) << int(bgr[0]) << "," << int(bgr[1]) << "," << int(bgr[2]);
}

TEST(EncodeCapture, HigherQualityGivesALargerFile) {
    auto noisy = make_picture(64, 64, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 3>{std::uint8_t(x * 37 ^ y * 11), std::uint8_t(x * y),
                                           std::uint8_t(x + y * 5)};
    });
    auto low = encode_capture(noisy, std::nullopt, 60);
    auto high = encode_capture(noisy, std::nullopt, 100);
    ASSERT_TRUE(low && high);
    EXPECT_LT(low->jpeg.size(), high->jpeg.size());
}

TEST(EncodeCapture, RefusesAnAreaThatIsEmptyOnceRounded) {
    const auto capture = make_picture(20, 10, quadrant);
    // Width 0.4 rounds to an empty span, x = 20 is the right border of the 20-pixel-wide picture,
    // and a negative height is not mirrored.
    for (const Area& area : {Area{10, 0, 0.4, 10}, Area{20, 0, 5, 5}, Area{0, 0, 5, -10}}) {
        auto out = encode_capture(capture, area, 90);
        ASSERT_FALSE(out) << area.x << " " << area.width << " " << area.height;
        EXPECT_EQ(out.error().text(), "コピーする範囲が画面の外にあります");
    }
}

TEST(ImageCodec, ClampsTheQualityIntoItsRange) {
    RgbPicture picture{4, 4, std::vector<std::uint8_t>(48, 128)};
    // The qualities 0 and 255 lie outside the range, yet they still encode to decodable JPEGs, as
    // do the ends 1 and 100.
    for (int quality : {0, 1, 100, 255}) {
        auto jpeg = encode_jpeg(picture, quality);
        ASSERT_TRUE(jpeg) << quality << ": " << jpeg.error().text();
        EXPECT_TRUE(decode_jpeg_rgb(*jpeg)) << quality;
    }
}

}  // namespace
}  // namespace corvanta::capture
