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
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range)
        return fail("number too large to fit in target type");
    if (error != std::errc{} || end != text.data() + text.size())
        return fail("invalid digit found in string");
    return value;
}

}  // namespace corvanta
