#pragma once

// How a gear picture is decoded: at what size, and whether its decoding stays within
// vips::DECODE_MEMORY_LIMIT, judged from its header before any pixel is decoded.

#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace corvanta::schedule {

// The decoders whose memory differs from the picture's own size.
enum class Decoder {
    Jpeg,    // shrinks by 2, 4 or 8 while decoding; keeps the whole picture's coefficients for a
             // picture of several scans (progressive)
    Webp,    // shrinks to any size while decoding; keeps the whole picture at 4 bytes a pixel
             // (lossless, animated or with alpha) whatever the size it delivers
    Magick,  // ImageMagick (BMP, ICO): decodes at full size into its own pixel cache, 16 bits a
             // channel with alpha, and hands libvips a copy of that
    Other,   // decodes at full size only
};

struct PictureHeader {
    Decoder decoder = Decoder::Other;
    int width = 0;
    int height = 0;
    int bands = 0;
    int sample_bytes = 1;        // of one band
    bool several_scans = false;  // a JPEG whose scans the decoder must keep all of
};

struct DecodePlan {
    int shrink = 1;  // the picture is decoded at 1/shrink of its size; 1: at full size
    // For a picture decoded at full size: a box average by this whole factor before Lanczos3
    // does the rest, as a shrinking decoder would; 1: none. Lanczos3 over a factor of tens costs
    // gigabytes and tens of seconds.
    int box = 1;
    std::uint64_t memory = 0;  // bytes the decoder and the decoded picture take at most
};

// The largest factor that still leaves every side at least twice its final length (at most
// GEAR_SIDE_CAP), taken while decoding or by the box average, so that Lanczos3 does the last
// step as for a small picture; a picture shrunk by less than 4 is decoded and resized as before.
// Fails when the decoding would take more than the limit.
Result<DecodePlan> plan_decode(const PictureHeader& header);

// libvips's loader for BMP and ICO (ImageMagick) decodes the whole file even to read its header,
// so these files are judged from their own headers first: the one picture of a BMP, or every
// picture of an ICO, which are all decoded and held at once. Fails when those headers cannot be
// read, or when the pictures together would take more than the limit.
Status check_bmp_or_ico(std::string_view bytes);

}  // namespace corvanta::schedule
