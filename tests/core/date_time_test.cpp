#include "core/date_time.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvanta {
namespace {

struct ParseCase {
    const char* text;
    const char* written;  // nullptr: the text must be refused
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class Rfc3339 : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Rfc3339, ReadsToUtcAndWritesBack) {
    const auto& c = GetParam();
    auto t = parse_rfc3339(c.text);
    if (!c.written) {
        EXPECT_FALSE(t.has_value()) << c.text << " read as " << format_rfc3339(*t);
        return;
    }
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().text();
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
        ParseCase{"2025-01-02T00:00:00+0900", nullptr},
        ParseCase{"2025-01-02T00:00:00+24:00", nullptr},
        ParseCase{"2025-01-02T00:00:00Z ", nullptr}, ParseCase{" 2025-01-02T00:00:00Z", nullptr},
        ParseCase{"25-01-02T00:00:00Z", nullptr}, ParseCase{"2025-1-02T00:00:00Z", nullptr},
        ParseCase{"2025-01-02T00:00:00GMT", nullptr}, ParseCase{"", nullptr},
        // the signed form is the spelling of years outside 0..9999 only
        ParseCase{"+10000-01-01T00:00:00Z", "+10000-01-01T00:00:00Z"},
        ParseCase{"-0001-12-31T23:59:59.5Z", "-0001-12-31T23:59:59.500Z"},
        ParseCase{"+10000-01-01T08:59:59+09:00", "9999-12-31T23:59:59Z"},
        ParseCase{"-0001-12-31T15:00:00-09:00", "0000-01-01T00:00:00Z"},
        ParseCase{"+999999999-12-31T23:59:59Z", "+999999999-12-31T23:59:59Z"},
        ParseCase{"-999999999-01-01T00:00:00Z", "-999999999-01-01T00:00:00Z"},
        ParseCase{"-0004-02-29T00:00:00Z", "-0004-02-29T00:00:00Z"},
        ParseCase{"-0001-02-29T00:00:00Z", nullptr}, ParseCase{"+2025-01-02T00:00:00Z", nullptr},
        ParseCase{"+09999-01-02T00:00:00Z", nullptr}, ParseCase{"-0000-01-02T00:00:00Z", nullptr},
        ParseCase{"+100-01-02T00:00:00Z", nullptr}, ParseCase{"10000-01-01T00:00:00Z", nullptr},
        ParseCase{"+1000000000-01-01T00:00:00Z", nullptr},
        // an offset must not carry the nine-digit years past what can be written back
        ParseCase{"+999999999-12-31T23:58:59-01:00", nullptr},
        ParseCase{"+999999999-12-31T23:59:59-00:01", nullptr},
        ParseCase{"+999999999-12-31T23:59:59+00:01", "+999999999-12-31T23:58:59Z"},
        ParseCase{"-999999999-01-01T00:00:00+00:01", nullptr},
        ParseCase{"-999999999-01-01T00:00:00-00:01", "-999999999-01-01T00:01:00Z"},
        ParseCase{"+-10000-01-01T00:00:00Z", nullptr}));

// Whatever a read yields, the text written from it reads back as the same instant and is written
// the same way again; the times whose offset carries them past either end of 0000..9999, or of
// the nine-digit years, are the ones that once failed. A text is refused only when its instant
// lies past the nine-digit years in UTC, which the same text with "Z" shows.
TEST(DateTime, EveryWrittenTimeReadsBack) {
    const char* dates[] = {"0000-01-01",       "0000-12-31",       "9999-01-01",
                           "9999-12-31",       "2024-02-29",       "-0001-12-31",
                           "+10000-01-01",     "+999999999-01-01", "+999999999-12-31",
                           "-999999999-01-01", "-999999999-12-31"};
    const char* times[] = {"00:00:00", "23:59:59", "12:00:00.5", "23:59:59.999999999"};
    const char* offsets[] = {"Z", "+00:01", "-00:01", "+09:00", "-09:00", "+23:59", "-23:59"};
    int refused = 0;
    for (const char* date : dates)
        for (const char* time : times)
            for (const char* offset : offsets) {
                const std::string text = fmt::format("{}T{}{}", date, time, offset);
                auto first = parse_rfc3339(text);
                if (!first) {
                    const std::string_view d = date;
                    EXPECT_TRUE((d == "+999999999-12-31" && offset[0] == '-') ||
                                (d == "-999999999-01-01" && offset[0] == '+'))
                        << text << ": " << first.error().text();
                    EXPECT_EQ(first.error().text(),
                              fmt::format("date-time out of range in \"{}\"", text));
                    EXPECT_TRUE(parse_rfc3339(fmt::format("{}T{}Z", date, time))) << text;
                    ++refused;
                    continue;
                }
                const std::string written = format_rfc3339(*first);
                auto again = parse_rfc3339(written);
                ASSERT_TRUE(again)
                    << text << " written as " << written << ": " << again.error().text();
                EXPECT_EQ(*again, *first) << text << " written as " << written;
                EXPECT_EQ(format_rfc3339(*again), written) << text;
            }
    // The times that an offset carries across midnight out of the last day (23:59:59 and its
    // fraction with all three negative offsets, 12:00:00.5 with -23:59) and out of the first
    // (00:00:00 with all three positive ones, 12:00:00.5 with +23:59).
    EXPECT_EQ(refused, 11);
}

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
