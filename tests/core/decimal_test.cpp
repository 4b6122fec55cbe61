/*
 * Checks read_decimal on tables of inputs: which strings give a value of the target type and which
 * are refused. For uint16 it also checks the exact text given for each kind of refusal, where a
 * stray non-digit takes precedence over overflow.
 */
#include "core/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvanta::testing {
namespace {

struct Case {
    std::string_view text;
    std::optional<std::uint8_t> value;  // none: refused
};

TEST(ReadDecimal, AcceptsPlainDigitsWithOneLeadingPlusWithinTheType) {
    // Leading zeros never count toward overflow, so 0000000000255 still fits, while 256 is one
    // past the uint8 maximum. Spaces, a minus, a doubled plus and a hex prefix are all refused.
    const Case cases[] = {
        {"0", 0},     {"7", 7},    {"+7", 7},     {"0000000000255", 255},
        {"255", 255}, {"256", {}}, {"99999", {}}, {"", {}},
        {"+", {}},    {"++1", {}}, {"-1", {}},    {" 1", {}},
        {"1 ", {}},   {"1x", {}},  {"0x1", {}},
    };
    for (const auto& c : cases) {
        const auto got = read_decimal<std::uint8_t>(c.text);
        ASSERT_EQ(got.has_value(), c.value.has_value()) << '"' << c.text << '"';
        if (got) {
            EXPECT_EQ(*got, *c.value) << '"' << c.text << '"';
        }
    }
}

TEST(ReadDecimal, SaysWhyItRefuses) {
    EXPECT_EQ(read_decimal<std::uint16_t>("").error().text(),
              "cannot parse integer from empty string");
    EXPECT_EQ(read_decimal<std::uint16_t>("1.5").error().text(), "invalid digit found in string");
    // 65536 is one past the uint16 maximum of 65535, so it overflows although every character is a
    // digit.
    EXPECT_EQ(read_decimal<std::uint16_t>("65536").error().text(),
              "number too large to fit in target type");
    // A non-digit is what is wrong, however many digits come before it.
    for (std::string_view text : {"65536x", "99999999999999999999999.5", "+1000000 "})
        EXPECT_EQ(read_decimal<std::uint16_t>(text).error().text(), "invalid digit found in string")
            << text;
}

}  // namespace
}  // namespace corvanta::testing
