/*
 * Tests read_area on parsed JSON values: the object and array forms it accepts, which of two
 * repeated keys counts, and the exact error text for each shape it refuses. Each table runs in a
 * loop that names the input text in any failure message.
 */
#include "capture/area.h"

#include <gtest/gtest.h>

#include <string>

namespace corvanta::capture {
namespace {

TEST(ReadArea, AcceptsTheObjectAndTheArrayForm) {
    struct Case {
        const char* json;
        Area expected;
    };
    // Object keys may come in any order and unknown ones are skipped; an array gives x, y, width
    // and height by position, and large or huge numbers pass through as doubles.
    const Case cases[] = {
        {R"({"x": 10, "y": 20, "width": 100.5, "height": 50})", {10, 20, 100.5, 50}},
        {R"({"x": 10, "y": 20, "width": 100.5, "height": 50, "extra": 1})", {10, 20, 100.5, 50}},
        {R"([10, 20, 100.5, 50])", {10, 20, 100.5, 50}},
        {R"({"x": 0, "y": 0, "width": 244, "height": 84})", {0, 0, 244, 84}},
        {R"({"height": 4, "width": 3, "y": 2, "x": 1})", {1, 2, 3, 4}},
        {R"([-5, -5.25, 1e300, -10])", {-5, -5.25, 1e300, -10}},
        // Integers beyond 2^53 go to the nearest double, signed or unsigned.
        {R"([18446744073709551615, -9223372036854775808, 0, 0])",
         {18446744073709551615.0, -9223372036854775808.0, 0, 0}},
    };
    for (const Case& c : cases) {
        auto area = read_area(json::Value::parse(c.json));
        // ASSERT stops at the first refused case, so the comparison below never dereferences a
        // failed result.
        ASSERT_TRUE(area) << c.json << ": " << area.error().text();
        EXPECT_EQ(*area, c.expected) << c.json;
    }
}

TEST(ReadArea, TheLastOfTwiceGivenKeysCounts) {
    // The argument object is read into a map first, as the command bridge does.
    auto value = json::Value::parse(R"({"x": 1, "x": 5, "y": 2, "width": 3, "height": 4})");
    auto area = read_area(value);
    ASSERT_TRUE(area) << area.error().text();
    // The later "x": 5 replaces the earlier 1.
    EXPECT_EQ(area->x, 5);
}

TEST(ReadArea, RefusesOtherShapesWithTheReadersReason) {
    struct Case {
        const char* json;
        const char* reason;
    };
    // The table pins down the order of errors: in an array, an element's type is checked before
    // its length; in an object, a wrong type comes before a missing key, and a missing key is
    // reported for the first absent one in x, y, width, height order.
    const Case cases[] = {
        {R"(true)", "invalid type: boolean, expected struct Area"},
        {R"(12)", "invalid type: integer, expected struct Area"},
        {R"("0,0,1,1")", "invalid type: string, expected struct Area"},
        {R"([10, 20, 100])", "invalid length 3, expected struct Area with 4 elements"},
        {R"([])", "invalid length 0, expected struct Area with 4 elements"},
        {R"([10, 20, 100, 50, 1])", "invalid length 5, expected fewer elements in array"},
        // In an array a wrong element is named before a wrong length.
        {R"([10, "20", 100])", "field `y`: expected a number, found string"},
        {R"([10, 20, 100, null, 1])", "field `height`: expected a number, found null"},
        {R"({"x": 1, "y": 2, "width": 3})", "missing field `height`"},
        {R"({})", "missing field `x`"},
        {R"({"width": 3})", "missing field `x`"},
        {R"({"x": "1", "y": 2, "width": 3, "height": 4})",
         "field `x`: expected a number, found string"},
        // A wrong type is named before a missing key.
        {R"({"height": [4]})", "field `height`: expected a number, found array"},
        {R"({"x": 1, "y": null, "width": 3, "height": 4})",
         "field `y`: expected a number, found null"},
    };
    for (const Case& c : cases) {
        auto area = read_area(json::Value::parse(c.json));
        // ASSERT_FALSE guarantees that error() is only read from a failed result.
        ASSERT_FALSE(area) << c.json;
        EXPECT_EQ(area.error().text(), c.reason) << c.json;
    }
}

}  // namespace
}  // namespace corvanta::capture
