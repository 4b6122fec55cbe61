#pragma once

#include <string>
#include <string_view>

namespace corvanta::capture {

// UTF-8 to Unicode scalar values; a byte that starts no valid sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);

std::string encode_utf8(std::u32string_view text);

// UTF-16 code units of a file name's bytes. A byte that starts no valid UTF-8 sequence becomes the
// lone surrogate U+DC00 + byte (U+DC80 to U+DCFF), so a name that is not valid Unicode keeps one
// unit per such byte.
std::u16string utf16_units(std::string_view bytes);

}  // namespace corvanta::capture
