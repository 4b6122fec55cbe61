/*
 * Decodes a picture's bytes with libvips and answers its width and height, or libvips's error text
 * when the bytes cannot be read.
 */
#include "picture_size.h"

#include <vips/vips.h>

namespace corvanta::testing {

Result<std::pair<int, int>> picture_size(std::string_view bytes) {
    // The static starts libvips only on the first call; if that start fails, every later call
    // fails too.
    static const bool started = VIPS_INIT("corvanta-test") == 0;
    if (!started) return fail("vips_init failed");
    vips_error_clear();
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (!image) {
        std::string text = vips_error_buffer();
        vips_error_clear();
        return fail(text.empty() ? "the picture cannot be read" : text);
    }
    const std::pair size{vips_image_get_width(image), vips_image_get_height(image)};
    g_object_unref(image);
    return size;
}

}  // namespace corvanta::testing
