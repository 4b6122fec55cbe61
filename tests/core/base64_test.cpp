/*
 * Checks standard Base64 encoding with '=' padding on the usual test strings, and that strict
 * decoding gives each input back exactly.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(Base64, EncodesWithPadding) {
    const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {"\xff\xfe\xfd", "//79"}};
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
        auto back = base64_decode_strict(encoded);
        ASSERT_TRUE(back) << encoded << ": " << back.error().text();
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
}

// Strict decoding refuses missing or extra padding and unused bits left nonzero in the last
// character, as in Zh== and Zm9=. It also refuses padding before the end, blanks, line breaks and
// the URL-safe characters - and _.
TEST(Base64, StrictDecodingRefusesEveryOtherSpelling) {
    for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "Zh==", "Zm9=", "Zm8=Zm8=", "Zm 9v",
                            "Zm9v\n", "Zm9-", "Zm9_", "=Zm9", "Zm=v"}) {
        EXPECT_FALSE(base64_decode_strict(bad)) << bad;
    }
}

}  // namespace
}  // namespace corvanta
