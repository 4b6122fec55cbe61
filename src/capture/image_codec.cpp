#include "capture/image_codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/vips_support.h"

namespace corvanta::capture {

using vips::Image;
using vips::step;

namespace {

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
    if (!memory) return fail(vips::failure_text("write_to_memory"));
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
    if (auto ok = vips::ensure_started(); !ok) return fail(ok.error());
    vips_error_clear();
    auto image = step(name, [&](VipsImage** out) {
        return load(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), out);
    });
    if (!image) return fail(image.error());
    return to_rgb(std::move(*image));
}

// A vips image over the picture's own pixels; it must not outlive `picture`.
Result<Image> wrap(const RgbPicture& picture) {
    if (auto ok = vips::ensure_started(); !ok) return fail(ok.error());
    vips_error_clear();
    VipsImage* image = vips_image_new_from_memory(
        picture.pixels.data(), picture.pixels.size(), static_cast<int>(picture.width),
        static_cast<int>(picture.height), 3, VIPS_FORMAT_UCHAR);
    if (!image) return fail(vips::failure_text("new_from_memory"));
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
        return fail(vips::failure_text("jpegsave"));
    return take_buffer(buffer, length);
}

Result<std::vector<std::uint8_t>> encode_png(const RgbPicture& picture) {
    auto image = wrap(picture);
    if (!image) return fail(image.error());
    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_pngsave_buffer(image->get(), &buffer, &length, nullptr) != 0)
        return fail(vips::failure_text("pngsave"));
    return take_buffer(buffer, length);
}

}  // namespace corvanta::capture
