#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/area.h"
#include "core/result.h"
#include "core/rgb_picture.h"

namespace corvanta::capture {

// What one copy hands on: the JPEG for the file, and the pixels of that JPEG decoded again, so the
// file and the clipboard pictures show the same pixels.
struct EncodedCapture {
    std::vector<std::uint8_t> jpeg;
    std::vector<std::uint8_t> bitmap;  // the Windows CF_DIB form: 24-bit, bottom-up
    std::vector<std::uint8_t> png;     // the same pixels for the X11 clipboard's image/png
};

// Crops the captured picture to `area` (the whole picture when none), encodes a JPEG at `quality`
// and builds the clipboard pictures from the JPEG decoded again.
Result<EncodedCapture> encode_capture(RgbPicture picture, const std::optional<Area>& area,
                                      std::uint8_t quality);

}  // namespace corvanta::capture
