/*
 * Checks the error texts that read_byte_arg and read_text_arg give for a wrong argument. The
 * refused value appears as compact JSON, with object keys sorted, cut after 40 characters with
 * "…". The cases cover Japanese text, long strings and arrays nested far deeper than a recursive
 * walk could take. nested_arrays builds such a value without recursion, and each value is moved,
 * never copied, into the argument object.
 */
#include "main/command_args.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace corvanta {
namespace {

using json::Value;

// Joins `count` copies of `piece`; a count of 0 gives an empty string.
std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Built level by level: nothing here may recurse over the depth.
Value nested_arrays(std::size_t depth) {
    // Depth 1 is a single empty array, and each later level wraps the one before, so depth 3 gives
    // [[[]]].
    Value v = Value::array();
    for (std::size_t i = 1; i < depth; ++i) {
        Value outer = Value::array();
        outer.push_back(std::move(v));
        v = std::move(outer);
    }
    return v;
}

// The error shows the refused value as compact JSON, cut after 40 characters with "…".
TEST(CommandArgs, ARefusedValueIsShownByItsFirstFortyCharacters) {
    const std::string ko = "コ";
    // 38 x's plus two quotes make exactly 40 characters and are shown whole. With 39 x's the text
    // is 41 characters, so the quote and 39 x's are kept and "…" is added.
    std::pair<Value, std::string> cases[] = {
        {Value(256), "256"},
        {Value(90.5), "90.5"},
        {Value("abc"), R"("abc")"},
        {Value::parse(R"({"b":[1,{"c":null}],"a":true})"), R"({"a":true,"b":[1,{"c":null}]})"},
        {Value(repeat("x", 38)), fmt::format("\"{}\"", repeat("x", 38))},
        {Value(repeat("x", 39)), fmt::format("\"{}…", repeat("x", 39))},
        // Japanese text is cut by characters, never inside one.
        {Value(repeat(ko, 38)), fmt::format("\"{}\"", repeat(ko, 38))},
        {Value::array({repeat(ko, 1000)}), fmt::format("[\"{}…", repeat(ko, 38))},
        {Value::array({"a\"\n"}), R"(["a\"\n"])"},
        {Value::object({{repeat(ko, 50), 1}}), fmt::format("{{\"{}…", repeat(ko, 38))},
        {Value(std::vector<int>(100, 7)), fmt::format("[{}7…", repeat("7,", 19))},
        // Far deeper than any stack holds when walked whole.
        {nested_arrays(160'000), fmt::format("{}…", repeat("[", 40))},
    };
    // Bound by non-const reference so each value can be moved out of the table.
    for (auto& [value, shown] : cases) {
        Value args = Value::object();
        args["value"] = std::move(value);  // a copy would recurse over the depth
        auto r = read_byte_arg(args, "value", "set_quality");
        ASSERT_FALSE(r) << shown;
        EXPECT_EQ(r.error().text(),
                  fmt::format("コマンド set_quality の引数 value が不正です: 0 から 255 "
                              "までの整数が必要ですが、{} でした",
                              shown));
    }
}

TEST(CommandArgs, TextArgumentErrorsCutDeepAndLongValuesToo) {
    std::pair<Value, std::string> cases[] = {
        {Value::array({std::string(3000, 'a')}), fmt::format("[\"{}…", std::string(38, 'a'))},
        {nested_arrays(200'000), fmt::format("{}…", repeat("[", 40))},
        {Value(nullptr), "null"},
    };
    for (auto& [value, shown] : cases) {
        Value args = Value::object();
        args["name"] = std::move(value);
        auto r = read_text_arg(args, "name", "copy_image");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), fmt::format("コマンド copy_image の引数 name が不正です: "
                                                "文字列が必要ですが、{} でした",
                                                shown));
    }
}

}  // namespace
}  // namespace corvanta
