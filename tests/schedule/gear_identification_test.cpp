/*
 * Tests the gear identification functions against fixed case tables: the WEAPON_IDS table's shape,
 * weapon_gear's mapping of a name and optional icon URL to a Gear, boss_gear's reading of a number
 * from a Base64 id, and image_id_from_url's extraction of an id from a URL. Each URL case is built
 * around GREEN, so that id alone decides which cases match. upper() builds near-miss URLs that
 * differ from a match only in letter case.
 */
#include "schedule/gear_identification.h"

#include <gtest/gtest.h>

#include <set>

#include "core/base64.h"

namespace corvanta::schedule {
namespace {

// Both the URLs that should match and the near misses are derived from this id rather than written
// out.
constexpr std::string_view GREEN = GREEN_RANDOM_IMAGE_ID;

// ASCII-only, so multibyte names would pass through unchanged; it is used only on ids.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Strictly increasing ids, checked pair by pair, also rule out duplicate ids.
TEST(WeaponIds, TableHoldsSeventyTwoUniqueRowsInAscendingOrder) {
    ASSERT_EQ(WEAPON_IDS.size(), 72u);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < WEAPON_IDS.size(); ++i) {
        // insert reports false as its second member when the name is already in the set, flagging
        // a duplicate row.
        EXPECT_TRUE(names.insert(WEAPON_IDS[i].name).second) << WEAPON_IDS[i].name;
        if (i > 0) {
            EXPECT_LT(WEAPON_IDS[i - 1].id, WEAPON_IDS[i].id) << WEAPON_IDS[i].name;
        }
        // Every row is found by its own name.
        EXPECT_EQ(weapon_gear(WEAPON_IDS[i].name, std::nullopt).id, WEAPON_IDS[i].id);
    }
    // Pinning both ends catches a row dropped or added at either end, which the count alone would
    // not locate.
    EXPECT_EQ(WEAPON_IDS.front().name, "ボールドマーカー");
    EXPECT_EQ(WEAPON_IDS.front().id, 0);
    EXPECT_EQ(WEAPON_IDS.back().name, "クマサン印のワイパー");
    EXPECT_EQ(WEAPON_IDS.back().id, 28900);
}

// Only the plain name "ランダム" with the exact, case-sensitive green id in its URL becomes "ランダム（緑）"
// with id -1. Any other name must match a table row exactly; a trailing space or half-width kana
// gets no id.
TEST(WeaponGear, NamesAndRandomIcons) {
    const std::string green_url =
        "https://img.example/resources/prod/v2/weapon_illust/" + std::string(GREEN) + "_0.png?x=1";
    struct Case {
        std::string name;
        std::optional<std::string> url;
        std::string want_name;
        std::optional<std::int32_t> want_id;
    };
    const Case cases[] = {
        {"ランダム", green_url, "ランダム（緑）", -1},
        {"ランダム", "https://a/" + std::string(GREEN), "ランダム（緑）", -1},
        {"ランダム", "https://a/" + upper(GREEN) + "_0.png", "ランダム", std::nullopt},
        {"ランダム", "https://a/" + std::string(64, 'a') + "_0.png", "ランダム", std::nullopt},
        {"ランダム", "https://a/random.png", "ランダム", std::nullopt},
        {"ランダム", std::nullopt, "ランダム", std::nullopt},
        {"ランダム（緑）", green_url, "ランダム（緑）", std::nullopt},
        {"ランダム ", green_url, "ランダム ", std::nullopt},
        {"スプラシューター", std::nullopt, "スプラシューター", 40},
        {"スプラシューター", green_url, "スプラシューター", 40},
        {"クマサン印のワイパー", std::nullopt, "クマサン印のワイパー", 28900},
        {"スプラシューター ", std::nullopt, "スプラシューター ", std::nullopt},
        {"ｽﾌﾟﾗｼｭｰﾀｰ", std::nullopt, "ｽﾌﾟﾗｼｭｰﾀｰ", std::nullopt},
        {"n-zap85", std::nullopt, "n-zap85", std::nullopt},
        {"", std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        // The view points into c.url, which lives as long as the loop body, past the call.
        auto url = c.url ? std::optional<std::string_view>(*c.url) : std::nullopt;
        Gear g = weapon_gear(c.name, url);
        EXPECT_EQ(g.name, c.want_name) << c.name;
        EXPECT_EQ(g.id, c.want_id) << c.name << " " << c.url.value_or("-");
        // The URL is kept as the image whether or not it matched.
        EXPECT_EQ(g.image, c.url) << c.name;
    }
}

// Accepted ids decode to "CoopEnemy-" and a whole int32 with at most one sign and any leading
// zeros. Decoding is strict: padding is required, a trailing newline fails, and so do set unused
// low bits.
TEST(BossGear, NumberFromBase64Id) {
    struct Case {
        std::string id_text;
        std::optional<std::int32_t> want;
    };
    const Case cases[] = {
        {base64_encode(std::string_view("CoopEnemy-23")), 23},
        {base64_encode(std::string_view("CoopEnemy-+23")), 23},
        {base64_encode(std::string_view("CoopEnemy--7")), -7},
        {base64_encode(std::string_view("CoopEnemy-0023")), 23},
        {base64_encode(std::string_view("CoopEnemy-2147483647")), 2147483647},
        {base64_encode(std::string_view("CoopEnemy--2147483648")), -2147483647 - 1},
        {base64_encode(std::string_view("CoopEnemy-")), std::nullopt},
        {base64_encode(std::string_view("CoopEnemy-+")), std::nullopt},
        {base64_encode(std::string_view("CoopEnemy--")), std::nullopt},
        {base64_encode(std::string_view("CoopEnemy-+-7")), std::nullopt},
        {base64_encode(std::string_view("CoopEnemy-2147483648")), std::nullopt},
        {base64_encode(std::string_view("CoopEnemy--2147483649")), std::nullopt},
        {base64_encode(std::string_view("CoopEnemy-23a")), std::nullopt},
        {base64_encode(std::string_view("CoopEnemy- 23")), std::nullopt},
        {base64_encode(std::string_view("CoopEnemy-23 ")), std::nullopt},
        {base64_encode(std::string_view("coopenemy-23")), std::nullopt},
        {base64_encode(std::string_view("CoopEnemy-２３")), std::nullopt},
        {base64_encode(std::string_view("CoopEnemy-\xff")), std::nullopt},
        // "CoopEnemy-23" is 12 bytes, so its Base64 has no padding; "CoopEnemy-7" needs "=".
        {"Q29vcEVuZW15LTc=", 7},
        {"Q29vcEVuZW15LTc", std::nullopt},
        {"Q29vcEVuZW15LTc=\n", std::nullopt},
        {"Q29vcEVuZW15LTd=", std::nullopt},  // unused low bits set
        {"", std::nullopt},
    };
    // The name is passed through and no image is given, whether or not a number was found.
    for (const auto& c : cases) {
        Gear g = boss_gear(c.id_text, "オカシラ");
        EXPECT_EQ(g.id, c.want) << c.id_text;
        EXPECT_EQ(g.name, "オカシラ");
        EXPECT_EQ(g.image, std::nullopt);
    }
}

// Decoding uses only the standard alphabet.
TEST(BossGear, UrlSafeAlphabetGivesNoNumber) {
    // A text whose standard Base64 holds "+" or "/" fails when those are spelled "-" or "_".
    std::string text = "CoopEnemy-1>?";  // ends in bytes that encode to "+" and "/"
    std::string standard = base64_encode(std::string_view(text));
    // Without a "+" or "/" in the encoding, the swap below would change nothing and the test would
    // prove nothing.
    ASSERT_NE(standard.find_first_of("+/"), std::string::npos) << standard;
    std::string url_safe = standard;
    for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    EXPECT_EQ(boss_gear(url_safe, "B").id, std::nullopt);
    EXPECT_EQ(boss_gear(url_safe, "B").name, "B");
}

// The query is dropped before the last path segment is taken, so "?v=1/2" does not move it. The
// text up to the first "_" must then be the whole id: upper case is accepted, but a shorter or
// longer id, a non-hex letter, "#", ".png" or an empty last segment gives none.
TEST(ImageIdFromUrl, LastSegmentUpToUnderscore) {
    const std::string id(GREEN);
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://h/a/b/" + id + "_0.png", id},
        {"https://h/a/b/" + id + "_0.png?v=1/2", id},
        {"https://h/" + id + "?v=1", id},
        {"https://h/" + id, id},
        {id, id},
        {"https://h/" + upper(id) + "_0.png", upper(id)},
        {"https://h/" + id + "_a_b", id},
        {"https://h/a/", std::nullopt},
        {"https://h/" + id + "/", std::nullopt},
        {"https://h/" + id.substr(1) + "_0.png", std::nullopt},
        {"https://h/" + id + "0_0.png", std::nullopt},
        {"https://h/" + id + "#frag", std::nullopt},
        {"https://h/" + id + ".png", std::nullopt},
        {"https://h/" + id.substr(0, 63) + "g_0.png", std::nullopt},
        {"https://h/x?" + id, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [url, want] : cases) EXPECT_EQ(image_id_from_url(url), want) << url;
}

}  // namespace
}  // namespace corvanta::schedule
