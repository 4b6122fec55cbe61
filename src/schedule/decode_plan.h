#pragma once

// How a gear picture is decoded: at what size, and whether it is decoded at all, judged from its
// header before any pixel is decoded.

#include <cstdint>

#include "core/result.h"
#include "core/vips_library.h"

namespace corvanta::schedule {

// A picture may have at most this many pixels, counting every frame of an animation, whatever
// size it is decoded at: a decoder reads every pixel's data (or every block's coefficients) even
// when it delivers an eighth of each side, and the costliest (a 16-bit interlaced PNG) takes
// about a second for this many. Weapon pictures have a few hundred pixels a side.
inline constexpr std::uint64_t DECODE_PIXEL_LIMIT = 3072ULL * 3072;

// The most that any decoder holds for one pixel of the whole picture: libpng decodes an
// interlaced 16-bit RGBA PNG whole, at 8 bytes a pixel, before libvips reads a row of it. Others
// hold less: a progressive JPEG 2 bytes a coefficient, libwebp 4 bytes a pixel (an animation 4
// more for its canvas), gdk-pixbuf (BMP, ICO) 4 bytes a pixel and a packed copy. Twice that
// leaves room for libvips's own buffers; with the pixel limit, it keeps one decoding within the
// codec's memory limit.
inline constexpr std::uint64_t MOST_DECODE_BYTES_PER_PIXEL = 2ULL * 8;
static_assert(DECODE_PIXEL_LIMIT * MOST_DECODE_BYTES_PER_PIXEL <= vips::DECODE_MEMORY_LIMIT);

// The decoders, by how far they shrink while decoding.
enum class Decoder {
    Jpeg,   // by 2, 4 or 8
    Webp,   // to any size
    Other,  // PNG, and BMP and ICO (gdk-pixbuf): at full size only
};

struct PictureHeader {
    Decoder decoder = Decoder::Other;
    int width = 0;
    int height = 0;
    int frames = 1;  // an animated WebP's, each composed on the whole canvas
};

struct DecodePlan {
    int shrink = 1;  // the picture is decoded at 1/shrink of its size; 1: at full size
    // A box average by this whole factor of the decoded picture before Lanczos3 does the rest;
    // 1: none. Lanczos3 over a factor of tens costs gigabytes and tens of seconds.
    int box = 1;
};

// The largest factor that still leaves every side at least twice its final length (at most
// GEAR_SIDE_CAP), taken while decoding as far as the decoder can and by the box average for the
// rest, so that Lanczos3 does the last step as for a small picture; a picture shrunk by less
// than 4 is decoded and resized as it is. Fails when the picture has more pixels than
// DECODE_PIXEL_LIMIT, or none.
Result<DecodePlan> plan_decode(const PictureHeader& header);

}  // namespace corvanta::schedule
