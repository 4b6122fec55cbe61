#include "schedule/gear_image.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <vips/vips.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
// After <cstdio>: jpeglib.h uses FILE without including it.
#include <jpeglib.h>

#include "core/base64.h"
#include "picture_size.h"
#include "schedule/gear_identification.h"
#include "schedule/gear_picture.h"
#include "shell/write_log.h"
#include "support/fake_shell.h"
#include "support/test_server.h"

namespace corvanta::schedule {
namespace {

using corvanta::testing::FakeApplication;
using corvanta::testing::picture_size;
using corvanta::testing::ScopedEnv;
using corvanta::testing::TempDir;
using corvanta::testing::TestCertificate;
using corvanta::testing::TestServer;
using json::Value;

constexpr std::string_view DATA_PREFIX = "data:image/webp;base64,";

// A picture of `width` × `height` with a colour gradient and a transparent corner, encoded by
// libvips as `format` ("png", "jpg", "progressive jpg", "webp", or an ImageMagick format such as
// "bmp" or "ico").
std::string make_picture(int width, int height, std::string_view format) {
    static const bool started = VIPS_INIT("corvanta-test") == 0;
    EXPECT_TRUE(started);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<unsigned char>(x * 255 / width);
            p[1] = static_cast<unsigned char>(y * 255 / height);
            p[2] = 128;
            p[3] = x < width / 4 && y < height / 4 ? 0 : 255;
        }
    VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height,
                                                       4, VIPS_FORMAT_UCHAR);
    image->Type = VIPS_INTERPRETATION_sRGB;
    void* buffer = nullptr;
    std::size_t length = 0;
    int rc;
    if (format == "png")
        rc = vips_pngsave_buffer(image, &buffer, &length, nullptr);
    else if (format == "jpg")
        rc = vips_jpegsave_buffer(image, &buffer, &length, nullptr);
    else if (format == "progressive jpg")
        rc = vips_jpegsave_buffer(image, &buffer, &length, "interlace", TRUE, nullptr);
    else if (format == "webp")
        rc = vips_webpsave_buffer(image, &buffer, &length, nullptr);
    else
        rc = vips_magicksave_buffer(image, &buffer, &length, "format", std::string(format).c_str(),
                                    nullptr);
    VIPS_UNREF(image);
    EXPECT_EQ(rc, 0) << vips_error_buffer();
    std::string out(static_cast<const char*>(buffer), length);
    VIPS_FREE(buffer);
    return out;
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type) + std::string(data);
    out += body;
    put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
}

// A real 1-bit PNG of width × height black pixels.
std::string black_png(std::uint32_t width, std::uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put_u32(ihdr, width);
    put_u32(ihdr, height);
    ihdr += std::string("\x01\x00\x00\x00\x00", 5);  // bit depth 1, greyscale
    put_chunk(png, "IHDR", ihdr);

    z_stream z{};
    deflateInit(&z, 9);
    const std::string row(1 + (width + 7) / 8, '\0');  // filter byte and the pixels
    std::string compressed;
    std::vector<unsigned char> buffer(1 << 16);
    for (std::uint32_t y = 0; y < height; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            compressed.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    put_chunk(png, "IDAT", compressed);
    put_chunk(png, "IEND", "");
    return png;
}

// side × side pixels: a few hundred KiB that would decode to gigabytes.
std::string decompression_bomb(std::uint32_t side) {
    return black_png(side, side);
}

// Pads a PNG with a private ancillary chunk to exactly `size` bytes.
std::string padded_png(std::string png, std::size_t size) {
    const std::string iend = png.substr(png.size() - 12);
    png.resize(png.size() - 12);
    put_chunk(png, "prVt", std::string(size - png.size() - 12 - 12, 'p'));
    return png + iend;
}

std::string webp_of(const Result<std::string>& answer) {
    EXPECT_TRUE(answer) << answer.error().text();
    if (!answer) return {};
    EXPECT_TRUE(answer->starts_with(DATA_PREFIX));
    auto bytes = base64_decode_strict(std::string_view(*answer).substr(DATA_PREFIX.size()));
    EXPECT_TRUE(bytes);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::string hex_id(int n) {
    return fmt::format("{:064x}", n);
}

TEST(GearImageUrl, RefusedBeforeAnyRequest) {
    TempDir dir;
    FakeApplication app(dir.path());
    const std::string id = hex_id(7);
    const std::pair<std::string, std::string_view> cases[] = {
        {"http://api.lp1.av5ja.srv.nintendo.net/x/" + id + "_0.png", "取得できない画像URLです"},
        {"https://API.LP1.AV5JA.SRV.NINTENDO.NET/x/" + id + "_0.png", "取得できない画像URLです"},
        {"https://api.lp1.av5ja.srv.nintendo.net:443/x/" + id + "_0.png",
         "取得できない画像URLです"},
        {"https://splatoon3.ink.example/x/" + id + "_0.png", "取得できない画像URLです"},
        {"https://example.invalid/https://splatoon3.ink/" + id, "取得できない画像URLです"},
        {"https://splatoon3.ink", "取得できない画像URLです"},
        {"", "取得できない画像URLです"},
        {"https://splatoon3.ink/assets/weapon.png", "画像名を読み取れません"},
        {"https://splatoon3.ink/assets/" + id + "/", "画像名を読み取れません"},
        {"https://api.lp1.av5ja.srv.nintendo.net/x/" + id.substr(1) + "_0.png",
         "画像名を読み取れません"},
        {"https://api.lp1.av5ja.srv.nintendo.net/x/" + id + "#frag", "画像名を読み取れません"},
    };
    for (const auto& [url, text] : cases) {
        auto r = gear_image(app, url);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().text(), text) << url;
    }
    EXPECT_FALSE(std::filesystem::exists(*app.local_data_dir()));
}

// The fourcc of every chunk of a RIFF/WEBP file, in order; empty when the container is broken.
std::vector<std::string> webp_chunks(std::string_view b) {
    auto u32 = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 3])) << 24;
    };
    std::vector<std::string> chunks;
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP" ||
        u32(4) + 8ull != b.size())
        return {};
    for (std::size_t at = 12; at < b.size();) {
        if (at + 8 > b.size()) return {};
        const std::uint64_t size = u32(at + 4);
        chunks.emplace_back(b.substr(at, 4));
        at += 8 + size + (size & 1);
        if (at > b.size()) return {};
    }
    return chunks;
}

// The alpha of pixel (x, y) of an encoded picture, decoded by libvips.
int alpha_at(std::string_view picture, int x, int y) {
    VipsImage* image = vips_image_new_from_buffer(picture.data(), picture.size(), "", nullptr);
    EXPECT_TRUE(image) << vips_error_buffer();
    if (!image) return -1;
    double* values = nullptr;
    int n = 0;
    const int rc = vips_getpoint(image, &values, &n, x, y, nullptr);
    // Three bands: the file says that no pixel is transparent.
    const int alpha = rc != 0 ? -1 : n == 4 ? static_cast<int>(values[3]) : n == 3 ? 255 : -1;
    g_free(values);
    VIPS_UNREF(image);
    return alpha;
}

TEST(ShrinkGearImage, SizesAndFormats) {
    struct Case {
        int width, height;
        std::string_view format;
        int want_width, want_height;
    };
    const Case cases[] = {
        {256, 256, "png", 200, 200},
        {300, 100, "png", 200, 100},
        {100, 100, "png", 100, 100},
        {150, 300, "png", 150, 200},
        {400, 300, "jpg", 200, 200},
        {201, 7, "webp", 200, 7},
        {333, 777, "png", 200, 200},
        {400, 300, "bmp", 200, 200},
        {64, 48, "ico", 64, 48},
        // Large enough to be shrunk while decoding.
        {1000, 900, "jpg", 200, 200},
        {1600, 1200, "webp", 200, 200},
        {450, 2000, "webp", 200, 200},
    };
    for (const auto& c : cases) {
        const std::string input = make_picture(c.width, c.height, c.format);
        auto webp = shrink_gear_image(input);
        ASSERT_TRUE(webp) << c.format << " " << webp.error().text();
        EXPECT_TRUE(is_cached_webp(*webp));
        // The picture alone: one lossless VP8L chunk, no VP8X header, EXIF, XMP or ICC profile.
        EXPECT_EQ(webp_chunks(*webp), std::vector<std::string>{"VP8L"}) << c.format;
        // The transparent corner stays transparent without the extended header's alpha flag.
        EXPECT_EQ(alpha_at(*webp, 0, 0), c.format == "jpg" ? 255 : 0) << c.format;
        EXPECT_EQ(alpha_at(*webp, c.want_width - 1, c.want_height - 1), 255) << c.format;
        auto size = picture_size(*webp);
        ASSERT_TRUE(size) << size.error().text();
        EXPECT_EQ(*size, std::pair(c.want_width, c.want_height))
            << c.width << "x" << c.height << " " << c.format;
    }
}

// What a failed decoding of `bytes` says: its step, then libvips's own words.
std::string codec_text(std::string_view bytes) {
    vips_error_clear();
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    EXPECT_FALSE(image);
    VIPS_UNREF(image);
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return "load: " + text;
}

TEST(ShrinkGearImage, RefusesWhatIsNoPictureOrTooBig) {
    // Bytes that are no picture at all fail with the codec's own text.
    for (std::string_view bytes :
         {std::string_view("<!DOCTYPE html><html><body>Not here</body></html>"),
          std::string_view("{\"error\":\"not found\"}"), std::string_view("")}) {
        auto r = shrink_gear_image(bytes);
        ASSERT_FALSE(r) << bytes;
        EXPECT_EQ(r.error().text(), codec_text(bytes)) << bytes;
        EXPECT_NE(r.error().text().find("VipsForeignLoad"), std::string::npos) << r.error().text();
    }
    // A picture of a format that the cache does not take is refused before any decoding.
    auto gif = shrink_gear_image(std::string_view("GIF89a\x01\x00\x01\x00"));
    ASSERT_FALSE(gif);
    EXPECT_NE(gif.error().text().find("not a PNG, JPEG, WebP, BMP or ICO picture"),
              std::string::npos)
        << gif.error().text();
    // A PNG or a JPEG cut off in its pixel data.
    for (std::string_view format : {"png", "jpg"}) {
        const std::string picture = make_picture(300, 300, format);
        auto cut = shrink_gear_image(std::string_view(picture).substr(0, picture.size() / 2));
        EXPECT_FALSE(cut) << format;
    }
    // A JPEG whose data end, at their end marker, before the rows its header gives: libjpeg only
    // warns, and would decode the missing rows as grey.
    std::string tall = make_picture(300, 300, "jpg");
    const std::size_t frame = tall.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    tall[frame + 5] = static_cast<char>(600 >> 8);
    tall[frame + 6] = static_cast<char>(600 & 0xFF);
    auto short_data = shrink_gear_image(tall);
    ASSERT_FALSE(short_data);
    EXPECT_NE(short_data.error().text().find("premature end of data segment"), std::string::npos)
        << short_data.error().text();

    const std::string bomb = decompression_bomb(30000);
    ASSERT_LT(bomb.size(), PICTURE_LIMIT);
    auto refused = shrink_gear_image(bomb);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("30000"), std::string::npos) << refused.error().text();
}

// A progressive JPEG of a colour gradient, cut to the first `scans` of a valid progression in
// which each scan after the DC one carries one bit of one coefficient of one component (2,080
// scans in all), as libjpeg's encoder writes it from that scan script.
std::string one_bit_scans_jpeg(int width, int height, int scans) {
    std::vector<jpeg_scan_info> script{{3, {0, 1, 2, 0}, 0, 0, 0, 0}};
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k) {
            // libjpeg's encoder takes up to 10 bits of precision in a scan, its decoder 13.
            script.push_back({1, {c}, k, k, 0, 10});
            for (int bit = 10; bit > 0; --bit) script.push_back({1, {c}, k, k, bit, bit - 1});
        }
    EXPECT_LE(static_cast<std::size_t>(scans), script.size());
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    cinfo.scan_info = script.data();
    cinfo.num_scans = scans;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; ++x) {
            row[x * 3] = static_cast<JSAMPLE>(x * 255 / width);
            row[x * 3 + 1] = static_cast<JSAMPLE>(cinfo.next_scanline * 255 / cinfo.image_height);
            row[x * 3 + 2] = 128;
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buffer), length);
    std::free(buffer);
    return out;
}

// `jpeg` with `bytes` inserted before its first marker of code `code`.
std::string with_bytes_before(std::string jpeg, char code, std::string_view bytes) {
    const std::size_t at = jpeg.find(std::string{'\xFF', code});
    EXPECT_NE(at, std::string::npos);
    return jpeg.insert(at, bytes);
}

// `jpeg` whose frame header gives `height` rows.
std::string with_height(std::string jpeg, int height) {
    const std::size_t frame = jpeg.find("\xFF\xC0");
    EXPECT_NE(frame, std::string::npos);
    jpeg[frame + 5] = static_cast<char>(height >> 8);
    jpeg[frame + 6] = static_cast<char>(height & 0xFF);
    return jpeg;
}

TEST(ShrinkGearImage, AJpegIsJudgedByItsScansAndDecodedOnlyWhole) {
    const std::string baseline = make_picture(400, 300, "jpg");
    auto shrunk_baseline = shrink_gear_image(baseline);
    ASSERT_TRUE(shrunk_baseline) << shrunk_baseline.error().text();
    struct Case {
        std::string name;
        std::string bytes;
        std::string refusal;  // empty: shrunk to 200 × 200
    };
    const Case cases[] = {
        {"baseline", baseline, ""},
        {"progressive", make_picture(400, 300, "progressive jpg"), ""},
        // More scans than encoders write cost time for every block of each, however little
        // they carry; they are refused from their markers, before any decoding.
        {"100 scans", one_bit_scans_jpeg(400, 300, 100), ""},
        {"101 scans", one_bit_scans_jpeg(400, 300, 101),
         "JPEG of 101 scans exceeds the decoding scan limit of 100"},
        {"a scan for each bit", one_bit_scans_jpeg(400, 300, 2080),
         "JPEG of 2080 scans exceeds the decoding scan limit of 100"},
        // libjpeg skips stray bytes between segments (with a warning) and decodes the rest whole.
        {"stray bytes before a marker", with_bytes_before(baseline, '\xC4', "\x12\x34"), ""},
        // Data that end before the rows the header gives stay refused with stray bytes too.
        {"stray bytes, and data that end early",
         with_bytes_before(with_height(baseline, 600), '\xC4', "\x12\x34"),
         "premature end of data segment"},
        {"data cut short", baseline.substr(0, baseline.size() / 2), "Premature end of input file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.bytes.size(), PICTURE_LIMIT);
        auto shrunk = shrink_gear_image(c.bytes);
        if (c.refusal.empty() && !shrunk)
            ADD_FAILURE() << "refused: " << shrunk.error().text();
        else if (c.refusal.empty())
            EXPECT_EQ(picture_size(*shrunk), (std::pair(200, 200)));
        else if (shrunk)
            ADD_FAILURE() << "accepted";
        else
            EXPECT_NE(shrunk.error().text().find(c.refusal), std::string::npos)
                << shrunk.error().text();
    }
    // The stray bytes change nothing of the picture.
    auto stray = shrink_gear_image(with_bytes_before(baseline, '\xC4', "\x12\x34"));
    ASSERT_TRUE(stray) << stray.error().text();
    EXPECT_EQ(*stray, *shrunk_baseline);
}

// side × side pixels of one colour, as a lossless WebP (a few KB) or a progressive JPEG (under
// 1 MB at 11500 × 11500).
std::string hostile_picture(std::string_view format, int side) {
    EXPECT_EQ(VIPS_INIT("corvanta-test"), 0);
    VipsImage* black = nullptr;
    VipsImage* image = nullptr;
    EXPECT_EQ(vips_black(&black, side, side, "bands", 3, nullptr), 0);
    EXPECT_EQ(vips_cast_uchar(black, &image, nullptr), 0);
    image->Type = VIPS_INTERPRETATION_sRGB;
    void* buffer = nullptr;
    std::size_t length = 0;
    const int rc = format == "webp"
                       ? vips_webpsave_buffer(image, &buffer, &length, "lossless", TRUE, nullptr)
                       : vips_jpegsave_buffer(image, &buffer, &length, "interlace", TRUE, nullptr);
    EXPECT_EQ(rc, 0) << vips_error_buffer();
    VIPS_UNREF(image);
    VIPS_UNREF(black);
    std::string out(static_cast<const char*>(buffer), length);
    VIPS_FREE(buffer);
    return out;
}

void put_le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

std::string riff_chunk(std::string_view kind, const std::string& data) {
    std::string out(kind);
    put_le(out, static_cast<std::uint32_t>(data.size()), 4);
    return out + data + (data.size() % 2 ? std::string(1, '\0') : "");
}

// An animated WebP with a side × side canvas and `frames` frames of 16 × 16 transparent pixels
// (a lossless picture whose every prefix code has one symbol: 8 bytes), as an encoder would not
// write it: it merges equal frames.
std::string animated_webp(int side, int frames) {
    std::string vp8l = "\x2f";
    put_le(vp8l, 15 | 15 << 14 | 1 << 28, 4);  // 16 × 16, alpha, version 0
    // No transform, no colour cache, no meta codes, then five simple codes of one symbol 0.
    vp8l += std::string("\x88\x88\x08", 3);
    std::string frame(6, '\0');  // at 0, 0
    put_le(frame, 15, 3);
    put_le(frame, 15, 3);
    put_le(frame, 100, 3);  // milliseconds
    frame += '\0';
    frame += riff_chunk("VP8L", vp8l);
    std::string canvas("\x12\0\0\0", 4);  // alpha, animation
    put_le(canvas, static_cast<std::uint32_t>(side - 1), 3);
    put_le(canvas, static_cast<std::uint32_t>(side - 1), 3);
    std::string body =
        "WEBP" + riff_chunk("VP8X", canvas) + riff_chunk("ANIM", std::string(6, '\0'));
    for (int i = 0; i < frames; ++i) body += riff_chunk("ANMF", frame);
    std::string out = "RIFF";
    put_le(out, static_cast<std::uint32_t>(body.size()), 4);
    return out + body;
}

TEST(ShrinkGearImage, AHostilePictureIsDecodedSmallOrRefusedFromItsHeader) {
    // The WebP is decoded at a fraction of its size (the benchmark shrink_picture shows the
    // memory and time).
    const std::string webp = hostile_picture("webp", 3072);
    ASSERT_LT(webp.size(), 8u * 1024);
    auto shrunk = shrink_gear_image(webp);
    ASSERT_TRUE(shrunk) << shrunk.error().text();
    EXPECT_EQ(picture_size(*shrunk), (std::pair(200, 200)));
    EXPECT_EQ(alpha_at(*shrunk, 100, 100), 255);

    // Every pixel is decoded, or every coefficient read, whatever size is delivered; an
    // animation's every frame is composed on the whole canvas.
    const std::pair<std::string, std::string> refused[] = {
        {hostile_picture("webp", 11500),
         "picture of 11500 × 11500 pixels exceeds the decoding pixel limit"},
        {hostile_picture("jpeg", 11500),
         "picture of 11500 × 11500 pixels exceeds the decoding pixel limit"},
        {animated_webp(11500, 5000),
         "picture of 11500 × 11500 pixels in 5000 frames exceeds the decoding pixel limit"},
        {animated_webp(1536, 5),
         "picture of 1536 × 1536 pixels in 5 frames exceeds the decoding pixel limit"},
    };
    for (const auto& [bytes, text] : refused) {
        ASSERT_LT(bytes.size(), PICTURE_LIMIT);
        auto r = shrink_gear_image(bytes);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().text(), text);
    }
}

// A DIB header of 40 bytes; `compression` 1 is 8-bit run-length.
std::string dib(int width, int height, int bits, std::uint32_t compression = 0) {
    std::string out;
    for (std::uint32_t v :
         {40U, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})
        put_le(out, v, 4);
    put_le(out, 1, 2);
    put_le(out, static_cast<std::uint32_t>(bits), 2);
    put_le(out, compression, 4);
    out.resize(40, '\0');
    return out;
}

std::string bmp_file(const std::string& info, const std::string& palette,
                     const std::string& pixels) {
    const auto offset = static_cast<std::uint32_t>(14 + info.size() + palette.size());
    std::string out = "BM";
    put_le(out, offset + static_cast<std::uint32_t>(pixels.size()), 4);
    put_le(out, 0, 4);
    put_le(out, offset, 4);
    return out + info + palette + pixels;
}

// An 8-bit run-length BMP of side × side pixels of colour 0: a few bytes a row.
std::string rle8_bmp(int side) {
    std::string pixels;
    for (int y = 0; y < side; ++y) {
        for (int left = side; left > 0; left -= 255) {
            pixels += static_cast<char>(std::min(left, 255));
            pixels += '\0';
        }
        pixels += y + 1 == side ? std::string("\0\1", 2) : std::string("\0\0", 2);
    }
    return bmp_file(dib(side, side, 8, 1), std::string(256 * 4, '\0'), pixels);
}

// An icon of one picture, listed as side × side.
std::string ico(const std::string& picture, int side) {
    std::string out("\0\0\1\0\1\0", 6);
    put_le(out, static_cast<std::uint32_t>(side & 0xFF), 1);
    put_le(out, static_cast<std::uint32_t>(side & 0xFF), 1);
    out += std::string(6, '\0');
    put_le(out, static_cast<std::uint32_t>(picture.size()), 4);
    put_le(out, 22, 4);
    return out + picture;
}

struct ShapeCase {
    std::string name;
    std::string bytes;
    std::pair<int, int> want;  // the cached size; {0, 0}: refused with `text`
    std::string text;
};

void expect_shrunk_or_refused(std::span<const ShapeCase> cases) {
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.bytes.size(), PICTURE_LIMIT);
        auto shrunk = shrink_gear_image(c.bytes);
        if (c.want.first == 0) {
            ASSERT_FALSE(shrunk);
            EXPECT_EQ(shrunk.error().text(), c.text);
            continue;
        }
        ASSERT_TRUE(shrunk) << shrunk.error().text();
        EXPECT_EQ(picture_size(*shrunk), c.want);
    }
}

TEST(ShrinkGearImage, BmpAndIcoReachOnlyTheirOwnDecoderAndAreJudgedByIt) {
    // 16 × 16 pixels of 32 bits, and the mask.
    const std::string icon_dib = dib(16, 32, 32) + std::string(16 * 16 * 4 + 16 * 4, '\0');
    std::string dicom_icon = ico(icon_dib, 16);
    dicom_icon.replace(128, 4, "DICM");
    // Bytes 12 to 15 of the DIB spell "IHDR", followed by the rest of an 8000 × 8000 PNG.
    std::string ihdr_dib = dib(16, 32, 32);
    ihdr_dib.replace(12, 4, "IHDR");
    const std::string big_png = decompression_bomb(8000);
    const std::string small_bmp = bmp_file(dib(16, 16, 24), "", std::string(16 * 16 * 3, '\0'));
    std::string huge_palette = dib(16, 16, 8);
    huge_palette.replace(32, 4, "\xFF\xFF\xFF\xFF");
    const std::string short_data = "the picture's data end before its last row";

    const ShapeCase cases[] = {
        // 350 KB that are 6500 × 6500 pixels, refused before gdk-pixbuf decodes them.
        {"RLE8 BMP",
         rle8_bmp(6500),
         {0, 0},
         "picture of 6500 × 6500 pixels exceeds the decoding pixel limit"},
        {"RLE8 BMP within the limit", rle8_bmp(3000), {200, 200}, ""},
        // A second bitmap after the first one's pixels is never read.
        {"BMP and BMP", small_bmp + rle8_bmp(6000), {16, 16}, ""},
        // The icon's own picture, whatever else its bytes would be taken for.
        {"ICO with DICOM's magic", dicom_icon, {16, 16}, ""},
        {"ICO whose DIB reads as a PNG",
         ico(ihdr_dib + big_png.substr(16), 16),
         {0, 0},
         "the icon's picture is not a PNG or a plain DIB"},
        // A PNG picture goes to the PNG decoder and is judged by its own size.
        {"ICO of a PNG", ico(make_picture(300, 220, "png"), 0), {200, 200}, ""},
        {"ICO of a large PNG",
         ico(big_png, 0),
         {0, 0},
         "picture of 8000 × 8000 pixels exceeds the decoding pixel limit"},
        // Data that end before the rows that the header gives, which gdk-pixbuf would show
        // blank, and a palette for which it would reserve 4 GiB.
        {"BMP header alone", bmp_file(dib(3072, 3072, 32), "", ""), {0, 0}, short_data},
        {"BMP cut in its last row", small_bmp.substr(0, small_bmp.size() - 1), {0, 0}, short_data},
        {"ICO without its mask",
         ico(dib(16, 32, 24) + std::string(16 * 16 * 3, '\0'), 16),
         {0, 0},
         short_data},
        {"BMP of 4 G colours",
         bmp_file(huge_palette, "", std::string(16 * 16, '\0')),
         {0, 0},
         "the bitmap's palette is larger than its depth allows"},
    };
    expect_shrunk_or_refused(cases);
}

TEST(ShrinkGearImage, AThinPictureIsBoxedAlongItsLongSideAndAnAnimationOnItsWholeCanvas) {
    // Lanczos3 alone would reduce the long side of a thin picture by up to 327, and libvips
    // refuses more than a few hundred after decoding the whole picture; libvips composes an
    // animation's frame on the whole canvas at full size, whatever shrink it is asked for, when
    // the frame is smaller.
    const std::string thin_rle8 =
        bmp_file(dib(1, 65535, 8, 1), std::string(256 * 4, '\0'), std::string("\0\1", 2));
    const ShapeCase cases[] = {
        {"PNG 34695 × 272", black_png(34695, 272), {200, 200}, ""},
        {"PNG 1 × 65535", black_png(1, 65535), {1, 200}, ""},
        {"PNG 65535 × 1", black_png(65535, 1), {200, 1}, ""},
        {"RLE8 BMP 1 × 65535", thin_rle8, {1, 200}, ""},
        {"WebP animation of a 16 × 16 frame on a 2508 × 2508 canvas",
         animated_webp(2508, 1),
         {200, 200},
         ""},
        // Longer sides are refused from the header: libvips works a row at a time.
        {"PNG 1 × 9437184",
         black_png(1, 9437184),
         {0, 0},
         "picture of 1 × 9437184 pixels exceeds the decoding side limit"},
        {"PNG 9437184 × 1",
         black_png(9437184, 1),
         {0, 0},
         "picture of 9437184 × 1 pixels exceeds the decoding side limit"},
        {"WebP animation of a 16 × 16 frame on a 3072 × 3072 canvas",
         animated_webp(3072, 1),
         {0, 0},
         "picture of 3072 × 3072 pixels in 1 frame exceeds the decoding pixel limit"},
    };
    expect_shrunk_or_refused(cases);
}

TEST(CachedWebpTest, HeaderRules) {
    const std::string good = make_picture(10, 10, "webp");
    ASSERT_TRUE(is_cached_webp(good));
    auto with = [&](std::size_t at, char c) {
        std::string s = good;
        s[at] = c;
        return s;
    };
    const std::pair<std::string, bool> cases[] = {
        {good, true},
        {with(15, 'L'), true},
        {with(15, 'X'), true},
        {with(15, 'Y'), false},
        {with(0, 'r'), false},
        {with(8, 'w'), false},
        {with(12, 'v'), false},
        {good.substr(0, good.size() - 1), false},
        {good + "x", false},
        {good.substr(0, 15), false},
        {std::string("RIFF\x08\x00\x00\x00WEBPVP8 ", 16), true},
        {make_picture(10, 10, "png"), false},
    };
    for (const auto& [bytes, ok] : cases) EXPECT_EQ(is_cached_webp(bytes), ok) << bytes.size();
}

// Downloads from a local HTTPS server that stands in for both picture servers.
class GearImageFetch : public ::testing::Test {
protected:
    GearImageFetch()
        : server(Value::object(), &certificate),
          ca("CORVANTA_TEST_CA_FILE", certificate.cert().string()),
          prefixes("CORVANTA_TEST_IMAGE_PREFIXES",
                   server.url("/maker/") + " " + server.url("/ink/")),
          app(dir.path()) {}

    // Serves `bytes` under an allowed URL whose picture id comes from `n`.
    std::string serve(int n, std::string bytes, Value extra = Value::object()) {
        const std::string path = fmt::format("/maker/weapon/{}_0.png", hex_id(n));
        write(path, std::move(bytes), extra);
        return server.url(path);
    }
    void write(const std::string& path, std::string bytes, Value route = Value::object()) {
        const auto file = server.file(fmt::format("body{}", routes.size()));
        corvanta::testing::write_file(file, bytes);
        route["body_file"] = file.string();
        routes[path] = route;
        server.set_routes(routes);
    }
    std::filesystem::path cache_file(int n) const {
        return *app.local_data_dir() / "images" / (hex_id(n) + ".webp");
    }
    std::size_t requests() const { return server.requests().size(); }

    TestCertificate certificate;
    TestServer server;
    ScopedEnv ca;
    ScopedEnv prefixes;
    TempDir dir;
    FakeApplication app;
    Value routes = Value::object();
};

TEST_F(GearImageFetch, DownloadsShrinksCachesAndAnswersADataUrl) {
    const std::string url = serve(1, make_picture(256, 256, "png"));
    auto first = gear_image(app, url);
    const std::string webp = webp_of(first);
    EXPECT_EQ(picture_size(webp), (std::pair{200, 200}));
    EXPECT_EQ(corvanta::testing::read_file(cache_file(1)), webp);
    EXPECT_EQ(requests(), 1u);

    // Another query, or another ending after "_", shares the cache file.
    for (std::string other :
         {url + "?v=2", server.url(fmt::format("/ink/x/{}_1.webp", hex_id(1)))}) {
        auto again = gear_image(app, other);
        ASSERT_TRUE(again) << again.error().text();
        EXPECT_EQ(*again, *first);
    }
    EXPECT_EQ(requests(), 1u);
}

TEST_F(GearImageFetch, ACachedFileIsAnsweredAsStoredWithoutDecoding) {
    std::filesystem::create_directories(cache_file(2).parent_path());
    const std::string stored(
        "RIFF\x0c\x00\x00\x00WEBPVP8L"
        "junk",
        20);
    corvanta::testing::write_file(cache_file(2), stored);
    const std::string url = server.url(fmt::format("/maker/{}_0.png", hex_id(2)));
    auto answer = gear_image(app, url);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(*answer, std::string(DATA_PREFIX) + base64_encode(std::string_view(stored)));
    EXPECT_EQ(requests(), 0u);
}

TEST_F(GearImageFetch, ABrokenCacheFileIsDownloadedAgainAndReplaced) {
    const std::string url = serve(3, make_picture(300, 100, "png"));
    const std::string good = webp_of(gear_image(app, url));
    EXPECT_EQ(picture_size(good), (std::pair{200, 100}));
    const std::string broken[] = {good.substr(0, good.size() - 10), make_picture(20, 20, "png"),
                                  ""};
    for (const auto& bytes : broken) {
        corvanta::testing::write_file(cache_file(3), bytes);
        EXPECT_EQ(webp_of(gear_image(app, url)), good);
        EXPECT_EQ(corvanta::testing::read_file(cache_file(3)), good);
    }
    EXPECT_EQ(requests(), 4u);
}

TEST_F(GearImageFetch, DownloadLimitAndFailuresCacheNothing) {
    const std::string exact = padded_png(make_picture(100, 100, "png"), PICTURE_LIMIT);
    ASSERT_EQ(exact.size(), PICTURE_LIMIT);
    EXPECT_EQ(picture_size(webp_of(gear_image(app, serve(4, exact)))), (std::pair{100, 100}));

    const std::string over_url = serve(5, exact + "x");
    auto over = gear_image(app, over_url);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "受信サイズが上限を超えました");

    auto html = gear_image(app, serve(6, "<!DOCTYPE html><p>moved</p>"));
    ASSERT_FALSE(html);
    EXPECT_EQ(html.error().text(), codec_text("<!DOCTYPE html><p>moved</p>"));

    auto missing = gear_image(app, server.url(fmt::format("/maker/{}_0.png", hex_id(7))));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("404"), std::string::npos) << missing.error().text();

    for (int n : {5, 6, 7}) EXPECT_FALSE(std::filesystem::exists(cache_file(n))) << n;
    EXPECT_FALSE(std::filesystem::exists(*app.log_dir()));
}

TEST_F(GearImageFetch, AFailedSaveStillAnswersAndIsLogged) {
    const std::string url = serve(8, make_picture(50, 60, "png"));
    // A folder in place of the cache file makes the atomic rename fail.
    std::filesystem::create_directories(cache_file(8) / "blocker");
    const std::string webp = webp_of(gear_image(app, url));
    EXPECT_EQ(picture_size(webp), (std::pair{50, 60}));
    auto log = corvanta::testing::read_file(*app.log_dir() / LOG_FILE_NAME);
    ASSERT_TRUE(log);
    EXPECT_EQ(std::count(log->begin(), log->end(), '\n'), 1);
    EXPECT_EQ(webp_of(gear_image(app, url)), webp);
    EXPECT_EQ(requests(), 2u);
}

}  // namespace
}  // namespace corvanta::schedule
