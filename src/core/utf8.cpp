#include "core/utf8.h"

namespace corvanta {
namespace {

struct Sequence {
    std::size_t length;  // of the sequence, or of its ill-formed beginning (at least 1)
    bool valid;
    char32_t code;
};

// The sequence at byte `i`. The allowed range of the second byte rules out overlong forms,
// surrogates and values past U+10FFFF, so a well-formed sequence needs no check afterwards.
Sequence sequence_at(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {1, true, b0};
    std::size_t length;
    char32_t code;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, code = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, code = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return {1, false, 0};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= s.size()) return {k, false, 0};
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (byte(k) < lo || byte(k) > hi) return {k, false, 0};
        code = (code << 6) | (byte(k) & 0x3F);
    }
    return {length, true, code};
}

}  // namespace

std::size_t utf8_char_at(std::string_view text, std::size_t i, char32_t& code) {
    const Sequence seq = sequence_at(text, i);
    if (!seq.valid) return 0;
    code = seq.code;
    return seq.length;
}

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Sequence seq = sequence_at(text, i);
        if (!seq.valid) return false;
        i += seq.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Sequence seq = sequence_at(bytes, i);
        if (seq.valid) {
            text.append(bytes.substr(i, seq.length));
        } else {
            text.append(REPLACEMENT);
        }
        i += seq.length;
    }
    return text;
}

}  // namespace corvanta
