#pragma once

#include <string_view>

namespace corvanta {

// Whether `a` and `b` are the same text when the case of the ASCII letters is ignored, as
// hexadecimal digests are compared; other bytes must match exactly, whatever the locale says.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    constexpr auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace corvanta
