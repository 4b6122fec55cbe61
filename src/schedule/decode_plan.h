#pragma once

// How a gear picture is decoded: at what size, and whether it is decoded at all, judged from its
// header before any pixel is decoded.

#include <cstdint>

#include "core/result.h"

namespace corvanta::schedule {

// The longest side of a gear picture as cached. Each side is capped on its own, so the aspect
// ratio changes when only one side is too long.
inline constexpr int GEAR_SIDE_CAP = 200;

// One decoding may take at most this much memory; larger pictures are refused from their header.
inline constexpr std::uint64_t DECODE_MEMORY_LIMIT = 512ULL * 1024 * 1024;

// A picture may have at most this many pixels, counting every frame of an animation, whatever
// size it is decoded at: a decoder reads every pixel's data (or every block's coefficients) even
// when it delivers an eighth of each side, and the costliest (a 16-bit interlaced PNG) takes
// about a second for this many. Weapon pictures have a few hundred pixels a side.
inline constexpr std::uint64_t DECODE_PIXEL_LIMIT = 3072ULL * 3072;

// An animated WebP's canvas may have at most this many pixels, counting every frame. libvips
// composes each frame on a canvas of 4 bytes a pixel, held twice (once when the header is read,
// once for the pixels) beside libwebp's frame of up to 4: 12 bytes a pixel of the canvas against
// the PNG's 8, so each counts one and a half times (2508 × 2508 pixels in one frame).
inline constexpr std::uint64_t ANIMATION_PIXEL_LIMIT = DECODE_PIXEL_LIMIT * 2 / 3;

// A side may be at most this long (JPEG's own limit): libvips works a row at a time, so a picture
// of many short rows costs by its rows (1 × 9437184 pixels: about a minute), and a long row is
// held whole by every step. At this length a thin picture costs no more than a square one.
inline constexpr int DECODE_SIDE_LIMIT = 65535;

// The most that any decoder holds for one pixel of the whole picture: libpng decodes an
// interlaced 16-bit RGBA PNG whole, at 8 bytes a pixel, before libvips reads a row of it. Others
// hold no more: a progressive JPEG 2 bytes a coefficient, libwebp 4 bytes a pixel, gdk-pixbuf
// (BMP, ICO) 4 bytes a pixel and a packed copy; an animated WebP holds more, and has a limit of
// its own. Twice that leaves room for libvips's own buffers; with the pixel limit, it keeps one
// decoding within the memory limit.
inline constexpr std::uint64_t MOST_DECODE_BYTES_PER_PIXEL = 2ULL * 8;
static_assert(DECODE_PIXEL_LIMIT * MOST_DECODE_BYTES_PER_PIXEL <= DECODE_MEMORY_LIMIT);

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
    // An animated WebP (ANIMATION_PIXEL_LIMIT): its size is the canvas's. libvips decodes the
    // canvas at full size whenever a frame does not cover it, whatever shrink it is asked for, and
    // the header does not say which frames cover it: an animation is planned at full size.
    bool animated = false;
    int frames = 1;  // an animated WebP's; the pixel limit counts every one
};

struct DecodePlan {
    int shrink = 1;  // the picture is decoded at 1/shrink of its size; 1: at full size
    // A box average of the decoded picture by these whole factors, across and down, before
    // Lanczos3 does the rest; 1: none. Lanczos3 over a factor of tens costs gigabytes and tens of
    // seconds, and libvips refuses a factor over a few hundred.
    int hbox = 1;
    int vbox = 1;
};

// The largest factor that still leaves each side at least twice its final length (at most
// GEAR_SIDE_CAP), so that Lanczos3 does the last step as for a small picture: taken while
// decoding as far as the decoder can, and by the box average for the rest; both by the factor of
// the side that allows less, except that a side which that would leave more than 8 times its
// final length (a thin picture) is boxed by its own. A picture shrunk by less than 4 is resized
// as it is. Fails when the picture has more pixels than DECODE_PIXEL_LIMIT (an animation than
// ANIMATION_PIXEL_LIMIT), a side longer than DECODE_SIDE_LIMIT, or no pixels.
Result<DecodePlan> plan_decode(const PictureHeader& header);

}  // namespace corvanta::schedule
