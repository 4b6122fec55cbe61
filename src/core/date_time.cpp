/*
 * Converts between RFC 3339 text and DateTime, a UTC count of seconds since 1970 plus nanoseconds.
 * Parsing walks the text once with a Cursor and reads the year with read_year. It checks field
 * ranges only after the whole syntax has matched, turns the date into a day count with
 * days_from_civil and subtracts the offset. Formatting splits the seconds back with
 * civil_from_days. The writable-second bounds tie the two together, so parsing accepts only
 * instants whose UTC form the formatter can write.
 */
#include "core/date_time.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "core/ascii.h"

namespace corvanta {
namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::size_t MAX_SIGNED_YEAR_DIGITS = 9;

// Proleptic Gregorian rule, correct for negative years too because a multiple leaves remainder
// zero either way: 1900 is not leap, while 2000 and year 0 are.
bool is_leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1..12; parse_rfc3339 checks the month first, so a month of 13 never indexes past
// DAYS.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : DAYS[m - 1];
}

// A cursor over the text that reads fixed-width digit groups and single characters.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    // Reads exactly `n` digits. On failure `i` stays put (though `out` may be partly written),
    // which lets read_year try the signed form from the same place.
    bool digits(std::size_t n, unsigned& out) {
        if (i + n > s.size()) return false;
        out = 0;
        for (std::size_t k = 0; k < n; ++k) {
            char c = s[i + k];
            if (c < '0' || c > '9') return false;
            out = out * 10 + static_cast<unsigned>(c - '0');
        }
        i += n;
        return true;
    }
    bool take(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool take_any(std::string_view set) {
        if (i < s.size() && set.find(s[i]) != std::string_view::npos) {
            ++i;
            return true;
        }
        return false;
    }
    bool take_ci(std::string_view word) {
        if (!starts_with_ignoring_ascii_case(s.substr(i), word)) return false;
        i += word.size();
        return true;
    }
    bool at_end() const { return i == s.size(); }
};

// Four digits, or the signed form that format_rfc3339 writes for a year outside 0..9999. An
// offset can carry a four-digit year just past either end (9999-12-31T23:59:59-09:00 is in the
// year 10000 in UTC), and the file written from it must read back. The signed form stays the
// only spelling of those years, and nine digits keep the seconds far inside 64 bits.
bool read_year(Cursor& c, std::int64_t& year) {
    unsigned four;
    if (c.digits(4, four)) {
        year = four;
        return true;
    }
    if (!c.take_any("+-")) return false;
    const bool negative = c.s[c.i - 1] == '-';
    std::size_t n = 0;
    std::int64_t magnitude = 0;
    for (; c.i < c.s.size() && c.s[c.i] >= '0' && c.s[c.i] <= '9'; ++c.i, ++n) {
        // A tenth digit refuses the year rather than reading on.
        if (n == MAX_SIGNED_YEAR_DIGITS) return false;
        magnitude = magnitude * 10 + (c.s[c.i] - '0');
    }
    year = negative ? -magnitude : magnitude;
    // The signed form must name a year outside 0..9999 with at least four digits: "+10000" and
    // "-0001" pass, while "+2024", "-0000" and "+123" fail.
    return n >= 4 && (year < 0 || year > 9999);
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Howard Hinnant's algorithm, valid for the whole int64 range we use.
    y -= m <= 2;
    // Floor division into 400-year cycles, so year -1 falls in cycle -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The day of the year is counted from 1 March, so February's length only touches the end of
    // the counted year.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Worked example: 2000-03-01 gives era 5, yoe 0 and doy 0, so 5*146097 - 719468 = 11017;
    // 1970-01-01 gives 0.
    return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

void civil_from_days(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) {
    z += 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const auto doe = static_cast<unsigned>(z - era * 146'097);
    // Takes out the leap days counted up to `doe` so that dividing by 365 gives the year within
    // the cycle, the cycle's last day included.
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the following civil year in this March-based count.
    year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

namespace {

// The instants whose UTC form the signed year of at most nine digits can write.
const std::int64_t FIRST_WRITABLE_SECOND = days_from_civil(-999'999'999, 1, 1) * SECONDS_PER_DAY;
// That is 999999999-12-31T23:59:59Z, the last second of the last nine-digit year.
const std::int64_t LAST_WRITABLE_SECOND =
    days_from_civil(1'000'000'000, 1, 1) * SECONDS_PER_DAY - 1;

}  // namespace

DateTime DateTime::now() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::int64_t s = ns / 1'000'000'000;
    std::int64_t rem = ns % 1'000'000'000;
    // Truncating division leaves a negative remainder before 1970; borrowing one second keeps
    // nanos in 0..999999999.
    if (rem < 0) {
        rem += 1'000'000'000;
        --s;
    }
    return {s, static_cast<std::uint32_t>(rem)};
}

DateTime DateTime::from_unix_millis(std::int64_t millis) {
    std::int64_t s = millis / 1000;
    std::int64_t ms = millis % 1000;
    // Same floor step: -1500 ms becomes -2 s plus 500'000'000 ns.
    if (ms < 0) {
        ms += 1000;
        --s;
    }
    return {s, static_cast<std::uint32_t>(ms * 1'000'000)};
}

Result<DateTime> parse_rfc3339(std::string_view text) {
    Cursor c{text};
    std::int64_t year;
    unsigned month, day, hour, minute, second;
    if (!read_year(c, year) || !c.take('-') || !c.digits(2, month) || !c.take('-') ||
        !c.digits(2, day))
        return fail(fmt::format("invalid date in \"{}\"", text));
    if (!c.take_any("Tt "))
        return fail(fmt::format("expected \"T\" between date and time in \"{}\"", text));
    if (!c.digits(2, hour) || !c.take(':') || !c.digits(2, minute) || !c.take(':') ||
        !c.digits(2, second))
        return fail(fmt::format("invalid time in \"{}\"", text));

    std::uint32_t nanos = 0;
    if (c.take('.')) {
        std::size_t n = 0;
        // Digits past the ninth are read but dropped, so the fraction is truncated, not rounded.
        while (c.i < text.size() && text[c.i] >= '0' && text[c.i] <= '9') {
            if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[c.i] - '0');
            ++n;
            ++c.i;
        }
        if (n == 0) return fail(fmt::format("empty fraction in \"{}\"", text));
        // Scales a short fraction up: ".5" becomes 500'000'000 ns.
        for (; n < 9; ++n) nanos *= 10;
    }

    std::int64_t offset = 0;
    if (c.take_any("Zz") || c.take_ci("UTC")) {
        offset = 0;
    } else if (c.i < text.size() && (text[c.i] == '+' || text[c.i] == '-')) {
        const bool negative = text[c.i++] == '-';
        unsigned oh, om;
        // Offsets up to ±23:59 are taken; the sign was consumed before the hours.
        if (!c.digits(2, oh) || !c.take(':') || !c.digits(2, om) || oh > 23 || om > 59)
            return fail(fmt::format("invalid offset in \"{}\"", text));
        offset = (negative ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
    } else {
        return fail(fmt::format("missing offset in \"{}\"", text));
    }
    if (!c.at_end()) return fail(fmt::format("unexpected text after date-time \"{}\"", text));

    // Ranges are checked only after the whole syntax matched, and the month before days_in_month
    // uses it.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return fail(fmt::format("impossible date in \"{}\"", text));
    // A leap second of 60 is refused.
    if (hour > 23 || minute > 59 || second > 59)
        return fail(fmt::format("impossible time in \"{}\"", text));

    // Subtracting the offset gives UTC: 10:00:00+09:00 becomes 01:00:00Z on the same day.
    std::int64_t s = days_from_civil(year, month, day) * SECONDS_PER_DAY +
                     std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second - offset;
    // An offset can carry the largest years one past what the written form holds
    // (+999999999-12-31T23:59:59-01:00 is in the year 1000000000 in UTC): such a value could be
    // written but never read back, so it is not read either.
    if (s < FIRST_WRITABLE_SECOND || s > LAST_WRITABLE_SECOND)
        return fail(fmt::format("date-time out of range in \"{}\"", text));
    return DateTime{s, nanos};
}

std::string format_rfc3339(const DateTime& t) {
    // Floor split for instants before 1970: -1 gives day -1 and 86399 seconds, which is
    // 1969-12-31T23:59:59Z.
    std::int64_t days = t.seconds / SECONDS_PER_DAY;
    std::int64_t secs = t.seconds % SECONDS_PER_DAY;
    if (secs < 0) {
        secs += SECONDS_PER_DAY;
        --days;
    }
    std::int64_t year;
    unsigned month, day;
    civil_from_days(days, year, month, day);

    std::string out =
        (year >= 0 && year <= 9999) ? fmt::format("{:04}", year) : fmt::format("{:+05}", year);
    out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", month, day, secs / 3600, secs / 60 % 60,
                       secs % 60);
    if (t.nanos != 0) {
        // 500'000'000 ns is written ".500", 1'000 ns ".000001" and 1 ns ".000000001".
        if (t.nanos % 1'000'000 == 0)
            out += fmt::format(".{:03}", t.nanos / 1'000'000);
        else if (t.nanos % 1000 == 0)
            out += fmt::format(".{:06}", t.nanos / 1000);
        else
            out += fmt::format(".{:09}", t.nanos);
    }
    out += 'Z';
    return out;
}

std::int64_t seconds_between(const DateTime& a, const DateTime& b) {
    std::int64_t s = b.seconds - a.seconds;
    // Borrows a second when b's fraction is smaller: from (0 s, 0.5 s) to (1 s, 0) is 0.
    if (b.nanos < a.nanos) --s;
    return s;
}

std::string local_time_text() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    tzset();  // a changed TZ or /etc/localtime counts from the next line on
    localtime_r(&now, &local);
    char buf[32];
    std::size_t n = std::strftime(buf, sizeof buf, "%F %T", &local);
    return std::string(buf, n);
}

}  // namespace corvanta
