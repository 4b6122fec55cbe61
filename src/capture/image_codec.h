#pragma once

// The image codec of the copies, on libvips (opened on the first copy, core/vips_library.h).
// Error texts are the codec's own.

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "core/rgb_picture.h"

namespace corvanta::capture {

// Decodes bytes of the named format (not detected) that this codec encoded back into 8-bit RGB.
Result<RgbPicture> decode_png_rgb(std::span<const std::uint8_t> png);
Result<RgbPicture> decode_jpeg_rgb(std::span<const std::uint8_t> jpeg);

// JPEG at `quality`, clamped into 1..100.
Result<std::vector<std::uint8_t>> encode_jpeg(const RgbPicture& picture, int quality);

Result<std::vector<std::uint8_t>> encode_png(const RgbPicture& picture);

}  // namespace corvanta::capture
