#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvanta {

// A UTC instant to the nanosecond. Texts read with another offset are converted on reading;
// the offset is not kept.
struct DateTime {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;   // 0 .. 999'999'999

    static DateTime now();
    static DateTime from_unix_millis(std::int64_t millis);

    auto operator<=>(const DateTime&) const = default;
    bool operator==(const DateTime&) const = default;
};

// RFC 3339: YYYY-MM-DD, then "T", "t" or one blank, then HH:MM:SS with an optional fraction
// (kept to the nanosecond), then a required offset: "Z", "z", "UTC" in any case, or ±hh:mm.
// A year outside 0..9999 is read in the signed form that format_rfc3339 writes (+10000, -0001,
// up to nine digits), so every text written from a value read here reads back as that value; a
// text whose instant falls in a year past nine digits in UTC is refused.
Result<DateTime> parse_rfc3339(std::string_view text);

// YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z with the fewest of 0/3/6/9 fraction digits that
// show the value exactly; years outside 0..9999 carry a sign and at least four digits.
std::string format_rfc3339(const DateTime& t);

// Whole seconds from `a` to `b` (negative when b is earlier), rounded toward negative infinity.
std::int64_t seconds_between(const DateTime& a, const DateTime& b);

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
void civil_from_days(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day);

// The local time as "%F %T" (2024-05-01 17:05:03), from the system's time zone setting.
std::string local_time_text();

}  // namespace corvanta
