/*
 * Checks that gear, shift and snapshot records read from JSON text and are written back in one
 * compact form. Each small helper parses the text strictly and then deserializes the value, so a
 * parse failure and a field failure both show as a failed Result. Tables of RoundTrip cases pair
 * input text with its expected written text, where an empty expected text means the read must
 * fail. Snapshots are also checked to read back equal to what was written, and to write the same
 * text a second time.
 */
#include "schedule/records.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvanta::schedule {
namespace {

// A JSON parse error and a field error both come back as a failed Result, so the cases below need
// not tell them apart.
Result<Gear> gear_from(std::string_view text) {
    auto v = json::parse_strict(text);
    if (!v) return fail(v.error().text());
    return deserialize_gear(*v);
}

Result<Shift> shift_from(std::string_view text) {
    auto v = json::parse_strict(text);
    if (!v) return fail(v.error().text());
    return deserialize_shift(*v);
}

std::string written(const Gear& g) {
    std::string out;
    serialize_gear(g, out);
    return out;
}

std::string written(const Shift& s) {
    std::string out;
    serialize_shift(s, out);
    return out;
}

// Text in, and the text it is written back as (empty when the read must fail).
struct RoundTrip {
    std::string_view in;
    // An empty out means the read must fail, so no case can expect an empty written text.
    std::string_view out;
};

TEST(GearRecord, ReadsAndWritesBack) {
    const RoundTrip cases[] = {
        {R"({"name":"X"})", R"({"name":"X","id":null,"image":null})"},
        {R"({"name":"X","id":-1,"image":null})", R"({"name":"X","id":-1,"image":null})"},
        {R"({"image":"u","id":7,"name":"X"})", R"({"name":"X","id":7,"image":"u"})"},
        {R"({"name":"X","id":2147483647})", R"({"name":"X","id":2147483647,"image":null})"},
        {R"({"name":"X","id":-2147483648})", R"({"name":"X","id":-2147483648,"image":null})"},
        {R"({"name":"a","extra":[1,{"b":2}]})", R"({"name":"a","id":null,"image":null})"},
        {R"({"name":"X","Id":5})", R"({"name":"X","id":null,"image":null})"},
        {R"(["X",3,null])", R"({"name":"X","id":3,"image":null})"},
        {R"(["X",null,"u"])", R"({"name":"X","id":null,"image":"u"})"},
        {R"({"name":"ボールドマーカー","id":0,"image":null})",
         R"({"name":"ボールドマーカー","id":0,"image":null})"},
        {R"({"name":"q\"b\\s/\u0001\t\n\r\b\f\u001f\u007f"})",
         "{\"name\":\"q\\\"b\\\\s/\\u0001\\t\\n\\r\\b\\f\\u001f\x7f\",\"id\":null,\"image\":null}"},
        {R"({"name":"\u3042"})", R"({"name":"あ","id":null,"image":null})"},
        // Failures.
        {R"({"name":"X","id":"5"})", ""},
        {R"({"name":"X","id":2147483648})", ""},
        {R"({"name":"X","id":-2147483649})", ""},
        {R"({"name":"X","id":1.0})", ""},
        {R"({"name":"X","id":1e2})", ""},
        {R"({"id":3})", ""},
        {R"({"name":null})", ""},
        {R"({"name":3})", ""},
        {R"({"name":"X","image":3})", ""},
        {R"({"name":"a","name":"b"})", ""},
        {R"({"name":"a","id":null,"id":null})", ""},
        {R"(["X",3])", ""},
        {R"(["X",3,null,null])", ""},
        {R"("X")", ""},
        {"null", ""},
    };
    // A failing case only checks the failure; ASSERT_TRUE stops the test at the first case that
    // should read but does not, and prints its error text.
    for (const auto& c : cases) {
        auto g = gear_from(c.in);
        if (c.out.empty()) {
            EXPECT_FALSE(g) << c.in;
        } else {
            ASSERT_TRUE(g) << c.in << ": " << g.error().text();
            EXPECT_EQ(written(*g), c.out) << c.in;
        }
    }
}

// The fields after the two times, ending with the closing brace of the shift object.
constexpr std::string_view SHIFT_TAIL = R"("stage":"S","weapons":[],"rule":"REGULAR"})";

// The doubled braces are literal braces in fmt, so start A and end B give
// {"startTime":"A","endTime":"B", followed by the tail.
std::string shift_with_times(std::string_view start, std::string_view end) {
    return fmt::format(R"({{"startTime":"{}","endTime":"{}",{})", start, end, SHIFT_TAIL);
}

// Times take a numeric offset with a colon, or Z, z or UTC in any case, and T, t or one space
// between date and time. They are written in UTC: zero fractions are dropped and others padded to
// 3, 6 or 9 digits, so .5 gives .500 and .1234 gives .123400. Years that the offset pushes outside
// 0000..9999 gain a sign: 0000-01-01T00:00:00+09:00 less nine hours is -0001-12-31T15:00:00Z.
TEST(ShiftRecord, DateTimesAreReadWithOffsetsAndWrittenInUtc) {
    // The text read as startTime, and the text it is written back as (empty: the read fails).
    const RoundTrip cases[] = {
        {"2025-01-02T09:00:00+09:00", "2025-01-02T00:00:00Z"},
        {"2025-01-02T00:00:00Z", "2025-01-02T00:00:00Z"},
        {"2025-01-02 00:00:00Z", "2025-01-02T00:00:00Z"},
        {"2025-01-02t00:00:00utc", "2025-01-02T00:00:00Z"},
        {"2025-01-02T00:00:00UTC", "2025-01-02T00:00:00Z"},
        {"2025-01-02T00:00:00z", "2025-01-02T00:00:00Z"},
        {"2025-01-01T20:30:00-03:30", "2025-01-02T00:00:00Z"},
        {"2025-01-02T00:00:00+00:00", "2025-01-02T00:00:00Z"},
        {"2025-01-02T00:00:00.5Z", "2025-01-02T00:00:00.500Z"},
        {"2025-01-02T00:00:00.000001Z", "2025-01-02T00:00:00.000001Z"},
        {"2025-01-02T00:00:00.000000001Z", "2025-01-02T00:00:00.000000001Z"},
        {"2025-01-02T00:00:00.123456789Z", "2025-01-02T00:00:00.123456789Z"},
        {"2025-01-02T00:00:00.1234Z", "2025-01-02T00:00:00.123400Z"},
        {"2025-01-02T00:00:00.000Z", "2025-01-02T00:00:00Z"},
        {"2025-01-02T00:00:00.0Z", "2025-01-02T00:00:00Z"},
        {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},
        {"0000-01-01T09:00:00+09:00", "0000-01-01T00:00:00Z"},
        {"0000-01-01T00:00:00+09:00", "-0001-12-31T15:00:00Z"},
        {"9999-12-31T23:59:59-01:00", "+10000-01-01T00:59:59Z"},
        // Failures.
        {"2025-01-02T00:00:00", ""},
        {"2025-01-02T00:00:00.Z", ""},
        {"2025-02-29T00:00:00Z", ""},
        {"2025-13-01T00:00:00Z", ""},
        {"2025-01-02T24:00:00Z", ""},
        {"2025-01-02T00:00:00+0900", ""},
        {"2025-01-02T00:00:00Z ", ""},
        {"2025-01-02  00:00:00Z", ""},
        {"", ""},
    };
    // endTime stays fixed and valid, so only startTime decides each case.
    for (const auto& c : cases) {
        auto s = shift_from(shift_with_times(c.in, "2025-01-03T00:00:00Z"));
        if (c.out.empty()) {
            EXPECT_FALSE(s) << c.in;
        } else {
            ASSERT_TRUE(s) << c.in << ": " << s.error().text();
            EXPECT_EQ(format_rfc3339(s->start_time), c.out) << c.in;
        }
    }
    // A time given as a number or as null fails; only a string is read.
    for (std::string_view bad : {R"("startTime":1735776000)", R"("startTime":null)"}) {
        auto text = fmt::format(R"({{{},"endTime":"2025-01-03T00:00:00Z",{})", bad, SHIFT_TAIL);
        EXPECT_FALSE(shift_from(text)) << text;
    }
    // The same instant given with two offsets must compare equal, so start_time holds the instant
    // and not the offset it was written with.
    auto a = shift_from(shift_with_times("2025-01-02T09:00:00+09:00", "2025-01-03T00:00:00Z"));
    auto b = shift_from(shift_with_times("2025-01-02T00:00:00Z", "2025-01-03T00:00:00Z"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->start_time, b->start_time);
}

// boss may be missing or null and is then written as null. weapons must be an array of gears, each
// in object or array form and each with a name. stage may be empty but not null, and rule must be
// present. Unknown keys are skipped and a repeated key fails.
TEST(ShiftRecord, FieldRules) {
    // TIMES and WRITTEN are the same text because these times are already in the UTC form the
    // writer uses.
    constexpr std::string_view TIMES =
        R"("startTime":"2025-01-02T00:00:00Z","endTime":"2025-01-02T08:00:00Z")";
    constexpr std::string_view WRITTEN =
        R"("startTime":"2025-01-02T00:00:00Z","endTime":"2025-01-02T08:00:00Z")";
    // The fields after the two times, and the text the shift is written back as.
    const RoundTrip cases[] = {
        {R"("stage":"S","weapons":[],"rule":"REGULAR")",
         R"("stage":"S","boss":null,"weapons":[],"rule":"REGULAR")"},
        {R"("stage":"","boss":null,"weapons":[{"name":"W"}],"rule":"OTHER")",
         R"("stage":"","boss":null,"weapons":[{"name":"W","id":null,"image":null}],"rule":"OTHER")"},
        {R"("stage":"S","boss":{"name":"B","id":23},"weapons":[["W",40,"u"]],"rule":"BIG_RUN")",
         R"("stage":"S","boss":{"name":"B","id":23,"image":null},"weapons":[{"name":"W","id":40,"image":"u"}],"rule":"BIG_RUN")"},
        {R"("rule":"TEAM_CONTEST","weapons":[],"stage":"S","x":{"y":[null]})",
         R"("stage":"S","boss":null,"weapons":[],"rule":"TEAM_CONTEST")"},
        // Failures.
        {R"("stage":"S","rule":"REGULAR")", ""},
        {R"("stage":"S","weapons":null,"rule":"REGULAR")", ""},
        {R"("stage":"S","weapons":{},"rule":"REGULAR")", ""},
        {R"("stage":"S","weapons":[{"id":1}],"rule":"REGULAR")", ""},
        {R"("stage":null,"weapons":[],"rule":"REGULAR")", ""},
        {R"("weapons":[],"rule":"REGULAR")", ""},
        {R"("stage":"S","weapons":[],"rule":null)", ""},
        {R"("stage":"S","weapons":[])", ""},
        {R"("stage":"S","boss":"B","weapons":[],"rule":"REGULAR")", ""},
        {R"("stage":"S","boss":{"name":"B","id":1.5},"weapons":[],"rule":"REGULAR")", ""},
        {R"("stage":"S","stage":"T","weapons":[],"rule":"REGULAR")", ""},
    };
    for (const auto& c : cases) {
        // The outer doubled braces are literal, so the text is an opening brace, TIMES, a comma,
        // the case's fields and a closing brace.
        auto text = fmt::format("{{{},{}}}", TIMES, c.in);
        auto s = shift_from(text);
        if (c.out.empty()) {
            EXPECT_FALSE(s) << text;
        } else {
            ASSERT_TRUE(s) << text << ": " << s.error().text();
            EXPECT_EQ(written(*s), fmt::format("{{{},{}}}", WRITTEN, c.out)) << text;
        }
    }
}

// The array form lists startTime, endTime, stage, boss, weapons and rule in that order; five or
// seven values fail, and boss and weapons may use the gear array form.
TEST(ShiftRecord, ArrayFormNeedsAllSixFields) {
    const std::pair<std::string_view, bool> cases[] = {
        {R"(["2025-01-02T00:00:00Z","2025-01-02T08:00:00Z","S",null,[],"REGULAR"])", true},
        {R"(["2025-01-02T00:00:00Z","2025-01-02T08:00:00Z","S",["B",null,null],[["W",1,null]],"REGULAR"])",
         true},
        {R"(["2025-01-02T00:00:00Z","2025-01-02T08:00:00Z","S",[],"REGULAR"])", false},
        {R"(["2025-01-02T00:00:00Z","2025-01-02T08:00:00Z","S",null,[],"REGULAR",null])", false},
    };
    for (auto [text, ok] : cases) EXPECT_EQ(shift_from(text).has_value(), ok) << text;
}

// Ends forty hours after start; the boss has no image and the second weapon has neither id nor
// image, so the written text shows both kinds of null.
Shift sample_shift(std::int64_t start, std::string rule) {
    return Shift{DateTime{start, 0},
                 DateTime{start + 40 * 3600, 0},
                 "アラマキ砦",
                 Gear{"オカシラ", 23, std::nullopt},
                 {Gear{"スプラシューター", 40, "https://example.invalid/a.png"},
                  Gear{"ランダム", std::nullopt, std::nullopt}},
                 std::move(rule)};
}

// The writer adds no spaces and keeps the items in the order given; 123'000'000 nanoseconds are
// written as .123, and 1'735'776'000 plus forty hours is written as 2025-01-03T16:00:00Z.
TEST(SnapshotRecord, WritesCompactTextThatReadsBackTheSame) {
    Snapshot snap{DateTime{1'735'776'000, 123'000'000},
                  "Spla3 API",
                  {sample_shift(1'735'776'000, "REGULAR"), sample_shift(1'735'700'000, "OTHER")}};
    std::string text = serialize_snapshot(snap);
    EXPECT_EQ(
        text,
        R"({"fetched":"2025-01-02T00:00:00.123Z","source":"Spla3 API","items":[)"
        R"({"startTime":"2025-01-02T00:00:00Z","endTime":"2025-01-03T16:00:00Z",)"
        R"("stage":"アラマキ砦","boss":{"name":"オカシラ","id":23,"image":null},)"
        R"("weapons":[{"name":"スプラシューター","id":40,"image":"https://example.invalid/a.png"},)"
        R"({"name":"ランダム","id":null,"image":null}],"rule":"REGULAR"},)"
        R"({"startTime":"2025-01-01T02:53:20Z","endTime":"2025-01-02T18:53:20Z",)"
        R"("stage":"アラマキ砦","boss":{"name":"オカシラ","id":23,"image":null},)"
        R"("weapons":[{"name":"スプラシューター","id":40,"image":"https://example.invalid/a.png"},)"
        R"({"name":"ランダム","id":null,"image":null}],"rule":"OTHER"}]})");
    auto back = deserialize_snapshot(std::string_view(text));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, snap);
    // Appending keeps what the buffer already held.
    std::string buffer = "x";
    serialize_snapshot(snap, buffer);
    EXPECT_EQ(buffer, "x" + text);
}

TEST(SnapshotRecord, KeepsWhateverAFileHolds) {
    // More than five items, ended ones, any order: the reader keeps them as they are.
    Snapshot snap{DateTime{2'000'000'000, 0}, "splatoon3.ink", {}};
    for (std::int64_t i = 0; i < 7; ++i)
        snap.items.push_back(sample_shift(1'700'000'000 - i * 3600, "REGULAR"));
    // Starts of 1'700'000'000 - i*3600 run backwards in time, so equality also shows the order is
    // kept.
    auto back = deserialize_snapshot(std::string_view(serialize_snapshot(snap)));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, snap);
}

// A file read once is written back as a file that reads as the same snapshot, also when the
// offsets of its times carry them past either end of the years 0000..9999.
TEST(SnapshotRecord, EveryFileThatReadsIsWrittenBackReadable) {
    // Each time lies at or just past an end of the years 0000..9999, where an offset of up to
    // 23:59 crosses the boundary; the signed +10000 and -0001 forms show that extended years are
    // read as well.
    const char* times[] = {
        "9999-12-31T23:59:59-09:00",
        "0000-01-01T00:00:00+09:00",
        "9999-12-31T23:59:59.999999999-23:59",
        "0000-01-01T00:00:00.000000001+23:59",
        "9999-12-31T23:59:59Z",
        "0000-01-01T00:00:00Z",
        "+10000-01-01T00:00:00Z",
        "-0001-12-31T23:59:59.5Z",
    };
    const std::size_t n = std::size(times);
    for (const char* fetched : times)
        for (std::size_t i = 0; i < n; ++i) {
            const char* start = times[i];
            // end is the next time in the list, wrapping back to the first, so many shifts end
            // before they start and the reader must still accept them; eight fetched times by
            // eight pairs make 64 files.
            const char* end = times[(i + 1) % n];
            const std::string file = fmt::format(
                R"({{"fetched":"{}","source":"S","items":[{{"startTime":"{}","endTime":"{}",)"
                R"("stage":"","weapons":[],"rule":"REGULAR"}}]}})",
                fetched, start, end);
            auto first = deserialize_snapshot(std::string_view(file));
            ASSERT_TRUE(first) << file << ": " << first.error().text();
            // The written text must read again as an equal snapshot and write the same text, so
            // writing is stable after one read.
            const std::string written = serialize_snapshot(*first);
            auto again = deserialize_snapshot(std::string_view(written));
            ASSERT_TRUE(again) << written << ": " << again.error().text();
            EXPECT_EQ(*again, *first) << written;
            EXPECT_EQ(serialize_snapshot(*again), written);
        }
}

// Whitespace may surround the value, but a byte-order mark or any other trailing text fails. The
// array form needs exactly fetched, source and items, items must be an array, and each shift keeps
// its own field and time rules.
TEST(SnapshotRecord, WholeTextRules) {
    const std::string good =
        R"({"fetched":"2025-01-02T00:00:00Z","source":"Spla3 API","items":[]})";
    const std::pair<std::string, bool> cases[] = {
        {good, true},
        {good + " \n\t\r", true},
        {" " + good, true},
        {R"(["2025-01-02T00:00:00Z","Spla3 API",[]])", true},
        {"\xEF\xBB\xBF" + good, false},
        {good + "x", false},
        {good + "{}", false},
        {good + "\n}", false},
        {"", false},
        {R"({"fetched":"2025-01-02T00:00:00Z","source":"Spla3 API"})", false},
        {R"({"fetched":"2025-01-02T00:00:00Z","source":"Spla3 API","items":null})", false},
        {R"({"fetched":"2025-01-02T00:00:00","source":"Spla3 API","items":[]})", false},
        {R"({"fetched":"2025-01-02T00:00:00Z","source":null,"items":[]})", false},
        {R"({"fetched":"2025-01-02T00:00:00Z","source":"a","source":"b","items":[]})", false},
        {R"({"fetched":"2025-01-02T00:00:00Z","source":"S","items":[{"startTime":"x"}]})", false},
        {R"(["2025-01-02T00:00:00Z","Spla3 API"])", false},
    };
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(deserialize_snapshot(std::string_view(text)).has_value(), ok) << text;
}

}  // namespace
}  // namespace corvanta::schedule
