/*
 * Tests the JSON readers parse_strict, parse_last_wins and parse_last_wins_huge_as_null, and the
 * helpers that read a parsed Value. Each reader takes a whole text with only white space around a
 * single value. Each refuses a byte order mark, a raw NUL byte and nesting past MAX_NESTING, and
 * reports its errors in UTF-8 along with their place. The readers differ on repeated keys, which
 * parse_strict refuses and the others settle by keeping the last. They also differ on numbers
 * beyond a double's range, which only parse_last_wins_huge_as_null reads, as null. RecordFields
 * reads a record from either object or array form, and the read_* helpers check type and range.
 */
#include "core/strict_json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>

#include "core/utf8.h"

namespace corvanta::json {
namespace {

TEST(ParseStrict, AcceptsAndRefusesWholeTexts) {
    using namespace std::string_view_literals;
    // The duplicate check applies within one object only, and the cases hold it at every depth,
    // including inside an array.
    const std::pair<std::string_view, bool> cases[] = {
        {R"({"a":1})", true},
        {" {\"a\":1} \n\t", true},
        {R"({"a":{"b":1},"b":{"b":2}})", true},  // the same key in two objects is fine
        {R"([{"a":1},{"a":2}])", true},
        {R"({"a":1,"a":1})", false},
        {R"({"a":{"b":1,"b":2}})", false},
        {R"([{"a":1,"a":2}])", false},
        {R"({"A":1,"a":2})", true},  // keys match with their letter case
        {"\xEF\xBB\xBF{\"a\":1}", false},
        {R"({"a":1} x)", false},
        {R"({"a":1}{})", false},
        {R"({"a":1)", false},
        {"", false},
        // A NUL byte is no white space: the text goes on after the value.
        {"{\"count\":3}\0junk"sv, false},
        {"{\"count\":3}\0"sv, false},
        {"3 \0"sv, false},
        {"\0{}"sv, false},
        {"{\"a\":\"x\0y\"}"sv, false},
        {R"({"a":"x\u0000y"})", true},  // escaped, a NUL is a character like any other
    };
    // has_value alone is checked here; the error texts are covered by the tests below.
    for (auto [text, ok] : cases) EXPECT_EQ(parse_strict(text).has_value(), ok) << text;
}

TEST(ParseStrict, DuplicateKeyErrorNamesTheKey) {
    auto r = parse_strict(R"({"name":"a","name":"b"})");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("name"), std::string::npos) << r.error().text();
}

// What the log and the page show: where the text broke, in valid UTF-8, without the library's
// "[json.exception.parse_error.101]" tag; a byte of the answer that is no UTF-8 is not passed on.
TEST(ParseStrict, ASyntaxErrorSaysWhereWithoutTheLibrarysTagInValidUtf8) {
    struct Case {
        std::string_view text;
        std::string_view where;
    };
    // Columns count bytes from 1. In the first case the braces, quotes, a and colon take columns 1
    // to 5, so the stray byte is at 6. In the last case the text ends after 6 bytes, so the error
    // is at column 7.
    const Case cases[] = {
        {"{\"a\":\x81}", "line 1, column 6"},
        {"{\"a\":1,\n \"b\":\xFF\xFE}", "line 2, column 6"},
        {"{\"a\":\"x\x81y\"}", "line 1, column 8"},
        {"{\"a\":1", "line 1, column 7"},
    };
    for (const Case& c : cases) {
        auto r = parse_strict(c.text);
        ASSERT_FALSE(r) << c.text;
        const std::string& text = r.error().text();
        EXPECT_TRUE(text.starts_with("parse error at ")) << text;
        EXPECT_NE(text.find(c.where), std::string::npos) << text;
        EXPECT_EQ(text.find("json.exception"), std::string::npos) << text;
        EXPECT_TRUE(is_utf8(text)) << text;
    }
}

enum class Nest { arrays, objects };

// `depth` arrays or objects, one inside the other, around a 0.
std::string nested(std::size_t depth, Nest kind) {
    const bool objects = kind == Nest::objects;
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += objects ? R"({"a":)" : "[";
    text += "0";
    for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
    return text;
}

TEST(ParseStrict, EveryReaderStopsAtTheSameNestingDepth) {
    using Reader = Result<Value> (*)(std::string_view);
    const std::pair<const char*, Reader> readers[] = {
        {"parse_strict", parse_strict},
        {"parse_last_wins", parse_last_wins},
        {"parse_last_wins_huge_as_null", parse_last_wins_huge_as_null}};
    // The depth of a mix counts arrays and objects alike. "[{}]" around MAX_NESTING - 1 objects is
    // exactly MAX_NESTING deep, and around MAX_NESTING objects it is one level too deep. Nesting
    // within a later array element also counts.
    const std::pair<std::string, bool> cases[] = {
        {nested(MAX_NESTING, Nest::arrays), true},
        {nested(MAX_NESTING, Nest::objects), true},
        {fmt::format("[{}]", nested(MAX_NESTING - 1, Nest::objects)), true},
        {nested(MAX_NESTING + 1, Nest::arrays), false},
        {nested(MAX_NESTING + 1, Nest::objects), false},
        {fmt::format("[{}]", nested(MAX_NESTING, Nest::objects)), false},
        {fmt::format("[1,[2],{}]", nested(MAX_NESTING, Nest::arrays)), false},
        // Deep enough to overflow any stack if anything walked it recursively.
        {nested(1'000'000, Nest::arrays), false},
        {std::string(1'000'000, '['), false},
    };
    for (auto [reader_name, reader] : readers)
        for (const auto& [text, ok] : cases) {
            auto v = reader(text);
            EXPECT_EQ(v.has_value(), ok)
                << reader_name << " " << text.substr(0, 20) << " (" << text.size() << " bytes)";
            // The error text is only compared when the reader failed as expected, since an
            // unexpected success has no error to read.
            if (!ok && !v) {
                EXPECT_EQ(v.error().text(), nesting_error()) << reader_name;
            }
        }
    // The nesting error text is expected to name 128 as the limit.
    EXPECT_EQ(nesting_error(), "arrays and objects nested more than 128 deep");
}

TEST(ParseLastWins, KeepsTheLastValueOfARepeatedKeyAndTheOtherRules) {
    auto v = parse_last_wins(R"({"a":1,"b":{"c":1,"c":[2]},"a":3})");
    ASSERT_TRUE(v) << v.error().text();
    // The later "a":3 takes the first key's place in the output order, and the inner repeated "c"
    // keeps [2].
    EXPECT_EQ(v->dump(), R"({"a":3,"b":{"c":[2]}})");
    using namespace std::string_view_literals;
    for (std::string_view text : {"\xEF\xBB\xBF{}"sv, "{} x"sv, "{\"a\":1"sv, ""sv, "{}\0{}"sv})
        EXPECT_FALSE(parse_last_wins(text)) << text;
}

// Only a number beyond a double's range changes: it is null, and every other rule holds, with
// the same error at the same place.
TEST(ParseLastWinsHugeAsNull, ReadsANumberBeyondADoubleAsNullAndKeepsTheOtherRules) {
    // The text is a 1 followed by 400 zeros, an integer far beyond any double.
    std::string long_integer(401, '0');  // 1 and 400 zeros
    long_integer.front() = '1';
    const std::pair<std::string_view, std::string_view> read[] = {
        {R"({"a":1e400,"b":[-2E+308,1e-400,0.5e308],"c":"1e400","a":2})",
         R"({"a":2,"b":[null,0.0,5e+307],"c":"1e400"})"},
        {R"([1e400])", "[null]"},
        {long_integer, "null"},
        {R"({"k\"1e400":1e400})", R"({"k\"1e400":null})"},
    };
    for (const auto& [text, expected] : read) {
        auto v = parse_last_wins_huge_as_null(text);
        ASSERT_TRUE(v) << text << ": " << v.error().text();
        EXPECT_EQ(v->dump(), expected) << text;
        // Each of these texts holds a too-large number, so the plain reader must refuse it.
        EXPECT_FALSE(parse_last_wins(text)) << text << ": what parse_last_wins refuses";
    }
    using namespace std::string_view_literals;
    for (std::string_view text : {"\xEF\xBB\xBF{\"a\":1e400}"sv, R"({"a":1e400} x)"sv,
                                  R"({"a":1e400x})"sv, R"({"a":1e400)"sv, R"({"a":01e400})"sv,
                                  "{\"a\":1e400,\"b\":\"\xff\"}"sv, "{\"a\":1e400}\0{}"sv}) {
        auto v = parse_last_wins_huge_as_null(text);
        EXPECT_FALSE(v) << text;
    }
    // The place of an error after such a number is where it is in the text.
    auto broken = parse_last_wins_huge_as_null(R"({"a":1e400,"b":tru})");
    ASSERT_FALSE(broken);
    // 10000 has the same length as 1e400, so the same error column shows that the place was
    // counted in the original text.
    EXPECT_EQ(broken.error().text(), parse_last_wins(R"({"a":10000,"b":tru})").error().text());
}

// The order here is the order of the array form: element 0 is name, 1 is id and 2 is flag.
constexpr std::array<std::string_view, 3> FIELDS = {"name", "id", "flag"};

TEST(RecordFields, ObjectAndArrayFormsGiveTheSameFields) {
    // In object form the key order does not matter and an unknown key such as "extra" is ignored.
    for (std::string_view text :
         {R"({"flag":true,"name":"x","id":3,"extra":[1,{"b":2}]})", R"(["x",3,true])"}) {
        auto v = parse_strict(text);
        ASSERT_TRUE(v);
        auto r = RecordFields::open(*v, FIELDS, "Rec");
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*read_string(r->get(0), "name"), "x");
        EXPECT_EQ(*read_int<std::int32_t>(r->get(1), "id"), 3);
        EXPECT_EQ(*read_bool(r->get(2), "flag"), true);
    }
}

TEST(RecordFields, ArrayFormNeedsExactlyOneElementPerField) {
    // Two or four elements, an empty array and a bare string or number are each refused for a
    // record of three fields.
    for (std::string_view text : {R"(["x",3])", R"(["x",3,true,null])", R"([])", R"("x")", "3"}) {
        auto v = parse_strict(text);
        ASSERT_TRUE(v);
        EXPECT_FALSE(RecordFields::open(*v, FIELDS, "Rec")) << text;
    }
}

TEST(RecordFields, AbsentAndNullAreNoneOnlyForOptionalReaders) {
    auto v = parse_strict(R"({"name":null})");
    auto r = RecordFields::open(*v, FIELDS, "Rec");
    // A key given as null and a key that is absent both read as none.
    EXPECT_TRUE(is_none(r->get(0)));
    EXPECT_TRUE(is_none(r->get(1)));
    EXPECT_FALSE(read_string(r->get(0), "name"));
    EXPECT_FALSE(read_string(r->get(1), "id"));
}

TEST(ReadInt, TakesOnlyPlainIntegersInRange) {
    struct Case {
        const char* json;
        bool ok;
    };
    const Case cases[] = {
        {"0", true},           {"-1", true},
        {"2147483647", true},  {"-2147483648", true},
        {"2147483648", false}, {"-2147483649", false},
        {"1.0", false},        {"1e2", false},
        {"1E0", false},        {"\"5\"", false},
        {"true", false},       {"null", false},
        {"[1]", false},        {"18446744073709551615", false},
        {"-0", true},
    };
    for (const auto& c : cases) {
        auto v = parse_strict(c.json);
        ASSERT_TRUE(v) << c.json;
        EXPECT_EQ(read_int<std::int32_t>(&*v, "id").has_value(), c.ok) << c.json;
    }
    auto v = parse_strict("255");
    EXPECT_EQ(*read_int<std::uint8_t>(&*v, "count"), 255);
    v = parse_strict("256");
    EXPECT_FALSE(read_int<std::uint8_t>(&*v, "count"));
    v = parse_strict("-1");
    EXPECT_FALSE(read_int<std::uint8_t>(&*v, "count"));
}

TEST(Dump, CompactKeepsUtf8AndEscapesControlCharacters) {
    Ordered o;
    o["name"] = "ボールド\"\\\n\x01/";
    o["id"] = nullptr;
    o["a"] = 244.0;
    EXPECT_EQ(dump_compact(o),
              "{\"name\":\"ボールド\\\"\\\\\\n\\u0001/\",\"id\":null,\"a\":244.0}");
    EXPECT_EQ(
        dump_pretty(o),
        "{\n  \"name\": \"ボールド\\\"\\\\\\n\\u0001/\",\n  \"id\": null,\n  \"a\": 244.0\n}");
}

}  // namespace
}  // namespace corvanta::json
