#include "schedule/bmp_ico.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvanta::schedule {
namespace {

void put_le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

// A DIB header of `header_size` bytes (12: the old core header) and nothing after it.
std::string dib(std::uint32_t header_size, std::int32_t width, std::int32_t height,
                std::uint16_t bits = 32, std::uint32_t compression = 0, std::uint32_t colours = 0) {
    std::string out;
    put_le(out, header_size, 4);
    const int bytes = header_size == 12 ? 2 : 4;
    put_le(out, static_cast<std::uint32_t>(width), bytes);
    put_le(out, static_cast<std::uint32_t>(height), bytes);
    put_le(out, 1, 2);
    put_le(out, bits, 2);
    if (header_size > 12) {
        put_le(out, compression, 4);
        out.resize(32, '\0');
        put_le(out, colours, 4);
    }
    out.resize(header_size, '\0');
    return out;
}

// A bitmap file of a DIB header, then `palette` bytes and `data` bytes of zeros, the pixels
// starting after the palette.
std::string bmp(std::string dib_header, std::size_t palette = 0, std::size_t data = 0) {
    std::string out = "BM";
    out.resize(10, '\0');
    put_le(out, static_cast<std::uint32_t>(14 + dib_header.size() + palette), 4);
    return out + dib_header + std::string(palette + data, '\0');
}

// `n` bytes of pixel data.
std::string rows(std::size_t n) {
    return std::string(n, '\0');
}

std::string png_header(std::uint32_t width, std::uint32_t height) {
    std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xFF);
    return out;
}

// An icon directory over `pictures`, each a PNG or a DIB, listed as `side` × `side` (0: 256).
std::string ico(const std::vector<std::string>& pictures, int side = 32) {
    std::string out("\0\0\1\0", 4);
    put_le(out, static_cast<std::uint32_t>(pictures.size()), 2);
    std::size_t offset = 6 + 16 * pictures.size();
    for (const std::string& picture : pictures) {
        put_le(out, static_cast<std::uint32_t>(side), 1);
        put_le(out, static_cast<std::uint32_t>(side), 1);
        out += std::string(6, '\0');
        put_le(out, static_cast<std::uint32_t>(picture.size()), 4);
        put_le(out, static_cast<std::uint32_t>(offset), 4);
        offset += picture.size();
    }
    for (const std::string& picture : pictures) out += picture;
    return out;
}

TEST(ReadBmpOrIco, WhatTheFormatsOwnLoaderDecodes) {
    const std::string UNREADABLE = "the picture's size cannot be read from its header";
    const std::string NOT_PLAIN = "the icon's picture is not a PNG or a plain DIB";
    struct Case {
        std::string bytes;
        std::string want;  // "bmp W×H", "ico W×H", "png N" (the PNG's length), or the error
    };
    std::string ihdr_dib = dib(40, 32, 64);  // its planes and bit count spell "IHDR"
    ihdr_dib.replace(12, 4, "IHDR");
    std::string long_palette = dib(40, 32, 64, 8);
    long_palette.replace(32, 4, std::string("\x01\x01\0\0", 4));  // 257 colours
    const Case cases[] = {
        {bmp(dib(40, 400, 300), 0, 400 * 300 * 4), "bmp 400×300"},
        {bmp(dib(124, 400, -300), 0, 400 * 300 * 4), "bmp 400×300"},  // stored top-down
        {bmp(dib(12, 100, 100), 0, 100 * 100 * 4), "bmp 100×100"},
        {bmp(dib(40, 6500, 6500, 8, 1), 256 * 4, 2), "bmp 6500×6500"},
        // What follows the picture is never read: a second bitmap, DICOM's magic.
        {bmp(dib(40, 16, 16), 0, 16 * 16 * 4) + bmp(dib(40, 6000, 6000)), "bmp 16×16"},
        {bmp(dib(40, 400, 300)).substr(0, 20), UNREADABLE},
        {bmp(dib(20, 400, 300)), UNREADABLE},
        {bmp(dib(40, 0, 300)), UNREADABLE},
        // An icon's first picture only; a DIB holds its mask too, at twice the picture's height.
        {ico({dib(40, 32, 64) + rows(32 * 32 * 4)}), "ico 32×32"},
        {ico({dib(40, 32, -64) + rows(32 * 32 * 4)}), "ico 32×32"},
        {ico({dib(40, 256, 512) + rows(256 * 256 * 4)}, 0), "ico 256×256"},
        {ico({png_header(256, 256), dib(40, 32, 64)}, 0), "png 24"},
        {ico({png_header(7000, 7000)}, 0), "png 24"},
        // A DIB that the directory lists at another size, or that gdk-pixbuf would pass over or
        // read otherwise.
        {ico({dib(40, 32, 64)}, 16), "the icon's picture is not of the size its directory gives"},
        {ico({ihdr_dib + png_header(8000, 8000).substr(16)}), NOT_PLAIN},
        {ico({dib(40, 32, 64, 32, 3)}), NOT_PLAIN},
        {ico({dib(108, 32, 64)}), NOT_PLAIN},
        {ico({long_palette + std::string(2000, '\0')}), UNREADABLE},
        {ico({}), UNREADABLE},
        {ico({dib(40, 32, 64)}).substr(0, 30), UNREADABLE},
        {ico({"junk that is no picture header"}), NOT_PLAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - &cases[0]));
        auto read = read_bmp_or_ico(c.bytes);
        std::string got;
        if (!read)
            got = read.error().text();
        else if (!read->png.empty())
            got = "png " + std::to_string(read->png.size());
        else
            got = std::string(read->loader) + " " + std::to_string(read->width) + "×" +
                  std::to_string(read->height);
        EXPECT_EQ(got, c.want);
    }
}

TEST(ReadBmpOrIco, RefusesPixelDataShorterThanTheHeaderGivesAndOversizePalettes) {
    const std::string SHORT = "the picture's data end before its last row";
    const std::string PALETTE = "the bitmap's palette is larger than its depth allows";
    const std::string UNREADABLE = "the picture's size cannot be read from its header";
    // A 16-bit bitmap whose masks follow its 40-byte header, the rows following them at once
    // whatever its pixel offset says.
    const std::string bitfields = bmp(dib(40, 2, 2, 16, 3), 0, 12);
    struct Case {
        std::string bytes;
        std::string want;  // "ok", or the error
    };
    const Case cases[] = {
        // Rows of 3 × 24 bits padded to 12 bytes; 33 × 1 bit to 8 (and 2 colours).
        {bmp(dib(40, 3, 2, 24), 0, 24), "ok"},
        {bmp(dib(40, 3, 2, 24), 0, 23), SHORT},
        {bmp(dib(40, 33, 1, 1), 2 * 4, 8), "ok"},
        {bmp(dib(40, 33, 1, 1), 2 * 4, 7), SHORT},
        {bmp(dib(12, 3, 2, 8), 256 * 3, 8), "ok"},  // the core header's palette: 3 bytes a colour
        {bmp(dib(12, 3, 2, 8), 256 * 3, 7), SHORT},
        {bitfields + rows(2 * 4), "ok"},
        {bitfields + rows(2 * 4 - 1), SHORT},
        // A header alone, which gdk-pixbuf would decode whole as a blank picture.
        {bmp(dib(40, 3072, 3072, 32)), SHORT},
        {bmp(dib(40, 3072, -3072, 32), 0, 3072 * 3071 * 4), SHORT},
        // A run-length coded bitmap is not sized: one code may end it at its first row.
        {bmp(dib(40, 3072, 3072, 8, 1), 256 * 4, 2), "ok"},
        {bmp(dib(40, 16, 16, 4, 2), 16 * 4, 2), "ok"},
        // The palette: at most what the depth indexes, and before the pixels.
        {bmp(dib(40, 4, 1, 8, 0, 256), 256 * 4, 4), "ok"},
        {bmp(dib(40, 4, 1, 8, 0, 257), 257 * 4, 4), PALETTE},
        {bmp(dib(40, 4, 1, 8, 0, 0xFFFFFFFF), 0, 4), PALETTE},
        {bmp(dib(40, 8, 1, 4, 0, 17), 17 * 4, 4), PALETTE},
        {bmp(dib(40, 8, 1, 4, 0, 16), 15 * 4, 4 + 4), UNREADABLE},
        {bmp(dib(40, 1, 1, 24, 0, 0xFFFFFFFF), 0, 4), "ok"},  // no palette is read at 24 bits
        // An icon's DIB holds its rows and, below 32 bits, the mask after them: 1 bit a pixel.
        {ico({dib(40, 32, 64, 32) + rows(32 * 32 * 4)}), "ok"},
        {ico({dib(40, 32, 64, 32) + rows(32 * 32 * 4 - 1)}), SHORT},
        {ico({dib(40, 32, 64, 24) + rows(32 * 32 * 3 + 32 * 4)}), "ok"},
        {ico({dib(40, 32, 64, 24) + rows(32 * 32 * 3)}), SHORT},
        {ico({dib(40, 16, 32, 8) + rows(256 * 4 + 16 * 16 + 16 * 4)}, 16), "ok"},
        {ico({dib(40, 16, 32, 8) + rows(256 * 4 + 16 * 16 + 16 * 4 - 1)}, 16), SHORT},
        {ico({dib(40, 16, 32, 8, 0, 2) + rows(2 * 4 + 16 * 16 + 16 * 4)}, 16), "ok"},
        {ico({dib(40, 16, 32)}, 16), SHORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - &cases[0]));
        auto read = read_bmp_or_ico(c.bytes);
        EXPECT_EQ(read ? "ok" : read.error().text(), c.want);
    }
}

}  // namespace
}  // namespace corvanta::schedule
