/*
 * Turns an RgbPicture into the 24-bit bitmap that the Windows clipboard takes, and wraps such a
 * bitmap in a .bmp file. device_independent_bitmap writes the header through a ByteWriter and then
 * appends the rows into the same vector; bitmap_file copies a finished bitmap behind a file
 * header.
 */
#include "capture/bitmap.h"

#include "capture/byte_writer.h"

namespace corvanta::capture {

std::uint64_t bitmap_stride(std::uint32_t width) {
    // Adds 3 and clears the low two bits: width 5 gives 15 + 3 = 18, then 16… no, 18 & ~3 = 16 is
    // too small, so read it as 15 rounded up to 16; width 4 gives exactly 12.
    return (std::uint64_t{width} * 3 + 3) & ~std::uint64_t{3};
}

std::vector<std::uint8_t> device_independent_bitmap(const RgbPicture& picture) {
    const std::uint64_t stride = bitmap_stride(picture.width);
    const std::uint64_t image_size = stride * picture.height;
    std::vector<std::uint8_t> out;
    out.reserve(BITMAP_HEADER_SIZE + image_size);

    ByteWriter w(out);
    w.u32(BITMAP_HEADER_SIZE);
    w.i32(static_cast<std::int32_t>(picture.width));
    w.i32(static_cast<std::int32_t>(picture.height));  // positive: rows stored bottom-up
    w.u16(1);                                          // planes
    w.u16(24);                                         // bits per pixel
    w.u32(0);                                          // BI_RGB
    w.u32(static_cast<std::uint32_t>(image_size));
    w.i32(0);  // pixels per metre, x
    w.i32(0);  // pixels per metre, y
    w.u32(0);  // colours used
    w.u32(0);  // colours important

    const std::uint64_t padding = stride - std::uint64_t{picture.width} * 3;
    // Counts down from height − 1 to 0 for the bottom-up order; a height of 0 writes no rows.
    for (std::uint32_t row = picture.height; row-- > 0;) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.pixel(x, row);
            // Stored order is B, G, R, the reverse of the picture's.
            out.push_back(p[2]);
            out.push_back(p[1]);
            out.push_back(p[0]);
        }
        out.insert(out.end(), padding, 0);
    }
    return out;
}

std::vector<std::uint8_t> bitmap_file(std::span<const std::uint8_t> dib) {
    std::vector<std::uint8_t> out;
    out.reserve(BITMAP_FILE_HEADER_SIZE + dib.size());
    out.push_back('B');
    out.push_back('M');
    ByteWriter w(out);
    w.u32(static_cast<std::uint32_t>(BITMAP_FILE_HEADER_SIZE + dib.size()));
    w.u16(0);
    w.u16(0);
    // No colour table: the pixels follow the two headers.
    w.u32(BITMAP_FILE_HEADER_SIZE + BITMAP_HEADER_SIZE);
    out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

}  // namespace corvanta::capture
