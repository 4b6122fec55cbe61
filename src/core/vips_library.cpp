#include "core/vips_library.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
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
        LIBRARY_SYMBOL(t, vips_concurrency_set),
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

// What libvips's error buffer holds, which it empties.
std::string take_codec_text(const VipsLibrary& lib) {
    char* text = lib.vips_error_buffer_copy();
    std::string out = text ? text : "";
    lib.g_free(text);
    return out;
}

// libvips keeps one error buffer for the whole process, which every thread (its own workers too)
// appends to and which nothing ties to the call that failed. A failing call takes what the buffer
// holds: its own text when no other call ran meanwhile; when two fail at the same instant, one may
// take both texts and the other none, which the step's name in front then tells apart. The lock
// guards only this bookkeeping, never a libvips call that works on pixels.
class ErrorBuffer {
public:
    void enter(const VipsLibrary& lib) {
        const std::lock_guard lock(m_mutex);
        // Whatever a call alone finds there is no failure of its own.
        if (m_running++ == 0) lib.vips_error_clear();
    }

    // The codec's text of a failure, or nothing when it left none.
    std::string leave(const VipsLibrary& lib, bool succeeded) {
        const std::lock_guard lock(m_mutex);
        --m_running;
        if (succeeded) {
            if (m_running == 0) lib.vips_error_clear();
            return {};
        }
        return take_codec_text(lib);
    }

private:
    std::mutex m_mutex;
    int m_running = 0;
};

ErrorBuffer& error_buffer() {
    static ErrorBuffer buffer;
    return buffer;
}

// "{step}: {the codec's text}", or "{step} failed" when it left none.
std::string failure_text(std::string_view step, std::string codec_text) {
    while (!codec_text.empty() && (codec_text.back() == '\n' || codec_text.back() == ' '))
        codec_text.pop_back();
    if (codec_text.empty()) return fmt::format("{} failed", step);
    return fmt::format("{}: {}", step, codec_text);
}

// libvips 8.14 fails a load, and says nothing, when two threads give their first option string to
// a loader ("[scale=0.1]", "[shrink=2]") at the same moment. Each such load runs once here, while
// no other call can run; a failure here only leaves that to chance.
void first_loads_with_options(const VipsLibrary& lib) {
    constexpr std::size_t SIDE = 16;
    static const std::array<std::uint8_t, SIDE * SIDE * 3> pixels{};
    VipsImage* picture = lib.vips_image_new_from_memory(pixels.data(), pixels.size(), SIDE, SIDE, 3,
                                                        VIPS_FORMAT_UCHAR);
    if (!picture) return;
    void* buffer = nullptr;
    std::size_t length = 0;
    const auto load_back = [&](const char* options) {
        VipsImage* loaded = lib.vips_image_new_from_buffer(buffer, length, options, nullptr);
        if (loaded) lib.g_object_unref(loaded);
        lib.g_free(buffer);
        buffer = nullptr;
    };
    if (lib.vips_webpsave_buffer(picture, &buffer, &length, nullptr) == 0) load_back("[scale=0.5]");
    if (lib.vips_jpegsave_buffer(picture, &buffer, &length, nullptr) == 0) load_back("[shrink=2]");
    lib.g_object_unref(picture);
    lib.vips_error_clear();
}

Status start(const VipsLibrary& lib) {
    // Not through `run`: no other call can run before libvips has started.
    if (lib.vips_init("corvanta") != 0)
        return fail(failure_text("starting libvips", take_codec_text(lib)));
    lib.vips_cache_set_max(0);
    // Each picture already has a thread of its own (the blocking pool's), and ours are small.
    // libvips's default, a worker per processor for every picture, let two hostile gear pictures
    // take the processors that a copy needs, and each worker keeps buffers of its own.
    lib.vips_concurrency_set(1);
    first_loads_with_options(lib);
    return {};
}

}  // namespace

Result<const VipsLibrary*> library() {
    static LazyLibrary<VipsLibrary> vips(VIPS_SONAME, symbols, start);
    return vips.get();
}

Status run(const VipsLibrary& lib, std::string_view step, const std::function<bool()>& call) {
    ErrorBuffer& errors = error_buffer();
    errors.enter(lib);
    const bool succeeded = call();
    std::string codec_text = errors.leave(lib, succeeded);
    if (succeeded) return {};
    return fail(failure_text(step, std::move(codec_text)));
}

}  // namespace corvanta::vips
