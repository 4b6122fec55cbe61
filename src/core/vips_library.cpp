#include "core/vips_library.h"

#include <fmt/format.h>

#include <mutex>

#define VIPS_SONAME "libvips.so.42"

ELF_NOTE_DLOPEN("pictures", "Shrinking the gear pictures and encoding the copies", "recommended",
                VIPS_SONAME);

namespace corvanta::vips {
namespace {

std::vector<LibrarySymbol> symbols(VipsLibrary& t) {
    return {
        LIBRARY_SYMBOL(t, vips_init),
        LIBRARY_SYMBOL(t, vips_cache_set_max),
        LIBRARY_SYMBOL(t, vips_error_buffer_copy),
        LIBRARY_SYMBOL(t, vips_error_clear),
        LIBRARY_SYMBOL(t, vips_foreign_find_load_buffer),
        LIBRARY_SYMBOL(t, vips_image_new_from_buffer),
        LIBRARY_SYMBOL(t, vips_image_new_from_memory),
        LIBRARY_SYMBOL(t, vips_image_write_to_memory),
        LIBRARY_SYMBOL(t, vips_image_get_width),
        LIBRARY_SYMBOL(t, vips_image_get_height),
        LIBRARY_SYMBOL(t, vips_image_get_bands),
        LIBRARY_SYMBOL(t, vips_image_get_format),
        LIBRARY_SYMBOL(t, vips_image_get_interpretation),
        LIBRARY_SYMBOL(t, vips_image_get_typeof),
        LIBRARY_SYMBOL(t, vips_image_get_int),
        LIBRARY_SYMBOL(t, vips_image_get_string),
        LIBRARY_SYMBOL(t, vips_format_sizeof),
        LIBRARY_SYMBOL(t, vips_pngload_buffer),
        LIBRARY_SYMBOL(t, vips_jpegload_buffer),
        LIBRARY_SYMBOL(t, vips_colourspace),
        LIBRARY_SYMBOL(t, vips_bandjoin),
        LIBRARY_SYMBOL(t, vips_bandjoin_const1),
        LIBRARY_SYMBOL(t, vips_extract_band),
        LIBRARY_SYMBOL(t, vips_cast_uchar),
        LIBRARY_SYMBOL(t, vips_premultiply),
        LIBRARY_SYMBOL(t, vips_unpremultiply),
        LIBRARY_SYMBOL(t, vips_resize),
        LIBRARY_SYMBOL(t, vips_shrink),
        LIBRARY_SYMBOL(t, vips_rint),
        LIBRARY_SYMBOL(t, vips_embed),
        LIBRARY_SYMBOL(t, vips_webpsave_buffer),
        LIBRARY_SYMBOL(t, vips_jpegsave_buffer),
        LIBRARY_SYMBOL(t, vips_pngsave_buffer),
        LIBRARY_SYMBOL(t, g_object_unref),
        LIBRARY_SYMBOL(t, g_free),
    };
}

// The codec's own description of the last failure, or "{step} failed".
std::string failure_text(const VipsLibrary& lib, std::string_view step) {
    char* text = lib.vips_error_buffer_copy();
    std::string out = text && *text ? std::string(text) : fmt::format("{} failed", step);
    lib.g_free(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

Status start(const VipsLibrary& lib) {
    // Not through `run`: the buffer's lock exists only once libvips has started, and no other
    // call can run before then.
    if (lib.vips_init("corvanta") != 0) return fail(failure_text(lib, "vips_init"));
    lib.vips_cache_set_max(0);
    return {};
}

}  // namespace

Result<const VipsLibrary*> library() {
    static LazyLibrary<VipsLibrary> vips(VIPS_SONAME, symbols, start);
    return vips.get();
}

Status run(const VipsLibrary& lib, std::string_view name, const std::function<bool()>& call) {
    // Freezing the buffer (vips_error_freeze) would not do: it is as process-wide as the buffer,
    // and drops the errors of every other thread meanwhile instead of keeping them apart.
    static std::mutex alone;
    std::lock_guard lock(alone);
    lib.vips_error_clear();
    if (call()) return {};
    return fail(failure_text(lib, name));
}

}  // namespace corvanta::vips
