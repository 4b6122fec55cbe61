/*
 * Builds the update's sibling paths from the executable's name, and resolves the running
 * executable's path from /proc/self/exe.
 */
#include "update/sibling_exe.h"

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "core/utf8.h"

namespace corvanta::update {
namespace {

constexpr std::string_view FALLBACK_STEM = "Corvanta";

std::string stem_of(const std::string& name) {
    if (name == "." || name == "..") return {};  // a folder reference names no file
    const auto dot = name.rfind('.');
    // "Corvanta.exe" gives "Corvanta", "a.b.exe" gives "a.b", and ".hidden" stays whole.
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace

std::filesystem::path sibling_exe_path(const std::filesystem::path& exe, std::string_view tag) {
    std::string stem = stem_of(exe.filename().string());
    if (stem.empty() || !is_utf8(stem)) stem = FALLBACK_STEM;
    return exe.parent_path() / fmt::format("{}.{}.exe", stem, tag);
}

Result<std::filesystem::path> running_exe_path() {
    // The static runs its initializer once per process, so a failed read is cached too, and every
    // later call returns that same error.
    static const Result<std::filesystem::path> path = []() -> Result<std::filesystem::path> {
        std::error_code error;
        auto target = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return fail(error.message());
        return target;
    }();
    return path;
}

}  // namespace corvanta::update
