#include "schedule/gear_picture.h"

#include <fmt/format.h>
#include <webp/mux.h>

#include <algorithm>
#include <memory>

#include "core/vips_support.h"

namespace corvanta::schedule {

using vips::Image;
using vips::step;

namespace {

enum class Format { png, jpeg, webp, bmp, ico, other };

Format sniff(std::string_view b) {
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return Format::png;
    if (b.starts_with("\xFF\xD8\xFF")) return Format::jpeg;
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return Format::webp;
    if (b.starts_with("BM")) return Format::bmp;
    if (b.starts_with(std::string_view("\0\0\1\0", 4))) return Format::ico;
    return Format::other;
}

// Bytes of another kind never reach a loader: libvips knows many more formats (SVG, PDF, TIFF,
// …) than a weapon picture comes in, and each is more code that outside bytes could drive.
Result<Image> load(std::string_view bytes) {
    if (sniff(bytes) == Format::other) {
        // The codec's own words for what it was given: its sniffers only look at the first bytes.
        if (const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size()))
            return fail(fmt::format("{}: not a PNG, JPEG, WebP, BMP or ICO picture", loader));
        return fail(vips::failure_text("load"));
    }
    VipsImage* image =
        vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                   "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    if (!image) return fail(vips::failure_text("load"));
    return Image(image);
}

Result<Image> to_rgba(Image image) {
    if (image->Type != VIPS_INTERPRETATION_sRGB) {
        auto srgb = step("colourspace", [&](VipsImage** out) {
            return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
        });
        if (!srgb) return srgb;
        image = std::move(*srgb);
    }
    if (image->Bands == 3) {
        auto alpha = step("bandjoin", [&](VipsImage** out) {
            return vips_bandjoin_const1(image.get(), out, 255.0, nullptr);
        });
        if (!alpha) return alpha;
        image = std::move(*alpha);
    } else if (image->Bands > 4) {
        auto four = step("extract_band", [&](VipsImage** out) {
            return vips_extract_band(image.get(), out, 0, "n", 4, nullptr);
        });
        if (!four) return four;
        image = std::move(*four);
    }
    if (image->BandFmt != VIPS_FORMAT_UCHAR) {
        auto bytes = step(
            "cast", [&](VipsImage** out) { return vips_cast_uchar(image.get(), out, nullptr); });
        if (!bytes) return bytes;
        image = std::move(*bytes);
    }
    return image;
}

// Lanczos3 on premultiplied pixels, so transparent pixels lend no colour to the edges.
Result<Image> resize(Image image, int width, int height) {
    const double hscale = static_cast<double>(width) / image->Xsize;
    const double vscale = static_cast<double>(height) / image->Ysize;
    auto pre = step("premultiply",
                    [&](VipsImage** out) { return vips_premultiply(image.get(), out, nullptr); });
    if (!pre) return pre;
    auto resized = step("resize", [&](VipsImage** out) {
        return vips_resize(pre->get(), out, hscale, "vscale", vscale, "kernel",
                           VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr);
    });
    if (!resized) return resized;
    auto un = step("unpremultiply", [&](VipsImage** out) {
        return vips_unpremultiply(resized->get(), out, nullptr);
    });
    if (!un) return un;
    auto rounded =
        step("round", [&](VipsImage** out) { return vips_rint(un->get(), out, nullptr); });
    if (!rounded) return rounded;
    auto bytes = step(
        "cast", [&](VipsImage** out) { return vips_cast_uchar(rounded->get(), out, nullptr); });
    if (!bytes) return bytes;
    if ((*bytes)->Xsize != width || (*bytes)->Ysize != height) {
        // Rounding of the scale may leave a side one pixel off; cut or extend it to the target.
        return step("embed", [&](VipsImage** out) {
            return vips_embed(bytes->get(), out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY,
                              nullptr);
        });
    }
    return bytes;
}

struct MuxDelete {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
using Mux = std::unique_ptr<WebPMux, MuxDelete>;

// libvips 8.14 writes an EXIF chunk, and with it the extended VP8X header, even when asked to
// strip metadata; the cache keeps the picture alone, as a plain RIFF/WEBP/VP8L file.
Result<std::string> picture_alone(std::string_view webp) {
    const WebPData in{reinterpret_cast<const std::uint8_t*>(webp.data()), webp.size()};
    Mux encoded(WebPMuxCreate(&in, 0));
    if (!encoded) return fail("webpmux: the encoded picture cannot be read");
    WebPMuxFrameInfo frame{};
    if (auto err = WebPMuxGetFrame(encoded.get(), 1, &frame); err != WEBP_MUX_OK)
        return fail(
            fmt::format("webpmux: no picture in the encoded file ({})", static_cast<int>(err)));
    Mux alone(WebPMuxNew());
    WebPData out{};
    WebPMuxError err =
        alone ? WebPMuxSetImage(alone.get(), &frame.bitstream, 0) : WEBP_MUX_MEMORY_ERROR;
    if (err == WEBP_MUX_OK) err = WebPMuxAssemble(alone.get(), &out);
    WebPDataClear(&frame.bitstream);
    if (err != WEBP_MUX_OK)
        return fail(
            fmt::format("webpmux: the picture cannot be written ({})", static_cast<int>(err)));
    std::string bytes(reinterpret_cast<const char*>(out.bytes), out.size);
    WebPDataClear(&out);
    return bytes;
}

}  // namespace

Result<std::string> shrink_gear_image(std::string_view bytes) {
    if (auto ok = vips::ensure_started(); !ok) return fail(ok.error());
    vips_error_clear();

    auto image = load(bytes);
    if (!image) return fail(image.error());
    const int width = (*image)->Xsize;
    const int height = (*image)->Ysize;
    const std::uint64_t pixel_bytes =
        std::max<std::uint64_t>(VIPS_IMAGE_SIZEOF_PEL(image->get()), 4);
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * pixel_bytes >
        DECODE_MEMORY_LIMIT)
        return fail(fmt::format("picture of {} × {} pixels exceeds the decoding memory limit",
                                width, height));

    auto rgba = to_rgba(std::move(*image));
    if (!rgba) return fail(rgba.error());
    if (width > GEAR_SIDE_CAP || height > GEAR_SIDE_CAP) {
        auto small = resize(std::move(*rgba), std::min(width, GEAR_SIDE_CAP),
                            std::min(height, GEAR_SIDE_CAP));
        if (!small) return fail(small.error());
        rgba = std::move(small);
    }

    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_webpsave_buffer(rgba->get(), &buffer, &length, "lossless", TRUE, "strip", TRUE,
                             nullptr) != 0)
        return fail(vips::failure_text("webpsave"));
    std::string out(static_cast<const char*>(buffer), length);
    VIPS_FREE(buffer);
    return picture_alone(out);
}

Result<std::pair<int, int>> picture_size(std::string_view bytes) {
    if (auto ok = vips::ensure_started(); !ok) return fail(ok.error());
    auto image = load(bytes);
    if (!image) return fail(image.error());
    return std::pair{(*image)->Xsize, (*image)->Ysize};
}

}  // namespace corvanta::schedule
