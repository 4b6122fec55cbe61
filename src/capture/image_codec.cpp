/*
 * Converts between RgbPicture and JPEG or PNG bytes through libvips functions reached via a
 * VipsLibrary table. Each entry point first gets the library from vips::library() and fails if it
 * cannot. Encoding wraps the picture's own pixels in a vips image, saves to a buffer that libvips
 * allocates, copies that buffer into a vector and frees it with g_free. Decoding loads the
 * caller's bytes with fail_on set to error, requires three 8-bit bands, and copies the pixels into
 * a new picture.
 */
#include "capture/image_codec.h"

#include <algorithm>
#include <string_view>

#include "core/vips_library.h"

namespace corvanta::capture {

using vips::Image;
using vips::VipsLibrary;

namespace {

// Copies the pixels out. Only pictures that this codec encoded from 8-bit RGB are decoded, and they
// decode as such.
Result<RgbPicture> to_rgb(const VipsLibrary& lib, const Image& image) {
    // This check runs before any pixels are copied, so a grayscale or 16-bit image fails here.
    if (lib.vips_image_get_bands(image.get()) != 3 ||
        lib.vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR)
        return fail("the decoded picture is not 8-bit RGB");

    std::size_t size = 0;
    void* memory = nullptr;
    TRY(vips::run(lib, "copying out the pixels", [&] {
        // vips_image_write_to_memory returns a new buffer and its size. After the copy below, the
        // buffer is freed with g_free.
        memory = lib.vips_image_write_to_memory(image.get(), &size);
        return memory != nullptr;
    }));
    RgbPicture picture{static_cast<std::uint32_t>(lib.vips_image_get_width(image.get())),
                       static_cast<std::uint32_t>(lib.vips_image_get_height(image.get())),
                       {}};
    const auto* bytes = static_cast<const std::uint8_t*>(memory);
    picture.pixels.assign(bytes, bytes + size);
    lib.g_free(memory);
    // The copied bytes must equal row_bytes() times height. Otherwise the picture is refused
    // rather than returned with the wrong size.
    if (picture.pixels.size() != picture.row_bytes() * picture.height)
        return fail("the decoded picture has an unexpected size");
    return picture;
}

template <typename Load>
Result<RgbPicture> decode(std::span<const std::uint8_t> bytes, std::string_view name, Load load) {
    const VipsLibrary& lib = *TRY(vips::library());
    Image image = TRY(vips::step(lib, name, [&](VipsImage** out) {
        // The loader's data parameter is a non-const void pointer, so the span's pointer is cast
        // to fit it.
        return load(lib, const_cast<std::uint8_t*>(bytes.data()), bytes.size(), out);
    }));
    return to_rgb(lib, image);
}

// A vips image over the picture's own pixels; it must not outlive `picture`.
Result<Image> wrap(const VipsLibrary& lib, const RgbPicture& picture) {
    VipsImage* image = nullptr;
    TRY(vips::run(lib, "taking the pixels", [&] {
        // The new image points at picture.pixels, so the returned Image must go before those
        // pixels change or are freed.
        image = lib.vips_image_new_from_memory(
            picture.pixels.data(), picture.pixels.size(), static_cast<int>(picture.width),
            static_cast<int>(picture.height), 3, VIPS_FORMAT_UCHAR);
        return image != nullptr;
    }));
    // The Image takes ownership of the pointer, and its deleter is given the library table.
    return Image(image, {&lib});
}

std::vector<std::uint8_t> take_buffer(const VipsLibrary& lib, void* buffer, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::vector<std::uint8_t> out(bytes, bytes + length);
    lib.g_free(buffer);
    return out;
}

}  // namespace

Result<RgbPicture> decode_png_rgb(std::span<const std::uint8_t> png) {
    return decode(png, "reading the PNG",
                  [](const VipsLibrary& lib, void* data, std::size_t size, VipsImage** out) {
                      // The trailing nullptr ends libvips' option list, which here holds only
                      // fail_on.
                      return lib.vips_pngload_buffer(data, size, out, "fail_on", VIPS_FAIL_ON_ERROR,
                                                     nullptr);
                  });
}

Result<RgbPicture> decode_jpeg_rgb(std::span<const std::uint8_t> jpeg) {
    return decode(jpeg, "reading the JPEG",
                  [](const VipsLibrary& lib, void* data, std::size_t size, VipsImage** out) {
                      return lib.vips_jpegload_buffer(data, size, out, "fail_on",
                                                      VIPS_FAIL_ON_ERROR, nullptr);
                  });
}

Result<std::vector<std::uint8_t>> encode_jpeg(const RgbPicture& picture, int quality) {
    const VipsLibrary& lib = *TRY(vips::library());
    Image image = TRY(wrap(lib, picture));
    void* buffer = nullptr;
    std::size_t length = 0;
    TRY(vips::run(lib, "encoding the JPEG", [&] {
        // The quality is clamped into the range libvips accepts, so 0 becomes 1 and 120 becomes
        // 100.
        return lib.vips_jpegsave_buffer(image.get(), &buffer, &length, "Q",
                                        std::clamp(quality, 1, 100), nullptr) == 0;
    }));
    // The bytes libvips allocated are copied into a vector and then freed.
    return take_buffer(lib, buffer, length);
}

Result<std::vector<std::uint8_t>> encode_png(const RgbPicture& picture) {
    const VipsLibrary& lib = *TRY(vips::library());
    Image image = TRY(wrap(lib, picture));
    void* buffer = nullptr;
    std::size_t length = 0;
    TRY(vips::run(lib, "encoding the PNG", [&] {
        // The PNG is saved with no options, so libvips defaults apply.
        return lib.vips_pngsave_buffer(image.get(), &buffer, &length, nullptr) == 0;
    }));
    return take_buffer(lib, buffer, length);
}

}  // namespace corvanta::capture
