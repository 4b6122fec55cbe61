/*
 * Crops the picture when an area is given, encodes the JPEG, then decodes that JPEG back into
 * pixels. The bitmap and the PNG are both made from those decoded pixels.
 */
#include "capture/encode_capture.h"

#include "capture/bitmap.h"
#include "capture/crop.h"
#include "capture/image_codec.h"

namespace corvanta::capture {

Result<EncodedCapture> encode_capture(RgbPicture picture, const std::optional<Area>& area,
                                      std::uint8_t quality) {
    if (area) picture = crop_picture(picture, TRY(crop_rect(*area, picture.width, picture.height)));

    auto jpeg = TRY(with_context(encode_jpeg(picture, quality), "JPEGの作成"));
    // Decoding again gives the clipboard pictures the JPEG's lossy pixels, not the raw capture's
    // pixels.
    auto decoded = TRY(with_context(decode_jpeg_rgb(jpeg), "JPEGの読み直し"));
    auto png_again = TRY(with_context(encode_png(decoded), "PNGの作成"));
    return EncodedCapture{std::move(jpeg), device_independent_bitmap(decoded),
                          std::move(png_again)};
}

}  // namespace corvanta::capture
