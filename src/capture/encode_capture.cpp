#include "capture/encode_capture.h"

#include <fmt/format.h>

#include "capture/bitmap.h"
#include "capture/crop.h"
#include "capture/image_codec.h"

namespace corvanta::capture {

Result<EncodedCapture> encode_capture(std::span<const std::uint8_t> png,
                                      const std::optional<Area>& area, std::uint8_t quality) {
    auto picture = decode_png_rgb(png);
    if (!picture) return fail(fmt::format("画面の読み込み: {}", picture.error()));
    if (area) {
        auto rect = TRY(crop_rect(*area, picture->width, picture->height));
        *picture = crop_picture(*picture, rect);
    }

    auto jpeg = encode_jpeg(*picture, quality);
    if (!jpeg) return fail(fmt::format("JPEGの作成: {}", jpeg.error()));
    auto decoded = decode_jpeg_rgb(*jpeg);
    if (!decoded) return fail(fmt::format("JPEGの読み直し: {}", decoded.error()));

    auto png_again = encode_png(*decoded);
    if (!png_again) return fail(fmt::format("PNGの作成: {}", png_again.error()));
    return EncodedCapture{std::move(*jpeg), device_independent_bitmap(*decoded),
                          std::move(*png_again)};
}

}  // namespace corvanta::capture
