/*
 * Encodes bytes as standard base64 with '=' padding and decodes it strictly. The decoder accepts
 * only whole four-character groups, padding at the end alone, alphabet characters elsewhere and
 * zero bits below the last byte, so a byte sequence has only one accepted text.
 */
#include "core/base64.h"

#include <array>

namespace corvanta {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its six-bit value, or to -1 for anything outside the alphabet, '=' included;
// built at compile time.
constexpr std::array<int, 256> make_table() {
    std::array<int, 256> t{};
    t.fill(-1);
    for (std::size_t i = 0; i < ALPHABET.size(); ++i)
        t[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int>(i);
    return t;
}
constexpr auto TABLE = make_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    // One leftover byte gives two characters and "==", two give three and "=": "M" (0x4D) encodes
    // as "TQ==".
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = bytes[i] << 16;
        if (rest == 2) v |= bytes[i + 1] << 8;
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return fail("base64: length is not a multiple of 4");
    std::size_t pad = 0;
    // The length check makes any non-empty text at least four characters long, so reading the
    // second-last one stays in range.
    if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t data_chars = last ? 4 - pad : 4;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int d = 0;
            // Padding positions add zero bits, which keeps the data bits where a full group would
            // put them; an '=' in any earlier group reaches the lookup and fails as an invalid
            // character.
            if (k < data_chars) {
                d = TABLE[static_cast<unsigned char>(text[i + k])];
                if (d < 0) return fail("base64: invalid character");
            } else if (text[i + k] != '=') {
                return fail("base64: invalid padding");
            }
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (data_chars > 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (data_chars > 3) out.push_back(static_cast<std::uint8_t>(v));
        // "TQ==" decodes to 0x4D with zero bits left over, while "TR==" gives the same byte with
        // bits set and is refused.
        if (last && ((data_chars == 2 && (v & 0xFFFF)) || (data_chars == 3 && (v & 0xFF))))
            return fail("base64: non-zero trailing bits");
    }
    return out;
}

}  // namespace corvanta
