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

// `text` with every byte that starts no UTF-8 sequence replaced by U+FFFD, for text from outside
// (a server's header, a file name) that goes into an error text, the page or the log.
std::string valid_utf8(std::string_view text);

}  // namespace corvanta
