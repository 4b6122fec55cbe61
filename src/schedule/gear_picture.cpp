#include "schedule/gear_picture.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <semaphore>

#include "core/vips_library.h"
#include "schedule/bmp_ico.h"
#include "schedule/decode_plan.h"
#include "schedule/jpeg_markers.h"
#include "schedule/webpmux_library.h"

namespace corvanta::schedule {

using vips::Image;
using vips::VipsLibrary;

namespace {

enum class Format { Png, Jpeg, Webp, Bmp, Ico, Other };

Format sniff(std::string_view b) {
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return Format::Png;
    if (b.starts_with("\xFF\xD8\xFF")) return Format::Jpeg;
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return Format::Webp;
    if (b.starts_with("BM")) return Format::Bmp;
    if (b.starts_with(std::string_view("\0\0\1\0", 4))) return Format::Ico;
    return Format::Other;
}

// Bytes of another kind never reach a loader: libvips knows many more formats (SVG, PDF, TIFF,
// …) than a weapon picture comes in, and each is more code that outside bytes could drive.
Error not_a_picture(const VipsLibrary& lib, std::string_view bytes) {
    // The codec's own words for what it was given: its sniffers only look at the first bytes.
    const char* loader = nullptr;
    auto found = vips::run(lib, "load", [&] {
        loader = lib.vips_foreign_find_load_buffer(bytes.data(), bytes.size());
        return loader != nullptr;
    });
    if (!found) return found.error();
    return Error(fmt::format("{}: not a PNG, JPEG, WebP, BMP or ICO picture", loader));
}

// A PNG, JPEG or WebP picture through libvips. `options` are the loader's own ("[shrink=2]");
// the pixels are decoded only when first read. libjpeg only warns of data that end early, and
// decodes the rest as grey: any warning of libjpeg fails here. No lower level of libvips 8.14
// tells those apart from harmless ones: "truncated" and "error" fail only on a file that ends
// early, and libvips passes on libjpeg's first warning alone. The harmless one met in the wild,
// stray bytes between marker segments, is taken out before (`decode`).
Result<Image> load(const VipsLibrary& lib, std::string_view bytes, Format format,
                   const std::string& options) {
    const VipsFailOn fail_on = format == Format::Jpeg ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_ERROR;
    return vips::step(lib, "load", [&](VipsImage** out) {
        *out = lib.vips_image_new_from_buffer(bytes.data(), bytes.size(), options.c_str(), "access",
                                              VIPS_ACCESS_SEQUENTIAL, "fail_on", fail_on, nullptr);
        return *out ? 0 : -1;
    });
}

// What the header says of the picture's decoding. libvips picks its loader by sniffing on its
// own; one of another format than the bytes were taken for is refused.
Result<PictureHeader> read_header(const VipsLibrary& lib, VipsImage* image, Format format) {
    const char* loader = nullptr;
    TRY(vips::run(lib, "vips-loader",
                  [&] { return lib.vips_image_get_string(image, "vips-loader", &loader) == 0; }));
    const std::string_view name(loader);
    const std::string_view want = format == Format::Png    ? "pngload"
                                  : format == Format::Jpeg ? "jpegload"
                                                           : "webpload";
    if (!name.starts_with(want))
        return fail(fmt::format("{}: not the decoder of this picture's format", name));
    PictureHeader header;
    if (format == Format::Jpeg) header.decoder = Decoder::Jpeg;
    if (format == Format::Webp) header.decoder = Decoder::Webp;
    header.width = image->Xsize;
    header.height = image->Ysize;
    // libvips gives a WebP's number of frames only when it is an animation.
    if (lib.vips_image_get_typeof(image, "n-pages") != 0) {
        header.animated = true;
        TRY(vips::run(lib, "n-pages", [&] {
            return lib.vips_image_get_int(image, "n-pages", &header.frames) == 0;
        }));
    }
    return header;
}

std::string shrink_option(Decoder decoder, int shrink) {
    if (shrink == 1) return "";
    if (decoder == Decoder::Jpeg) return fmt::format("[shrink={}]", shrink);
    return fmt::format("[scale={}]", 1.0 / shrink);
}

// Gear pictures worked on at once: each may take up to the decoding limit, and a page asks for all
// of its pictures together, so this bounds their memory. A place is held from the load to the
// encoding, which is where libvips decodes and shrinks the pixels; the copies take none.
constexpr std::ptrdiff_t DECODES_AT_ONCE = 2;

// One of those places, held for the life of the object.
class DecodePlace {
public:
    DecodePlace() { s_places.acquire(); }
    ~DecodePlace() { s_places.release(); }
    DecodePlace(const DecodePlace&) = delete;
    DecodePlace& operator=(const DecodePlace&) = delete;

private:
    static inline std::counting_semaphore<DECODES_AT_ONCE> s_places{DECODES_AT_ONCE};
};

// A picture decoded by libvips at the plan's size, or by gdk-pixbuf at its own (BMP, ICO), the
// picture's own size and the plan for the rest. `pixels` holds gdk-pixbuf's pixels, and `jpeg` a
// JPEG's bytes when they are not the caller's, which the image points into.
struct Decoded {
    DecodedPixels pixels;
    std::unique_ptr<const std::string> jpeg;
    Image image;
    int width = 0;
    int height = 0;
    DecodePlan plan;
};

Result<Decoded> decode(const VipsLibrary& lib, std::string_view bytes) {
    Format format = sniff(bytes);
    if (format == Format::Other) return fail(not_a_picture(lib, bytes));
    Decoded out;
    if (format == Format::Bmp || format == Format::Ico) {
        const BmpOrIco picture = TRY(read_bmp_or_ico(bytes));
        if (picture.png.empty()) {
            out.plan = TRY(plan_decode({Decoder::Other, picture.width, picture.height}));
            out.pixels = TRY(decode_bmp_or_ico(picture));
            const DecodedPixels& p = out.pixels;
            out.image = TRY(vips::step(lib, "load", [&](VipsImage** image) {
                *image = lib.vips_image_new_from_memory(p.data, p.size, p.width, p.height, p.bands,
                                                        VIPS_FORMAT_UCHAR);
                return *image ? 0 : -1;
            }));
            out.image->Type = VIPS_INTERPRETATION_sRGB;
            out.width = p.width;
            out.height = p.height;
            return out;
        }
        bytes = picture.png;
        format = Format::Png;
    }
    if (format == Format::Jpeg) {
        JpegMarkers markers = read_jpeg_markers(bytes);
        if (markers.scans > JPEG_SCAN_LIMIT)
            return fail(fmt::format("JPEG of {} scans exceeds the decoding scan limit of {}",
                                    markers.scans, JPEG_SCAN_LIMIT));
        if (!markers.tidy.empty()) {
            out.jpeg = std::make_unique<const std::string>(std::move(markers.tidy));
            bytes = *out.jpeg;
        }
    }
    out.image = TRY(load(lib, bytes, format, ""));
    const PictureHeader header = TRY(read_header(lib, out.image.get(), format));
    out.width = header.width;
    out.height = header.height;
    out.plan = TRY(plan_decode(header));
    if (out.plan.shrink > 1)
        out.image = TRY(load(lib, bytes, format, shrink_option(header.decoder, out.plan.shrink)));
    return out;
}

Result<Image> to_rgba(const VipsLibrary& lib, Image image) {
    if (image->Type != VIPS_INTERPRETATION_sRGB) {
        image = TRY(vips::step(lib, "colourspace", [&](VipsImage** out) {
            return lib.vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
        }));
    }
    if (image->Bands == 3) {
        image = TRY(vips::step(lib, "bandjoin", [&](VipsImage** out) {
            return lib.vips_bandjoin_const1(image.get(), out, 255.0, nullptr);
        }));
    } else if (image->Bands > 4) {
        image = TRY(vips::step(lib, "extract_band", [&](VipsImage** out) {
            return lib.vips_extract_band(image.get(), out, 0, "n", 4, nullptr);
        }));
    }
    if (image->BandFmt != VIPS_FORMAT_UCHAR) {
        image = TRY(vips::step(lib, "cast", [&](VipsImage** out) {
            return lib.vips_cast_uchar(image.get(), out, nullptr);
        }));
    }
    return image;
}

// Lanczos3 on premultiplied pixels, so transparent pixels lend no colour to the edges, after the
// plan's box average.
Result<Image> resize(const VipsLibrary& lib, Image image, int width, int height,
                     const DecodePlan& plan) {
    auto pre = TRY(vips::step(lib, "premultiply", [&](VipsImage** out) {
        return lib.vips_premultiply(image.get(), out, nullptr);
    }));
    if (plan.hbox > 1 || plan.vbox > 1) {
        pre = TRY(vips::step(lib, "shrink", [&](VipsImage** out) {
            return lib.vips_shrink(pre.get(), out, double(plan.hbox), double(plan.vbox), nullptr);
        }));
    }
    const double hscale = static_cast<double>(width) / pre->Xsize;
    const double vscale = static_cast<double>(height) / pre->Ysize;
    auto resized = TRY(vips::step(lib, "resize", [&](VipsImage** out) {
        return lib.vips_resize(pre.get(), out, hscale, "vscale", vscale, "kernel",
                               VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr);
    }));
    auto un = TRY(vips::step(lib, "unpremultiply", [&](VipsImage** out) {
        return lib.vips_unpremultiply(resized.get(), out, nullptr);
    }));
    auto rounded = TRY(vips::step(
        lib, "round", [&](VipsImage** out) { return lib.vips_rint(un.get(), out, nullptr); }));
    auto bytes = TRY(vips::step(lib, "cast", [&](VipsImage** out) {
        return lib.vips_cast_uchar(rounded.get(), out, nullptr);
    }));
    if (bytes->Xsize != width || bytes->Ysize != height) {
        // Rounding of the scale may leave a side one pixel off; cut or extend it to the target.
        return vips::step(lib, "embed", [&](VipsImage** out) {
            return lib.vips_embed(bytes.get(), out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY,
                                  nullptr);
        });
    }
    return bytes;
}

// libvips 8.14 writes an EXIF chunk, and with it the extended VP8X header, even when asked to
// strip metadata; the cache keeps the picture alone, as a plain RIFF/WEBP/VP8L file.
Result<std::string> picture_alone(std::string_view webp) {
    const WebpMuxLibrary& mux = *TRY(webpmux_library());
    using Mux = std::unique_ptr<WebPMux, decltype(mux.WebPMuxDelete)>;
    const WebPData in{reinterpret_cast<const std::uint8_t*>(webp.data()), webp.size()};
    Mux encoded(mux.WebPMuxCreateInternal(&in, 0, WEBP_MUX_ABI_VERSION), mux.WebPMuxDelete);
    if (!encoded) return fail("webpmux: the encoded picture cannot be read");
    WebPMuxFrameInfo frame{};
    if (auto err = mux.WebPMuxGetFrame(encoded.get(), 1, &frame); err != WEBP_MUX_OK)
        return fail(
            fmt::format("webpmux: no picture in the encoded file ({})", static_cast<int>(err)));
    Mux alone(mux.WebPNewInternal(WEBP_MUX_ABI_VERSION), mux.WebPMuxDelete);
    WebPData out{};
    WebPMuxError err =
        alone ? mux.WebPMuxSetImage(alone.get(), &frame.bitstream, 0) : WEBP_MUX_MEMORY_ERROR;
    if (err == WEBP_MUX_OK) err = mux.WebPMuxAssemble(alone.get(), &out);
    mux.WebPFree(const_cast<std::uint8_t*>(frame.bitstream.bytes));
    if (err != WEBP_MUX_OK)
        return fail(
            fmt::format("webpmux: the picture cannot be written ({})", static_cast<int>(err)));
    std::string bytes(reinterpret_cast<const char*>(out.bytes), out.size);
    mux.WebPFree(const_cast<std::uint8_t*>(out.bytes));
    return bytes;
}

}  // namespace

Result<std::string> shrink_gear_image(std::string_view bytes) {
    const VipsLibrary& lib = *TRY(vips::library());
    const DecodePlace place;  // outlives the images below

    Decoded decoded = TRY(decode(lib, bytes));
    const int width = decoded.width;
    const int height = decoded.height;
    Image rgba = TRY(to_rgba(lib, std::move(decoded.image)));
    if (width > GEAR_SIDE_CAP || height > GEAR_SIDE_CAP) {
        rgba = TRY(resize(lib, std::move(rgba), std::min(width, GEAR_SIDE_CAP),
                          std::min(height, GEAR_SIDE_CAP), decoded.plan));
    }

    void* buffer = nullptr;
    std::size_t length = 0;
    TRY(vips::run(lib, "webpsave", [&] {
        return lib.vips_webpsave_buffer(rgba.get(), &buffer, &length, "lossless", TRUE, "strip",
                                        TRUE, nullptr) == 0;
    }));
    std::string out(static_cast<const char*>(buffer), length);
    lib.g_free(buffer);
    return picture_alone(out);
}

}  // namespace corvanta::schedule
