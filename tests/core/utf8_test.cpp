/*
 * Tests the UTF-8 helpers utf8_char_at, is_utf8 and utf8_lossy. The first test checks the edges of
 * each sequence length and the forms the encoding forbids. The second test checks how ill-formed
 * bytes are replaced.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace corvanta {
namespace {

TEST(Utf8, DecodesEachFormAndRefusesOverlongSurrogatesAndPastTheLastCodePoint) {
    const std::pair<std::string_view, char32_t> valid[] = {
        {"A", U'A'},
        {"\x7F", 0x7F},
        {"\xC2\x80", 0x80},
        {"é", U'é'},
        {"\xDF\xBF", 0x7FF},
        {"\xE0\xA0\x80", 0x800},
        {"日", U'日'},
        {"\xED\x9F\xBF", 0xD7FF},
        {"\xEE\x80\x80", 0xE000},
        {"\xEF\xBF\xBF", 0xFFFF},
        {"\xF0\x90\x80\x80", 0x10000},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    };
    for (auto [text, expected] : valid) {
        char32_t code = 0;
        // A valid sequence returns its length in bytes and sets `code`. For example, C2 80 returns
        // 2 and gives 0x80, the smallest two-byte value.
        EXPECT_EQ(utf8_char_at(text, 0, code), text.size()) << text;
        EXPECT_EQ(code, expected) << text;
        EXPECT_TRUE(is_utf8(text)) << text;
    }
    const std::string_view invalid[] = {
        "\x80",
        "\xBF",
        "\xC0\x80",
        "\xC1\xBF",  // overlong 2
        "\xE0\x80\x80",
        "\xE0\x9F\xBF",  // overlong 3
        "\xED\xA0\x80",
        "\xED\xBF\xBF",  // surrogates
        "\xF0\x80\x80\x80",
        "\xF0\x8F\xBF\xBF",  // overlong 4
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xFF",  // past U+10FFFF
        "\xC2",
        "\xE3\x81",
        "\xF0\x9F\x98",
        "\xC2\x41",  // cut short
    };
    for (std::string_view text : invalid) {
        char32_t code = 0;
        // Any invalid or cut-short sequence returns 0, which a caller can tell apart from a real
        // length.
        EXPECT_EQ(utf8_char_at(text, 0, code), 0u) << testing::PrintToString(std::string(text));
        EXPECT_FALSE(is_utf8(text));
    }
}

TEST(Utf8, LossyTextReplacesEachMaximalIllFormedPartWithOneReplacementCharacter) {
    // U+FFFD is EF BF BD.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain 日本語", "plain 日本語"},
        {"\xE3\x81", "\xEF\xBF\xBD"},  // a cut sequence is one part
        {"\xE3\x81\x41", "\xEF\xBF\xBD\x41"},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // no sequence starts with C0: two strays
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a\xFF\x62", "a\xEF\xBF\xBD\x62"},
        {"", ""},
        // Latin-1, as a server may send it in a header.
        {"/caf\xE9", "/caf\xEF\xBF\xBD"},
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(utf8_lossy(bytes), text) << testing::PrintToString(std::string(bytes));
        // Whatever the input, the lossy output is always valid UTF-8.
        EXPECT_TRUE(is_utf8(utf8_lossy(bytes)));
    }
}

}  // namespace
}  // namespace corvanta
