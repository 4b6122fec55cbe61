#include "gtk/snapshot_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace corvanta::shell::gtk {
namespace {

// A 2 × 1 image surface of `format` holding the two native pixel words.
cairo_surface_t* surface_of(cairo_format_t format, std::uint32_t left, std::uint32_t right) {
    cairo_surface_t* s = cairo_image_surface_create(format, 2, 1);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    std::memcpy(data, &left, 4);
    std::memcpy(data + 4, &right, 4);
    cairo_surface_mark_dirty(s);
    return s;
}

TEST(SnapshotPicture, GivesTheColoursThePngOfTheSnapshotHeldWithAlphaDropped) {
    struct Case {
        const char* what;
        cairo_format_t format;
        std::uint32_t left, right;  // cairo's words: 0xAARRGGBB, colour premultiplied
        std::vector<std::uint8_t> rgb;
    };
    const Case cases[] = {
        {"opaque",
         CAIRO_FORMAT_ARGB32,
         0xFF336699,
         0xFFFFFFFF,
         {0x33, 0x66, 0x99, 0xFF, 0xFF, 0xFF}},
        // Unpremultiplied and rounded as cairo writes a PNG; not blended with any background.
        {"half transparent",
         CAIRO_FORMAT_ARGB32,
         0x80804000,
         0x80000080,
         {0xFF, 0x80, 0x00, 0x00, 0x00, 0xFF}},
        {"nearly and fully transparent",
         CAIRO_FORMAT_ARGB32,
         0x01010000,
         0x00000000,
         {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // No alpha: the top byte is unused and says nothing.
        {"RGB24", CAIRO_FORMAT_RGB24, 0x00336699, 0x12FF0000, {0x33, 0x66, 0x99, 0xFF, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        cairo_surface_t* view = surface_of(c.format, c.left, c.right);
        auto picture = snapshot_picture(view);
        // The picture is a copy: the snapshot may go at once.
        cairo_surface_destroy(view);
        ASSERT_TRUE(picture) << c.what << ": " << picture.error().text();
        EXPECT_EQ(picture->width, 2u) << c.what;
        EXPECT_EQ(picture->height, 1u) << c.what;
        EXPECT_EQ(picture->pixels, c.rgb) << c.what;
    }
}

TEST(SnapshotPicture, ReadsTheRowsByTheSurfacesStride) {
    // 3 × 2 with rows of 16 bytes, whose last 4 hold something else.
    std::uint32_t words[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xABABABAB,
                             0xFFFFFFFF, 0xFF000000, 0xFF808080, 0xABABABAB};
    cairo_surface_t* view = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(words), CAIRO_FORMAT_ARGB32, 3, 2, 16);
    auto picture = snapshot_picture(view);
    cairo_surface_destroy(view);
    ASSERT_TRUE(picture) << picture.error().text();
    EXPECT_EQ(picture->width, 3u);
    EXPECT_EQ(picture->height, 2u);
    EXPECT_EQ(picture->pixels, (std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255,
                                                          255, 0, 0, 0, 128, 128, 128}));
}

TEST(SnapshotPicture, DrawsOtherFormatsAsArgb32First) {
    // Coverage alone draws as black, opaque where covered and transparent elsewhere.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, 3, 2);
    cairo_t* cr = cairo_create(mask);
    cairo_rectangle(cr, 1, 1, 1, 1);
    cairo_fill(cr);
    cairo_destroy(cr);
    auto picture = snapshot_picture(mask);
    cairo_surface_destroy(mask);
    ASSERT_TRUE(picture) << picture.error().text();
    EXPECT_EQ(picture->width, 3u);
    EXPECT_EQ(picture->height, 2u);
    EXPECT_EQ(picture->pixels, std::vector<std::uint8_t>(18, 0));
}

}  // namespace
}  // namespace corvanta::shell::gtk
