#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvanta {

// The length of the UTF-8 sequence that starts at byte `i` of `text`, with its code point in
// `code`; 0 when the bytes there are no UTF-8 (a stray or missing continuation byte, an overlong
// form, a UTF-16 surrogate, a value past U+10FFFF).
std::size_t utf8_char_at(std::string_view text, std::size_t i, char32_t& code);

// Whether the whole text is UTF-8.
bool is_utf8(std::string_view text);

// The text with each maximal ill-formed part (the longest beginning of a sequence that cannot be
// completed, or a single stray byte) replaced by one U+FFFD, as browsers decode.
std::string utf8_lossy(std::string_view bytes);

}  // namespace corvanta
