/*
 * Copies a cairo capture out as 8-bit RGB. snapshot_picture maps the surface to an image and
 * unmaps it after copying. picture_of checks the image's status, and turns any format other than
 * ARGB32 or RGB24 into ARGB32 by painting. rgb_of then reads each pixel and writes three
 * unpremultiplied bytes.
 */
#include "gtk/snapshot_picture.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace corvanta::shell::gtk {

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// cairo keeps a 32-bit pixel as the native word 0xAARRGGBB with its colour premultiplied by alpha.
// The colour is taken back as cairo's PNG writer does (rounded; no alpha gives black), and alpha is
// then dropped without blending.
std::uint8_t unpremultiplied(std::uint32_t pixel, int shift, std::uint32_t alpha) {
    // Example: pixel 0x80400000 has alpha 128 and red 64, so red becomes (64·255+64)/128 = 128.
    const std::uint32_t colour = (pixel >> shift) & 0xFF;
    return alpha == 0 ? 0 : static_cast<std::uint8_t>((colour * 255 + alpha / 2) / alpha);
}

// `image` is an ARGB32 or RGB24 image surface.
RgbPicture rgb_of(cairo_surface_t* image) {
    cairo_surface_flush(image);
    const bool has_alpha = cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32;
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    RgbPicture picture{static_cast<std::uint32_t>(cairo_image_surface_get_width(image)),
                       static_cast<std::uint32_t>(cairo_image_surface_get_height(image)),
                       {}};
    picture.pixels.resize(picture.row_bytes() * picture.height);
    std::uint8_t* out = picture.pixels.data();
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        // The stride can be wider than width·4, so each row is found by the stride.
        const unsigned char* row = data + std::size_t{y} * static_cast<std::size_t>(stride);
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            std::uint32_t pixel = 0;
            // The pixel is read as a native word, so shifting by 16, 8 and 0 picks red, green and
            // blue on either byte order.
            std::memcpy(&pixel, row + std::size_t{x} * 4, 4);
            // The top byte of an RGB24 pixel is unused; taking alpha as 255 turns unpremultiplying
            // into the identity, for example (200·255+127)/255 = 200.
            const std::uint32_t alpha = has_alpha ? pixel >> 24 : 0xFF;
            *out++ = unpremultiplied(pixel, 16, alpha);
            *out++ = unpremultiplied(pixel, 8, alpha);
            *out++ = unpremultiplied(pixel, 0, alpha);
        }
    }
    return picture;
}

Result<RgbPicture> picture_of(cairo_surface_t* image) {
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS)
        return fail(cairo_status_to_string(cairo_surface_status(image)));
    const cairo_format_t format = cairo_image_surface_get_format(image);
    if (format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24) return rgb_of(image);

    // Any other format is drawn as ARGB32 first.
    SurfacePtr argb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                               cairo_image_surface_get_width(image),
                                               cairo_image_surface_get_height(image)));
    cairo_t* cr = cairo_create(argb.get());
    // SOURCE copies alpha as it is, instead of blending over the new surface's transparent pixels.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status != CAIRO_STATUS_SUCCESS) return fail(cairo_status_to_string(status));
    return rgb_of(argb.get());
}

}  // namespace

Result<RgbPicture> snapshot_picture(cairo_surface_t* surface) {
    // The mapped image is valid only until it is unmapped, so the pixels are copied before that.
    cairo_surface_t* image = cairo_surface_map_to_image(surface, nullptr);
    Result<RgbPicture> picture = picture_of(image);
    cairo_surface_unmap_image(surface, image);
    return picture;
}

}  // namespace corvanta::shell::gtk
