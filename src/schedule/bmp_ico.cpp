#include "schedule/bmp_ico.h"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <vector>

namespace corvanta::schedule {

namespace {

const std::string UNREADABLE = "the picture's size cannot be read from its header";
const std::string SHORT_DATA = "the picture's data end before its last row";

std::uint32_t little_endian(std::string_view b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// A side of a DIB header: signed, a negative height being a picture stored top-down.
Result<int> side(std::string_view b, std::size_t at, int bytes) {
    const std::uint32_t raw = little_endian(b, at, bytes);
    const std::int64_t v = bytes == 4 ? std::int64_t(static_cast<std::int32_t>(raw)) : raw;
    const std::int64_t length = std::abs(v);
    if (length == 0 || length > std::numeric_limits<int>::max()) return fail(UNREADABLE);
    return static_cast<int>(length);
}

bool one_of(std::uint32_t v, std::initializer_list<std::uint32_t> values) {
    return std::ranges::find(values, v) != values.end();
}

// The bytes of one row of pixels, padded to 4 bytes as in every uncompressed DIB.
std::uint64_t row_bytes(int width, std::uint32_t bits) {
    return (std::uint64_t(width) * bits + 31) / 32 * 4;
}

// Whether `rows` rows of `row` bytes fit in `available` bytes.
bool rows_fit(std::uint64_t available, std::uint64_t row, int rows) {
    return row == 0 || available / row >= std::uint64_t(rows);
}

// A bitmap file: its one picture, as gdk-pixbuf reads its DIB header (the OS/2 core header of
// 12 bytes, or one of the later sizes that it takes), refused when its palette or its rows do
// not fit in the file: gdk-pixbuf ends without an error where the data end and shows the rest
// blank, and reserves a palette of the size the header gives. The rows of a run-length coded
// bitmap cannot be sized from its header (one code ends the picture at any row, leaving the rest
// transparent): it is bounded by the pixel limit alone.
Result<BmpOrIco> read_bmp(std::string_view b) {
    if (b.size() < 14 + 12) return fail(UNREADABLE);
    const std::uint32_t header = little_endian(b, 14, 4);
    const std::uint32_t pixels_at = little_endian(b, 10, 4);
    if (!one_of(header, {12, 40, 56, 64, 108, 124}) || b.size() < 14 + header ||
        pixels_at > b.size())
        return fail(UNREADABLE);
    const bool core = header == 12;
    const int bytes = core ? 2 : 4;
    BmpOrIco out{{}, "bmp", std::string(b), TRY(side(b, 18, bytes)), 0};
    out.height = TRY(side(b, 18 + bytes, bytes));

    const std::uint32_t bits = little_endian(b, core ? 24 : 28, 2);
    const std::uint32_t compression = core ? 0 : little_endian(b, 30, 4);
    const std::uint32_t colours = core ? 0 : little_endian(b, 46, 4);
    const std::uint64_t headers_end = 14 + std::uint64_t(header);
    std::uint64_t rows_at = std::max<std::uint64_t>(pixels_at, headers_end);
    if (bits <= 8) {
        if (colours > 1U << bits)
            return fail("the bitmap's palette is larger than its depth allows");
        // gdk-pixbuf reads the palette after the headers, then skips to the pixels.
        const std::uint64_t palette =
            std::uint64_t{colours != 0 ? colours : 1U << bits} * (core ? 3 : 4);
        if (headers_end + palette > pixels_at) return fail(UNREADABLE);
    }
    constexpr std::uint32_t RLE8 = 1;
    constexpr std::uint32_t RLE4 = 2;
    constexpr std::uint32_t BITFIELDS = 3;
    if (compression == RLE8 || compression == RLE4) return out;
    // Its three masks follow a header of 40 or 64 bytes, and the rows follow them at once.
    if (compression == BITFIELDS) rows_at = headers_end + (header == 40 || header == 64 ? 12 : 0);
    if (rows_at > b.size() || !rows_fit(b.size() - rows_at, row_bytes(out.width, bits), out.height))
        return fail(SHORT_DATA);
    return out;
}

// The first picture of an icon file: a PNG, or a DIB of 40 bytes without compression, the one
// kind that gdk-pixbuf decodes (it would pass over others to a later picture), which it is
// given as an icon of that picture alone. The DIB must hold its rows and, below a depth of 32
// (which carries its own transparency), the mask of 1 bit a pixel that gives the transparency.
Result<BmpOrIco> read_ico(std::string_view b) {
    constexpr std::size_t ENTRY_AT = 6;
    constexpr std::size_t ENTRY_SIZE = 16;
    if (b.size() < ENTRY_AT + ENTRY_SIZE || little_endian(b, 4, 2) == 0) return fail(UNREADABLE);
    const std::uint32_t length = little_endian(b, ENTRY_AT + 8, 4);
    const std::uint32_t offset = little_endian(b, ENTRY_AT + 12, 4);
    if (offset > b.size() || length > b.size() - offset) return fail(UNREADABLE);
    const std::string_view picture = b.substr(offset, length);
    if (picture.starts_with("\x89PNG\r\n\x1a\n")) {
        BmpOrIco out;
        out.png = picture;
        return out;
    }

    constexpr std::uint32_t DIB_HEADER = 40;
    if (picture.size() < DIB_HEADER || little_endian(picture, 0, 4) != DIB_HEADER ||
        !one_of(little_endian(picture, 14, 2), {1, 4, 8, 16, 24, 32}) ||
        little_endian(picture, 16, 4) != 0)
        return fail("the icon's picture is not a PNG or a plain DIB");
    const std::uint32_t colours = little_endian(picture, 32, 4);
    if (colours > 256 || DIB_HEADER + 4 * colours > picture.size()) return fail(UNREADABLE);

    BmpOrIco out{{}, "ico", std::string(b.substr(0, ENTRY_AT)), TRY(side(picture, 4, 4)), 0};
    // The DIB's height counts the transparency mask below the picture. gdk-pixbuf takes only a
    // DIB of the size that the directory gives (one byte a side, 0 for 256).
    out.height = TRY(side(picture, 8, 4)) / 2;

    const auto listed = [&](std::size_t at) {
        const int byte = static_cast<unsigned char>(b[ENTRY_AT + at]);
        return byte == 0 ? 256 : byte;
    };
    if (out.width != listed(0) || out.height != listed(1))
        return fail("the icon's picture is not of the size its directory gives");
    // Without a count, a palette of every colour of the depth, as gdk-pixbuf reads it.
    const std::uint32_t bits = little_endian(picture, 14, 2);
    const std::uint64_t palette = 4 * std::uint64_t{colours != 0 ? colours
                                                    : bits <= 8  ? 1U << bits
                                                                 : 0};
    const std::uint64_t mask = bits == 32 ? 0 : row_bytes(out.width, 1);
    if (DIB_HEADER + palette + (row_bytes(out.width, bits) + mask) * std::uint64_t(out.height) >
        picture.size())
        return fail(SHORT_DATA);
    out.bytes[4] = 1;
    out.bytes[5] = 0;
    std::string entry(b.substr(ENTRY_AT, ENTRY_SIZE));
    const std::uint32_t at = ENTRY_AT + ENTRY_SIZE;
    for (int i = 0; i < 4; ++i) entry[12 + i] = static_cast<char>(at >> (8 * i) & 0xFF);
    out.bytes += entry;
    out.bytes += picture;
    return out;
}

struct LoaderUnref {
    void operator()(GdkPixbufLoader* loader) const { g_object_unref(loader); }
};

std::string loader_failure(const char* loader, GError* error) {
    std::string text =
        fmt::format("gdk-pixbuf {} loader: {}", loader, error ? error->message : "no picture");
    if (error) g_error_free(error);
    return text;
}

}  // namespace

Result<BmpOrIco> read_bmp_or_ico(std::string_view bytes) {
    return bytes.starts_with("BM") ? read_bmp(bytes) : read_ico(bytes);
}

Result<DecodedPixels> decode_bmp_or_ico(const BmpOrIco& picture) {
    GError* error = nullptr;
    std::unique_ptr<GdkPixbufLoader, LoaderUnref> loader(
        gdk_pixbuf_loader_new_with_type(picture.loader, &error));
    if (!loader) return fail(loader_failure(picture.loader, error));
    const auto* data = reinterpret_cast<const guchar*>(picture.bytes.data());
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), data, picture.bytes.size(), &error) != FALSE;
    // A loader is closed even after a failed write; the write's error is the one told.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr) != FALSE;
    if (!written || !closed) return fail(loader_failure(picture.loader, error));
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return fail(loader_failure(picture.loader, nullptr));

    DecodedPixels out;
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    out.bands = gdk_pixbuf_get_n_channels(pixbuf);
    if (out.width != picture.width || out.height != picture.height ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (out.bands != 3 && out.bands != 4))
        return fail(
            fmt::format("gdk-pixbuf {} loader: a picture of another size or kind than "
                        "its header says",
                        picture.loader));
    const auto row = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.bands);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    out.size = row * static_cast<std::size_t>(out.height);
    if (stride == row) {
        g_object_ref(pixbuf);
        out.owner = std::shared_ptr<const void>(
            pixbuf, [](const void* p) { g_object_unref(const_cast<void*>(p)); });
        out.data = pixels;
        return out;
    }
    // Rows padded to 4 bytes (3 bands): libvips takes packed rows.
    auto packed = std::make_shared<std::vector<guint8>>(out.size);
    for (std::size_t y = 0; y < static_cast<std::size_t>(out.height); ++y)
        std::copy_n(pixels + y * stride, row, packed->data() + y * row);
    out.data = packed->data();
    out.owner = std::move(packed);
    return out;
}

}  // namespace corvanta::schedule
