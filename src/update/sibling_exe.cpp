#include "update/sibling_exe.h"

#include <fmt/format.h>

#include <string>
#include <system_error>

namespace corvanta::update {
namespace {

constexpr std::string_view kFallbackStem = "Corvanta";

bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t code = 0;
        char32_t min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, code = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, code = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, code = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not Unicode text.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::string stem_of(const std::string& name) {
    if (name == "." || name == "..") return {};  // a folder reference names no file
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace

std::filesystem::path sibling_exe_path(const std::filesystem::path& exe, std::string_view tag) {
    std::string stem = stem_of(exe.filename().string());
    if (stem.empty() || !is_utf8(stem)) stem = kFallbackStem;
    return exe.parent_path() / fmt::format("{}.{}.exe", stem, tag);
}

Result<std::filesystem::path> running_exe_path() {
    static const Result<std::filesystem::path> path = []() -> Result<std::filesystem::path> {
        std::error_code error;
        auto target = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return fail(error.message());
        return target;
    }();
    return path;
}

}  // namespace corvanta::update
