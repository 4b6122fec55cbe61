/*
 * Tests for reading and writing the settings record as JSON. `settings_from_json` accepts either
 * an object with case-sensitive keys or an array in field order (count, zoom, top, quality, x, y,
 * width, height). It rejects any whole text whose values do not fit the field types, and it
 * applies no clamping. Writing has a compact one-line form and a pretty form, and both must read
 * back to the same record.
 */
#include "window/settings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

namespace corvanta {
namespace {

// Compact form of a default `Settings`: x and y are null and the sizes always carry a decimal
// part.
constexpr std::string_view DEFAULT_COMPACT =
    R"({"count":1,"zoom":100,"top":false,"quality":90,"x":null,"y":null,"width":244.0,"height":84.0})";

TEST(SettingsFromJson, RefusesWholeFilesThatDoNotFitTheRecord) {
    // The cases cover: empty or blank text, a leading byte-order mark, trailing text or a second
    // value, integers out of range or written as fractions, exponents or strings, and null for
    // fields that cannot be null. They also cover x or y beyond int32, non-boolean `top`,
    // duplicate keys, broken nested values, an array longer than eight, and top-level values that
    // are not objects or arrays.
    const std::string_view cases[] = {
        "",
        "   ",
        "\xEF\xBB\xBF{\"count\":2}",
        R"({"count":2} x)",
        R"({"count":2}{})",
        R"({"count":-1})",
        R"({"count":256})",
        R"({"count":2.0})",
        R"({"count":"2"})",
        R"({"count":null})",
        R"({"zoom":null})",
        R"({"zoom":65536})",
        R"({"zoom":1e2})",
        R"({"quality":256})",
        R"({"width":null})",
        R"({"height":"84"})",
        R"({"width":1e400})",
        R"({"x":1.5})",
        R"({"x":2147483648})",
        R"({"y":-2147483649})",
        R"({"top":1})",
        R"({"top":null})",
        R"({"count":2,"count":2})",
        R"({"count":2,"extra":[1,})",
        R"([1,100,false,90,null,null,244.0,84.0,0])",
        R"([null])",
        R"("settings")",
        "42",
        "null",
    };
    for (auto text : cases) EXPECT_FALSE(settings_from_json(text)) << text;
}

TEST(SettingsFromJson, ReadsWhatItIsGivenWithoutClamping) {
    // Unknown keys are skipped even when they hold nested values, and out-of-range values such as
    // quality 200 are kept as given. Integer or exponent forms are accepted for the sizes. A
    // shorter array leaves the remaining fields at their defaults.
    const std::pair<std::string_view, Settings> cases[] = {
        {"{}", Settings{}},
        {" \t\r\n{}\n", Settings{}},
        {R"({"zoom":115,"x":null,"more":[{"count":7}]})", Settings{.zoom = 115}},
        {R"({"count":0,"zoom":99,"quality":200})",
         Settings{.count = 0, .zoom = 99, .quality = 200}},
        {R"({"width":300,"height":1e2})", Settings{.width = 300.0, .height = 100.0}},
        {R"({"x":-32000,"y":2147483647})", Settings{.x = -32000, .y = 2147483647}},
        {R"({"x":5})", Settings{.x = 5}},
        {R"({"Count":3,"top":true})", Settings{.top = true}},  // keys match with their case
        {R"([3,130,true,75,-10,20,286.0,288.6])",
         Settings{3, 130, true, 75, -10, 20, 286.0, 288.6}},
        {R"([2,115])", Settings{.count = 2, .zoom = 115}},
        {"[]", Settings{}},
        {R"([1,100,false,90,null,7])", Settings{.y = 7}},
    };
    for (const auto& [text, expected] : cases) {
        auto read = settings_from_json(text);
        ASSERT_TRUE(read) << text << ": " << read.error().text();
        EXPECT_EQ(*read, expected) << text;
    }
}

TEST(SettingsToJson, WritesTheCompactForm) {
    EXPECT_EQ(settings_to_json(Settings{}), DEFAULT_COMPACT);
    EXPECT_EQ(settings_to_json(Settings{5, 150, true, 60, -30000, 2147483647, 366.0, 630.0}),
              R"({"count":5,"zoom":150,"top":true,"quality":60,"x":-30000,"y":2147483647,)"
              R"("width":366.0,"height":630.0})");
}

TEST(SettingsToJson, WritesSizesInTheShortestFormThatReadsBack) {
    const std::pair<double, std::string_view> cases[] = {
        {244.0, "244.0"},
        {251.99999999999997, "251.99999999999997"},
        {280.59999999999997, "280.59999999999997"},
        {0.1, "0.1"},
        {328.8, "328.8"},
        {-0.0, "-0.0"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
    };
    // `memcmp` compares the bits, so −0.0 must come back as −0.0 and not as 0.0, and every digit
    // shown must reproduce the exact double.
    for (auto [value, text] : cases) {
        Settings s;
        s.width = value;
        const std::string json = settings_to_json(s);
        EXPECT_NE(json.find(fmt::format("\"width\":{},", text)), std::string::npos) << json;
        auto back = settings_from_json(json);
        ASSERT_TRUE(back) << json;
        EXPECT_EQ(std::memcmp(&back->width, &value, sizeof value), 0) << json;
    }
}

TEST(SettingsToPrettyJson, WritesTenLinesWithoutAFinalLineFeed) {
    // Two-space indent, a space after each colon, and no line feed after the closing brace.
    EXPECT_EQ(settings_to_pretty_json(Settings{}),
              "{\n"
              "  \"count\": 1,\n"
              "  \"zoom\": 100,\n"
              "  \"top\": false,\n"
              "  \"quality\": 90,\n"
              "  \"x\": null,\n"
              "  \"y\": null,\n"
              "  \"width\": 244.0,\n"
              "  \"height\": 84.0\n"
              "}");
}

TEST(SettingsToPrettyJson, ReadsBackAsTheSameRecord) {
    const Settings records[] = {
        Settings{},
        Settings{3, 115, true, 100, -200, 1080, 252.0, 289.79999999999995},
        Settings{.x = 10},
    };
    // Each record is checked through both the pretty and the compact form.
    for (const Settings& s : records) {
        auto back = settings_from_json(settings_to_pretty_json(s));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, s);
        EXPECT_EQ(settings_from_json(settings_to_json(s)), s);
    }
}

}  // namespace
}  // namespace corvanta
