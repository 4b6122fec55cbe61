#pragma once

// libvips, the picture codec of the gear pictures and the copies: its table of functions, opened
// from the system's libvips42 on the first picture (lazy_library.h), and what every user of it
// shares.

#include <vips/vips.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/lazy_library.h"
#include "core/result.h"

namespace corvanta::vips {

// Every libvips function the program calls, and the two GLib calls its results are freed with
// (resolved through libvips, which depends on GLib).
struct VipsLibrary {
    decltype(&::vips_init) vips_init = nullptr;
    decltype(&::vips_cache_set_max) vips_cache_set_max = nullptr;
    decltype(&::vips_concurrency_set) vips_concurrency_set = nullptr;
    decltype(&::vips_error_buffer_copy) vips_error_buffer_copy = nullptr;
    decltype(&::vips_error_clear) vips_error_clear = nullptr;
    decltype(&::vips_foreign_find_load_buffer) vips_foreign_find_load_buffer = nullptr;
    decltype(&::vips_image_new_from_buffer) vips_image_new_from_buffer = nullptr;
    decltype(&::vips_image_new_from_memory) vips_image_new_from_memory = nullptr;
    decltype(&::vips_image_write_to_memory) vips_image_write_to_memory = nullptr;
    decltype(&::vips_image_get_width) vips_image_get_width = nullptr;
    decltype(&::vips_image_get_height) vips_image_get_height = nullptr;
    decltype(&::vips_image_get_bands) vips_image_get_bands = nullptr;
    decltype(&::vips_image_get_format) vips_image_get_format = nullptr;
    decltype(&::vips_image_get_interpretation) vips_image_get_interpretation = nullptr;
    decltype(&::vips_image_get_typeof) vips_image_get_typeof = nullptr;
    decltype(&::vips_image_get_int) vips_image_get_int = nullptr;
    decltype(&::vips_image_get_string) vips_image_get_string = nullptr;
    decltype(&::vips_pngload_buffer) vips_pngload_buffer = nullptr;
    decltype(&::vips_jpegload_buffer) vips_jpegload_buffer = nullptr;
    decltype(&::vips_colourspace) vips_colourspace = nullptr;
    decltype(&::vips_bandjoin) vips_bandjoin = nullptr;
    decltype(&::vips_bandjoin_const1) vips_bandjoin_const1 = nullptr;
    decltype(&::vips_extract_band) vips_extract_band = nullptr;
    decltype(&::vips_cast_uchar) vips_cast_uchar = nullptr;
    decltype(&::vips_premultiply) vips_premultiply = nullptr;
    decltype(&::vips_unpremultiply) vips_unpremultiply = nullptr;
    decltype(&::vips_resize) vips_resize = nullptr;
    decltype(&::vips_shrink) vips_shrink = nullptr;
    decltype(&::vips_rint) vips_rint = nullptr;
    decltype(&::vips_embed) vips_embed = nullptr;
    decltype(&::vips_webpsave_buffer) vips_webpsave_buffer = nullptr;
    decltype(&::vips_jpegsave_buffer) vips_jpegsave_buffer = nullptr;
    decltype(&::vips_pngsave_buffer) vips_pngsave_buffer = nullptr;
    decltype(&::g_object_unref) g_object_unref = nullptr;
    decltype(&::g_free) g_free = nullptr;
};

// The table, with libvips started (once per process; its operation cache off, since buffer
// loaders point into the caller's bytes and a cached operation would outlive them; one worker
// thread per picture, see start()).
Result<const VipsLibrary*> library();

// An image owned by its holder.
struct ImageUnref {
    const VipsLibrary* lib;
    void operator()(VipsImage* image) const { lib->g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, ImageUnref>;

// Runs `call`, one libvips call that returns whether it succeeded; a failure gives
// "{step}: {the codec's text}", or "{step} failed" when the codec said nothing. `step` names
// what failed in the program's words. Calls run in parallel: libvips keeps one error buffer for the
// whole process, so the codec's text is exact for a call that fails while no other call runs, and
// may be another's or missing when two fail at the same instant. Every call that can fail goes
// through here.
Status run(const VipsLibrary& lib, std::string_view step, const std::function<bool()>& call);

// Runs one operation that makes `out`, as `run` does.
template <typename Op>
Result<Image> step(const VipsLibrary& lib, std::string_view step_name, Op op) {
    VipsImage* out = nullptr;
    TRY(run(lib, step_name, [&] {
        if (op(&out) == 0) return true;
        if (out) lib.g_object_unref(out);
        out = nullptr;
        return false;
    }));
    return Image(out, ImageUnref{&lib});
}

}  // namespace corvanta::vips
