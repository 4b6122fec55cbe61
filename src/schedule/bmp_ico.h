#pragma once

// BMP and ICO gear pictures, read from their own headers and decoded by gdk-pixbuf's loader of
// that format, which never looks for another format in the bytes.
//
// libvips has no decoder of its own for them and hands them to ImageMagick, which detects the
// format again from the whole file and lets other coders win (DICOM's magic at byte 128), reads
// an icon picture as a PNG when its DIB header's bytes 12 to 15 spell "IHDR", goes on to a second
// bitmap after the first one's pixels, and spills its pixel cache to temporary files. gdk-pixbuf
// (a dependency of GTK and of libvips, so always loaded) decodes the one picture of the format it
// is asked for, in memory.

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvanta::schedule {

// What of a BMP or ICO file is decoded: the picture of a BMP, or the first picture of an icon
// (the first rather than the largest, as icons have always been shown here).
struct BmpOrIco {
    // An icon's picture that is a PNG, for the PNG decoder; empty for a DIB.
    std::string_view png;
    // Otherwise: gdk-pixbuf's loader ("bmp", or "ico" with the icon cut down to that picture),
    // the bytes it is given and the size it decodes them at.
    const char* loader = nullptr;
    std::string bytes;
    int width = 0;
    int height = 0;
};

// Reads the headers, and refuses what is not a plain picture of the format: a header size,
// compression or depth that the loader does not take as it is, data beyond the file's end, rows
// (and an icon's mask) that the data do not hold, or a palette larger than the depth allows.
Result<BmpOrIco> read_bmp_or_ico(std::string_view bytes);

// 8-bit sRGB pixels, RGB or RGBA, in packed rows, and what keeps them alive.
struct DecodedPixels {
    std::shared_ptr<const void> owner;
    const void* data = nullptr;
    std::size_t size = 0;
    int width = 0;
    int height = 0;
    int bands = 0;
};

// Decodes a picture read by read_bmp_or_ico (not a PNG one) with gdk-pixbuf; fails with its
// loader's text.
Result<DecodedPixels> decode_bmp_or_ico(const BmpOrIco& picture);

}  // namespace corvanta::schedule
