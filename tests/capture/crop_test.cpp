#include "capture/crop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvanta::capture {
namespace {

constexpr double INFINITE = std::numeric_limits<double>::infinity();
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

TEST(CropRect, RoundsEachEdgeHalfAwayFromZeroAndClampsIntoThePicture) {
    struct Case {
        Area area;
        CropRect expected;
    };
    const Case cases[] = {
        {{10.5, 0.4, 100, 50}, {11, 0, 111, 50}},       // x1 = round(110.5)
        {{10.2, 0, 0.6, 10}, {10, 0, 11, 10}},          // x1 = round(10.8): one pixel wide
        {{-5, -5, 20, 20}, {0, 0, 15, 15}},             // clamped at the top-left
        {{0, 0, 1e300, 1e300}, {0, 0, 244, 84}},        // the whole picture
        {{0, 0, INFINITE, INFINITE}, {0, 0, 244, 84}},  // infinity becomes the bound
        {{2.5, 0, 1, 1}, {3, 0, 4, 1}},                 // 2.5 rounds up, 3.5 too
        {{-0.5, 0, 2, 1}, {0, 0, 2, 1}},                // -0.5 rounds to -1, then clamps to 0
        {{200, 80, 100, 100}, {200, 80, 244, 84}},      // the far edges are clamped
        {{0, 0, 244, 84}, {0, 0, 244, 84}},
    };
    for (const Case& c : cases) {
        auto rect = crop_rect(c.area, 244, 84);
        ASSERT_TRUE(rect) << c.area.x << "," << c.area.y << "," << c.area.width << ","
                          << c.area.height;
        EXPECT_EQ(*rect, c.expected) << c.area.x << "," << c.area.y;
    }
}

TEST(CropRect, RefusesWhatIsEmptyAfterRoundingAndClamping) {
    const Area cases[] = {
        {10, 0, 0.4, 10},   // x1 = round(10.4) = x0
        {0, 10, 10, 0.49},  // y1 = y0
        {244, 0, 10, 10},   // right of the picture
        {300, 0, 10, 10},
        {0, 84, 10, 10},   // below it
        {20, 0, -10, 10},  // a negative width is not mirrored
        {0, 20, 10, -10},
        {-30, 0, 10, 10},                                          // left of it
        {NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER},  // NaN edges become 0
        {-INFINITE, 0, INFINITE, 10},                              // x1 = round(NaN) = 0 = x0
        {0, 0, -INFINITE, 10},  // x1 = minus infinity, clamped to 0
    };
    for (const Area& a : cases) {
        auto rect = crop_rect(a, 244, 84);
        ASSERT_FALSE(rect) << a.x << "," << a.y << "," << a.width << "," << a.height;
        EXPECT_EQ(rect.error().text(), "コピーする範囲が画面の外にあります");
    }
}

TEST(CropPicture, CutsOutTheRectangleRowByRow) {
    // A 4 × 3 picture whose pixel (x, y) holds the bytes x, y, 7.
    RgbPicture picture{4, 3, {}};
    for (std::uint8_t y = 0; y < 3; ++y)
        for (std::uint8_t x = 0; x < 4; ++x) picture.pixels.insert(picture.pixels.end(), {x, y, 7});

    RgbPicture cut = crop_picture(picture, {1, 1, 3, 3});
    EXPECT_EQ(cut.width, 2u);
    EXPECT_EQ(cut.height, 2u);
    EXPECT_EQ(cut.pixels, (std::vector<std::uint8_t>{1, 1, 7, 2, 1, 7, 1, 2, 7, 2, 2, 7}));
}

}  // namespace
}  // namespace corvanta::capture
