#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvanta {

// 8-bit RGB pixels, three bytes per pixel, rows top to bottom without padding.
struct RgbPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 3 bytes

    std::size_t row_bytes() const { return std::size_t{width} * 3; }
    const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
        return pixels.data() + std::size_t{y} * row_bytes() + std::size_t{x} * 3;
    }
};

}  // namespace corvanta
