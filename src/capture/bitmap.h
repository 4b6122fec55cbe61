#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/rgb_picture.h"

namespace corvanta::capture {

inline constexpr std::uint32_t BITMAP_HEADER_SIZE = 40;
inline constexpr std::uint32_t BITMAP_FILE_HEADER_SIZE = 14;

// 3 × width rounded up to a multiple of 4, as every row of a 24-bit bitmap is padded.
std::uint64_t bitmap_stride(std::uint32_t width);

// The picture as a Windows device-independent bitmap (CF_DIB): a 40-byte BITMAPINFOHEADER for
// 24-bit uncompressed RGB with a positive height, then the rows bottom-up, each pixel as B, G, R
// and each row padded with zeros to the stride. Built in one buffer of its final size.
std::vector<std::uint8_t> device_independent_bitmap(const RgbPicture& picture);

// A .bmp file of such a bitmap: the 14-byte BITMAPFILEHEADER ("BM", file size, pixel offset)
// in front of the unchanged bitmap.
std::vector<std::uint8_t> bitmap_file(std::span<const std::uint8_t> dib);

}  // namespace corvanta::capture
