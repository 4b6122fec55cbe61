/*
 * Starts libvips once per process and turns its error buffer into the failure text used by the
 * step helper.
 */
#include "core/vips_support.h"

#include <fmt/format.h>

#include <mutex>

namespace corvanta::vips {

Status ensure_started() {
    static std::once_flag once;
    static bool ok = false;
    // call_once makes concurrent first callers wait for one start; a failed start is never
    // retried, and every later call reports it.
    std::call_once(once, [] {
        ok = VIPS_INIT("corvanta") == 0;
        if (ok) vips_cache_set_max(0);
    });
    if (!ok) return fail("libvips could not start");
    return {};
}

std::string failure_text(std::string_view step) {
    char* text = vips_error_buffer_copy();
    std::string out = text && *text ? std::string(text) : fmt::format("{} failed", step);
    VIPS_FREE(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace corvanta::vips
