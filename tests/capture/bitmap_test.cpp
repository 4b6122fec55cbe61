/*
 * Checks how an RGB picture becomes a 24-bit, bottom-up device-independent bitmap with a 40-byte
 * info header, and how that bitmap is wrapped into a .bmp file with a 14-byte file header. The
 * helpers read little-endian fields back out of the byte vectors and build pictures of a single
 * colour. Each test checks header fields, row padding or pixel order against numbers worked out by
 * hand.
 */
#include "capture/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace corvanta::capture {
namespace {

// The top byte is widened to uint32 before the shift by 24, so the shift does not go through a
// signed int, which cannot hold a top byte of 0x80 or more.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

RgbPicture filled(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
    return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3, value)};
}

TEST(Bitmap, RowsArePaddedToAMultipleOfFourBytes) {
    // The stride is width × 3 rounded up to a multiple of 4, held as a 64-bit value. For
    // 0xFFFFFFFF, 3 × 4294967295 = 12884901885 rounds up to 12884901888, which does not fit in 32
    // bits.
    const std::pair<std::uint32_t, std::uint64_t> strides[] = {
        {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {0xFFFFFFFF, 12884901888}};
    for (auto [width, stride] : strides) EXPECT_EQ(bitmap_stride(width), stride) << width;

    const std::pair<std::uint32_t, std::size_t> pads[] = {{1, 1}, {2, 2}, {3, 3}, {4, 0}, {5, 1}};
    for (auto [width, pad] : pads) {
        auto dib = device_independent_bitmap(filled(width, 2, 0xAB));
        ASSERT_EQ(dib.size(), 40 + 2 * bitmap_stride(width)) << width;
        const std::size_t row = bitmap_stride(width);
        for (std::size_t r = 0; r < 2; ++r) {
            const std::uint8_t* start = dib.data() + 40 + r * row;
            for (std::size_t i = 0; i < width * 3u; ++i) ASSERT_EQ(start[i], 0xAB);
            for (std::size_t i = width * 3u; i < row; ++i) ASSERT_EQ(start[i], 0) << width;
        }
        EXPECT_EQ(row - width * 3u, pad);
    }
}

TEST(Bitmap, HeaderOfAHundredByFiftyCrop) {
    auto dib = device_independent_bitmap(filled(100, 50, 0));
    // 15040 = 40 + 50 rows × 300 bytes. 100 × 3 is already a multiple of 4, so the rows carry no
    // padding.
    ASSERT_EQ(dib.size(), 15040u);
    EXPECT_EQ(u32_at(dib, 0), 40u);
    EXPECT_EQ(u32_at(dib, 4), 100u);
    EXPECT_EQ(u32_at(dib, 8), 50u);
    EXPECT_EQ(u16_at(dib, 12), 1u);
    EXPECT_EQ(u16_at(dib, 14), 24u);
    EXPECT_EQ(u32_at(dib, 16), 0u);
    EXPECT_EQ(u32_at(dib, 20), 15000u);
    for (std::size_t i = 24; i < 40; ++i) EXPECT_EQ(dib[i], 0) << i;
}

TEST(Bitmap, StoresTheBottomRowFirstInBlueGreenRedOrder) {
    // Top row red, green; bottom row blue, white.
    RgbPicture picture{2, 2, {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}};
    auto dib = device_independent_bitmap(picture);
    const std::vector<std::uint8_t> rows(dib.begin() + 40, dib.end());
    EXPECT_EQ(rows, (std::vector<std::uint8_t>{0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0,  //
                                               0, 0, 0xFF, 0, 0xFF, 0, 0, 0}));
}

TEST(Bitmap, FileHeaderPointsPastBothHeaders) {
    auto dib = device_independent_bitmap(filled(3, 2, 9));
    auto file = bitmap_file(dib);
    ASSERT_EQ(file.size(), 14 + dib.size());
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(u32_at(file, 2), file.size());
    EXPECT_EQ(u32_at(file, 6), 0u);
    // 54 = 14 + 40, the offset at which the pixel rows start.
    EXPECT_EQ(u32_at(file, 10), 54u);
    EXPECT_TRUE(std::equal(dib.begin(), dib.end(), file.begin() + 14));
}

}  // namespace
}  // namespace corvanta::capture
