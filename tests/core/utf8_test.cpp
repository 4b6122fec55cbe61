#include "core/utf8.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(ValidUtf8, KeepsUtf8AndReplacesEveryOtherByte) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"https://example.org/a?b=c", "https://example.org/a?b=c"},
        {"転送先/é/😀", "転送先/é/😀"},
        // Latin-1 bytes, as a server may send them in a header.
        {"/caf\xE9", "/caf\uFFFD"},
        {"\xFF\xFE", "\uFFFD\uFFFD"},
        // A sequence cut short, at the end and before ASCII.
        {"a\xE3\x81", "a\uFFFD\uFFFD"},
        {"\xE3\x81z", "\uFFFD\uFFFDz"},
        // An overlong '/', a UTF-16 surrogate, a value past U+10FFFF.
        {"\xC0\xAF", "\uFFFD\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(valid_utf8(in), out) << in;
        EXPECT_TRUE(is_utf8(valid_utf8(in))) << in;
    }
}

}  // namespace
}  // namespace corvanta
