#include "core/date_time.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

struct ParseCase {
    const char* text;
    const char* written;  // nullptr: the text must be refused
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Rfc3339 : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Rfc3339, ReadsToUtcAndWritesBack) {
    const auto& c = GetParam();
    auto t = parse_rfc3339(c.text);
    if (!c.written) {
        EXPECT_FALSE(t.has_value()) << c.text << " read as " << format_rfc3339(*t);
        return;
    }
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error();
    EXPECT_EQ(format_rfc3339(*t), c.written) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Rfc3339,
    ::testing::Values(
        // offsets are applied and forgotten
        ParseCase{"2025-01-02T09:00:00+09:00", "2025-01-02T00:00:00Z"},
        ParseCase{"2025-01-02T00:00:00Z", "2025-01-02T00:00:00Z"},
        ParseCase{"2025-01-02 00:00:00Z", "2025-01-02T00:00:00Z"},
        ParseCase{"2025-01-02t00:00:00utc", "2025-01-02T00:00:00Z"},
        ParseCase{"2025-01-02T00:00:00UTC", "2025-01-02T00:00:00Z"},
        ParseCase{"2025-01-02T00:00:00z", "2025-01-02T00:00:00Z"},
        ParseCase{"2025-01-01T20:30:00-03:30", "2025-01-02T00:00:00Z"},
        ParseCase{"2025-01-01T00:30:00+01:00", "2024-12-31T23:30:00Z"},
        ParseCase{"2024-03-01T08:59:59+09:00", "2024-02-29T23:59:59Z"},
        // fractions: the fewest of 0, 3, 6 or 9 digits that show the value
        ParseCase{"2025-01-02T00:00:00.5Z", "2025-01-02T00:00:00.500Z"},
        ParseCase{"2025-01-02T00:00:00.000001Z", "2025-01-02T00:00:00.000001Z"},
        ParseCase{"2025-01-02T00:00:00.000000001Z", "2025-01-02T00:00:00.000000001Z"},
        ParseCase{"2025-01-02T00:00:00.1234Z", "2025-01-02T00:00:00.123400Z"},
        ParseCase{"2025-01-02T00:00:00.1234567Z", "2025-01-02T00:00:00.123456700Z"},
        ParseCase{"2025-01-02T00:00:00.000Z", "2025-01-02T00:00:00Z"},
        ParseCase{"2025-01-02T00:00:00.0Z", "2025-01-02T00:00:00Z"},
        ParseCase{"2025-01-02T00:00:00.9999999999Z", "2025-01-02T00:00:00.999999999Z"},
        // edge years
        ParseCase{"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
        ParseCase{"0000-01-01T00:00:00+00:01", "-0001-12-31T23:59:00Z"},
        ParseCase{"9999-12-31T23:59:59-00:01", "+10000-01-01T00:00:59Z"},
        ParseCase{"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
        // refused
        ParseCase{"2025-01-02T00:00:00", nullptr}, ParseCase{"2025-01-02", nullptr},
        ParseCase{"2025-02-29T00:00:00Z", nullptr}, ParseCase{"2025-13-01T00:00:00Z", nullptr},
        ParseCase{"2025-01-00T00:00:00Z", nullptr}, ParseCase{"2025-01-02T24:00:00Z", nullptr},
        ParseCase{"2025-01-02T00:60:00Z", nullptr}, ParseCase{"2025-01-02T00:00:60Z", nullptr},
        ParseCase{"2025-01-02X00:00:00Z", nullptr}, ParseCase{"2025-01-02T00:00:00.Z", nullptr},
        ParseCase{"2025-01-02T00:00:00+0900", nullptr}, ParseCase{"2025-01-02T00:00:00+24:00", nullptr},
        ParseCase{"2025-01-02T00:00:00Z ", nullptr}, ParseCase{" 2025-01-02T00:00:00Z", nullptr},
        ParseCase{"25-01-02T00:00:00Z", nullptr}, ParseCase{"2025-1-02T00:00:00Z", nullptr},
        ParseCase{"2025-01-02T00:00:00GMT", nullptr}, ParseCase{"", nullptr}));

TEST(DateTime, OrderAndDifference) {
    auto a = *parse_rfc3339("2025-01-02T00:00:00.750Z");
    auto b = *parse_rfc3339("2025-01-02T00:00:02.250Z");
    EXPECT_LT(a, b);
    EXPECT_EQ(seconds_between(a, b), 1);
    EXPECT_EQ(seconds_between(b, a), -2);
    EXPECT_EQ(*parse_rfc3339("2025-01-02T09:00:00+09:00"), *parse_rfc3339("2025-01-02T00:00:00Z"));
}

TEST(DateTime, CivilDaysRoundTripAcrossCenturiesAndLeapDays) {
    for (std::int64_t days = -800'000; days <= 800'000; days += 97) {
        std::int64_t y;
        unsigned m, d;
        civil_from_days(days, y, m, d);
        ASSERT_EQ(days_from_civil(y, m, d), days) << y << "-" << m << "-" << d;
    }
    EXPECT_EQ(days_from_civil(2000, 2, 29) + 1, days_from_civil(2000, 3, 1));
    EXPECT_EQ(days_from_civil(1900, 2, 28) + 1, days_from_civil(1900, 3, 1));
}

TEST(DateTime, FromUnixMillisHandlesNegativeValues) {
    EXPECT_EQ(format_rfc3339(DateTime::from_unix_millis(-1)), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(format_rfc3339(DateTime::from_unix_millis(1'735'776'000'123)),
              "2025-01-02T00:00:00.123Z");
}

}  // namespace
}  // namespace corvanta
