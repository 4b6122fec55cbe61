/*
 * Converts between UTF-8 bytes, Unicode scalar values and UTF-16 units. Both decoders read one
 * well-formed sequence at a time through next_scalar, which wraps utf8_char_at. Where no sequence
 * starts, they consume a single byte and substitute for it: U+FFFD in decode_utf8, a lone low
 * surrogate in utf16_units. encode_utf8 writes each value in the UTF-8 form for its range.
 */
#include "capture/unicode_text.h"

#include <cstdint>
#include <optional>

#include "core/utf8.h"

namespace corvanta::capture {

namespace {

// One scalar value and the number of bytes it took.
struct Decoded {
    char32_t value;
    std::size_t length;
};

// One well-formed UTF-8 sequence at the start of `text` (no overlong forms, no surrogates).
std::optional<Decoded> next_scalar(std::string_view text) {
    char32_t value = 0;
    const std::size_t length = utf8_char_at(text, 0, value);
    if (length == 0) return std::nullopt;
    return Decoded{value, length};
}

// Values from U+10000 up lose 0x10000 and are split into their upper and lower ten bits: U+1F600
// leaves 0xF600, giving 0xD83D then 0xDE00.
void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
        return;
    }
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // One value per byte at most, so the input size is an upper bound.
    out.reserve(text.size());
    while (!text.empty()) {
        auto d = next_scalar(text);
        out.push_back(d ? d->value : U'\uFFFD');
        // A failed read advances one byte only, so a truncated "\xE2\x82" yields two U+FFFD, one
        // for each byte.
        text.remove_prefix(d ? d->length : 1);
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    // Example: U+00E9 takes the two-byte branch, 0xC0|3 then 0x80|0x29, giving C3 A9.
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string utf16_units(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        if (auto d = next_scalar(bytes)) {
            append_utf16(out, d->value);
            bytes.remove_prefix(d->length);
        } else {
            // The unreadable byte is kept in the unit's low bits: 0xFF becomes U+DCFF.
            out.push_back(static_cast<char16_t>(0xDC00 + static_cast<std::uint8_t>(bytes[0])));
            bytes.remove_prefix(1);
        }
    }
    return out;
}

}  // namespace corvanta::capture
