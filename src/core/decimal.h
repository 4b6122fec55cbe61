#pragma once

#include <charconv>
#include <concepts>
#include <string_view>

#include "core/result.h"

namespace corvanta {

// A whole number written in decimal digits, with an optional leading '+', as people type it in
// menus and as versions number their parts. Leading zeros are allowed, so only the type's range
// bounds the length; anything else (a sign of minus, spaces, a second '+') is refused.
template <std::unsigned_integral T>
Result<T> read_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return fail("cannot parse integer from empty string");
    // A non-digit is named as such even after more digits than the type holds.
    if (text.find_first_not_of("0123456789") != std::string_view::npos)
        return fail("invalid digit found in string");
    T value{};
    // Only digits are left, so the one way to fail is a value past the type's range.
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{})
        return fail("number too large to fit in target type");
    return value;
}

}  // namespace corvanta
