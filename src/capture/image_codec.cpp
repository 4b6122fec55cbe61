#include "capture/image_codec.h"

#include <fmt/format.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace corvanta::capture {

namespace {

struct ImageUnref {
    void operator()(VipsImage* image) const { VIPS_UNREF(image); }
};
using Image = std::unique_ptr<VipsImage, ImageUnref>;

Status ensure_vips() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = VIPS_INIT("corvanta") == 0;
        // Buffer loaders point into the caller's bytes; a cached operation would outlive them.
        if (ok) vips_cache_set_max(0);
    });
    if (!ok) return fail("libvips could not start");
    return {};
}

std::string vips_failure(std::string_view step) {
    char* text = vips_error_buffer_copy();
    std::string out = text && *text ? std::string(text) : fmt::format("{} failed", step);
    VIPS_FREE(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

template <typename Op>
Result<Image> step(std::string_view name, Op op) {
    VipsImage* out = nullptr;
    if (op(&out) != 0) {
        VIPS_UNREF(out);
        return fail(vips_failure(name));
    }
    return Image(out);
}

// Copies the picture's pixels out as 8-bit RGB: 16-bit samples are scaled down, grey is spread
// over the three channels, alpha and any further bands are dropped.
Result<RgbPicture> to_rgb(Image image) {
    const std::uint64_t need = std::uint64_t(vips_image_get_width(image.get())) *
                               std::uint64_t(vips_image_get_height(image.get())) *
                               std::uint64_t(std::max(3, vips_image_get_bands(image.get()))) *
                               vips_format_sizeof(vips_image_get_format(image.get()));
    if (need > kDecodeMemoryLimit)
        return fail(fmt::format("a picture of {} × {} pixels needs more than 512 MiB",
                                vips_image_get_width(image.get()),
                                vips_image_get_height(image.get())));

    const VipsInterpretation interpretation = vips_image_get_interpretation(image.get());
    if (interpretation == VIPS_INTERPRETATION_RGB16 ||
        interpretation == VIPS_INTERPRETATION_GREY16) {
        auto eight = step("colourspace", [&](VipsImage** out) {
            return vips_colourspace(image.get(), out,
                                    interpretation == VIPS_INTERPRETATION_RGB16
                                        ? VIPS_INTERPRETATION_sRGB
                                        : VIPS_INTERPRETATION_B_W,
                                    nullptr);
        });
        if (!eight) return fail(eight.error());
        image = std::move(*eight);
    }
    if (vips_image_get_bands(image.get()) < 3) {
        auto grey = step("extract_band", [&](VipsImage** out) {
            return vips_extract_band(image.get(), out, 0, nullptr);
        });
        if (!grey) return fail(grey.error());
        VipsImage* copies[] = {grey->get(), grey->get(), grey->get()};
        auto rgb = step("bandjoin",
                        [&](VipsImage** out) { return vips_bandjoin(copies, out, 3, nullptr); });
        if (!rgb) return fail(rgb.error());
        image = std::move(*rgb);
    } else if (vips_image_get_bands(image.get()) > 3) {
        auto rgb = step("extract_band", [&](VipsImage** out) {
            return vips_extract_band(image.get(), out, 0, "n", 3, nullptr);
        });
        if (!rgb) return fail(rgb.error());
        image = std::move(*rgb);
    }
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
        auto cast = step(
            "cast", [&](VipsImage** out) { return vips_cast_uchar(image.get(), out, nullptr); });
        if (!cast) return fail(cast.error());
        image = std::move(*cast);
    }

    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(image.get(), &size);
    if (!memory) return fail(vips_failure("write_to_memory"));
    RgbPicture picture{static_cast<std::uint32_t>(vips_image_get_width(image.get())),
                       static_cast<std::uint32_t>(vips_image_get_height(image.get())),
                       {}};
    const auto* bytes = static_cast<const std::uint8_t*>(memory);
    picture.pixels.assign(bytes, bytes + size);
    VIPS_FREE(memory);
    if (picture.pixels.size() != picture.row_bytes() * picture.height)
        return fail("the decoded picture has an unexpected size");
    return picture;
}

template <typename Load>
Result<RgbPicture> decode(std::span<const std::uint8_t> bytes, std::string_view name, Load load) {
    if (auto ok = ensure_vips(); !ok) return fail(ok.error());
    vips_error_clear();
    auto image = step(name, [&](VipsImage** out) {
        return load(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), out);
    });
    if (!image) return fail(image.error());
    return to_rgb(std::move(*image));
}

// A vips image over the picture's own pixels; it must not outlive `picture`.
Result<Image> wrap(const RgbPicture& picture) {
    if (auto ok = ensure_vips(); !ok) return fail(ok.error());
    vips_error_clear();
    VipsImage* image = vips_image_new_from_memory(
        picture.pixels.data(), picture.pixels.size(), static_cast<int>(picture.width),
        static_cast<int>(picture.height), 3, VIPS_FORMAT_UCHAR);
    if (!image) return fail(vips_failure("new_from_memory"));
    return Image(image);
}

std::vector<std::uint8_t> take_buffer(void* buffer, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::vector<std::uint8_t> out(bytes, bytes + length);
    VIPS_FREE(buffer);
    return out;
}

}  // namespace

Result<RgbPicture> decode_png_rgb(std::span<const std::uint8_t> png) {
    return decode(png, "pngload", [](void* data, std::size_t size, VipsImage** out) {
        return vips_pngload_buffer(data, size, out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    });
}

Result<RgbPicture> decode_jpeg_rgb(std::span<const std::uint8_t> jpeg) {
    return decode(jpeg, "jpegload", [](void* data, std::size_t size, VipsImage** out) {
        return vips_jpegload_buffer(data, size, out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    });
}

Result<std::vector<std::uint8_t>> encode_jpeg(const RgbPicture& picture, int quality) {
    auto image = wrap(picture);
    if (!image) return fail(image.error());
    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_jpegsave_buffer(image->get(), &buffer, &length, "Q", std::clamp(quality, 1, 100),
                             nullptr) != 0)
        return fail(vips_failure("jpegsave"));
    return take_buffer(buffer, length);
}

Result<std::vector<std::uint8_t>> encode_png(const RgbPicture& picture) {
    auto image = wrap(picture);
    if (!image) return fail(image.error());
    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_pngsave_buffer(image->get(), &buffer, &length, nullptr) != 0)
        return fail(vips_failure("pngsave"));
    return take_buffer(buffer, length);
}

}  // namespace corvanta::capture
