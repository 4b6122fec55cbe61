/*
 * Tests reading of the two JSON files behind the ink schedule source (the schedules file and the
 * locale file), their conversion into Shift values, and fetch_ink, which downloads both from a
 * TestServer. read_ink_schedules and read_locale parse text into records and report errors as a
 * path of record and field names. convert_ink then joins a schedules record with a locale record,
 * translating names through the locale and dropping nodes without a setting. The helpers
 * schedules_with and node_with build schedules text around a few varying fields, so each case
 * shows only the part under test, and fetch_ink is pointed at the server through
 * CORVANTA_TEST_INK_URL, requesting the schedules file before the locale file.
 */
#include "schedule/ink_source.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "context/product.h"
#include "core/base64.h"
#include "schedule/endpoints.h"
#include "source_fixtures.h"
#include "support/test_server.h"

namespace corvanta::schedule {
namespace {

using corvanta::testing::ScopedEnv;
using corvanta::testing::TestServer;
using json::Value;

// Start and end fields shared by every node; they are valid, so only the varying part of a node
// decides a case.
constexpr std::string_view TIMES =
    R"("startTime":"2025-01-02T00:00:00Z","endTime":"2025-01-03T16:00:00Z")";
// A complete weapon entry with the id, name and image url that reading requires.
constexpr std::string_view WEAPON =
    R"({"__splatoon3ink_id":"w1","name":"Splattershot","image":{"url":"https://u/1"}})";

// A schedules file whose regular list holds the given nodes.
std::string schedules_with(std::string_view regular_nodes, std::string_view big_run = "",
                           std::string_view team = "") {
    // Doubled braces are literal braces for fmt; the three lists fill in order regular, big run,
    // team contest, and an empty argument gives an empty node list.
    return fmt::format(
        R"({{"data":{{"coopGroupingSchedule":{{"regularSchedules":{{"nodes":[{}]}},)"
        R"("bigRunSchedules":{{"nodes":[{}]}},"teamContestSchedules":{{"nodes":[{}]}}}}}}}})",
        regular_nodes, big_run, team);
}

// Builds one node with TIMES and a setting that always holds coopStage s1; the extra fields must
// be non-empty, because a comma always precedes them.
std::string node_with(std::string_view setting_fields) {
    return fmt::format(
        R"({{{},"setting":{{"coopStage":{{"id":"s1","name":"Spawning Grounds"}},{}}}}})", TIMES,
        setting_fields);
}

TEST(InkReading, SchedulesRecordRules) {
    // Accepted: empty lists, a null boss, a null or absent setting, and duplicate keys in an
    // unknown field. Rejected: null or non-array weapons, a boss or weapon missing a field, a null
    // image url, a setting without coopStage, a repeated startTime, a wrong endTime type even with
    // a null setting, a non-object setting, a missing teamContestSchedules, a null
    // coopGroupingSchedule, and trailing text.
    const std::pair<std::string, bool> cases[] = {
        {schedules_with(""), true},
        {schedules_with(node_with(R"("boss":null)")), true},
        {schedules_with(node_with(fmt::format(R"("weapons":[{}])", WEAPON))), true},
        {schedules_with(fmt::format(R"({{{},"setting":null}})", TIMES)), true},
        {schedules_with(fmt::format(R"({{{}}})", TIMES)), true},
        {schedules_with(node_with(R"("weapons":[],"x":{"y":1,"y":2})")), true},
        // Failures of the whole file.
        {schedules_with(node_with(R"("weapons":null)")), false},
        {schedules_with(node_with(R"("weapons":{})")), false},
        {schedules_with(node_with(R"("boss":{"id":"b"})")), false},
        {schedules_with(node_with(
             R"("weapons":[{"__splatoon3ink_id":"w1","name":"S","image":{"url":null}}])")),
         false},
        {schedules_with(node_with(R"("weapons":[{"__splatoon3ink_id":"w1","name":"S"}])")), false},
        {schedules_with(fmt::format(R"({{{},"setting":{{"boss":null}}}})", TIMES)), false},
        {schedules_with(fmt::format(R"({{{},"startTime":"2025-01-02T00:00:00Z"}})", TIMES)), false},
        // A wrong type in a node without setting still fails the file.
        {schedules_with(R"({"startTime":"2025-01-02T00:00:00Z","endTime":3,"setting":null})"),
         false},
        {schedules_with("", "", fmt::format(R"({{{},"setting":"x"}})", TIMES)), false},
        {R"({"data":{"coopGroupingSchedule":{"regularSchedules":{"nodes":[]},"bigRunSchedules":{"nodes":[]}}}})",
         false},
        {R"({"data":{"coopGroupingSchedule":null}})", false},
        {schedules_with("") + " x", false},
    };
    for (const auto& [body, ok] : cases) {
        auto r = read_ink_schedules(body);
        // On failure the error text is appended to the message, so a wrong verdict shows where
        // reading stopped.
        EXPECT_EQ(r.has_value(), ok) << body << (r ? "" : " → " + r.error().text());
    }
}

TEST(InkReading, LocaleRecordRules) {
    // Accepted: an empty object, unknown fields with duplicate keys, and a repeated stage id.
    // Rejected: a null or array table, an entry without a name or with a non-string name, a
    // repeated name inside one entry, an earlier malformed entry for a repeated id, a repeated
    // table key, and trailing text.
    const std::pair<std::string_view, bool> cases[] = {
        {R"({})", true},
        {R"({"stages":{"s1":{"name":"A"}},"weapons":{},"other":{"k":1,"k":2}})", true},
        {R"({"stages":{"s1":{"name":"A"},"s1":{"name":"B"}}})", true},
        {R"({"bosses":null})", false},
        {R"({"weapons":[]})", false},
        {R"({"stages":{"s1":{"title":"A"}}})", false},
        {R"({"stages":{"s1":{"name":3}}})", false},
        {R"({"stages":{"s1":{"name":"A","name":"B"}}})", false},
        // The earlier of two entries for one id must read too.
        {R"({"stages":{"s1":5,"s1":{"name":"B"}}})", false},
        {R"({"stages":{},"stages":{}})", false},
        {R"({} {})", false},
    };
    for (auto [body, ok] : cases) {
        auto r = read_locale(body);
        EXPECT_EQ(r.has_value(), ok) << body << (r ? "" : " → " + r.error().text());
    }
    // For a repeated id the later entry wins: s1 maps to B.
    auto later = read_locale(R"({"stages":{"s1":{"name":"A"},"s1":{"name":"B"}}})");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->stages.at("s1"), "B");
}

// Only the program's own files may write a record as an array of its fields.
TEST(InkReading, ARecordWrittenAsAnArrayIsAWrongType) {
    // Each pair is the text and the record name that must head the error; each array sits where
    // that record is expected.
    const std::pair<std::string, std::string_view> schedules[] = {
        {R"([{"coopGroupingSchedule":{}}])", "Ink"},
        {R"({"data":[{}]})", "InkData"},
        {R"({"data":{"coopGroupingSchedule":[{"nodes":[]},{"nodes":[]},{"nodes":[]}]}})",
         "InkCoop"},
        {R"({"data":{"coopGroupingSchedule":{"regularSchedules":[[]],)"
         R"("bigRunSchedules":{"nodes":[]},"teamContestSchedules":{"nodes":[]}}}})",
         "InkNodes"},
        {schedules_with(R"(["2025-01-02T00:00:00Z","2025-01-03T00:00:00Z",null])"), "InkShift"},
        {schedules_with(
             fmt::format(R"({{{},"setting":[{{"id":"s1","name":"S"}},null,[]]}})", TIMES)),
         "InkSetting"},
        {schedules_with(node_with(R"("boss":["b","B"])")), "InkItem"},
        {schedules_with(node_with(R"("weapons":[["w1","S",{"url":"u"}]])")), "InkWeapon"},
        {schedules_with(
             node_with(R"("weapons":[{"__splatoon3ink_id":"w1","name":"S","image":["u"]}])")),
         "InkImage"},
    };
    for (const auto& [body, record] : schedules) {
        auto r = read_ink_schedules(body);
        ASSERT_FALSE(r) << body;
        // The match is on a substring, so the text may carry a path before the record name.
        EXPECT_NE(r.error().text().find(fmt::format("{}: expected an object, found array", record)),
                  std::string::npos)
            << body << " → " << r.error().text();
    }
    // Locale stands for the whole file, LocaleName for one entry in a table.
    const std::pair<std::string_view, std::string_view> locales[] = {
        {R"([{},{},{}])", "Locale"},
        {R"({"stages":{"s1":["A"]}})", "LocaleName"},
    };
    for (auto [body, record] : locales) {
        auto r = read_locale(body);
        ASSERT_FALSE(r) << body;
        EXPECT_NE(r.error().text().find(fmt::format("{}: expected an object, found array", record)),
                  std::string::npos)
            << body << " → " << r.error().text();
    }
}

// The log shows where in the file the reading stopped, from the outside in.
TEST(InkReading, AnErrorNamesThePathToTheField) {
    // Errors list the path outermost first: list name, node index, setting, item, and then the
    // field with the expected and found types.
    const std::pair<std::string, std::string_view> schedules[] = {
        {schedules_with(node_with(R"("boss":{"id":"b","name":7})")),
         "regularSchedules: nodes[0]: setting: boss: field `name`: expected a string, found "
         "integer"},
        {schedules_with("",
                        fmt::format(R"({{{},"setting":{{"coopStage":{{"id":"s1"}}}}}})", TIMES)),
         "bigRunSchedules: nodes[0]: setting: coopStage: missing field `name`"},
        {schedules_with(
             "", "",
             node_with(fmt::format(
                 R"("weapons":[{},{{"__splatoon3ink_id":"w2","name":"S","image":{{}}}}])",
                 WEAPON))),
         "teamContestSchedules: nodes[0]: setting: weapons[1]: image: missing field `url`"},
        {schedules_with(R"({"startTime":"2025-01-02T00:00:00Z","endTime":"2025-13-01T00:00:00Z"})"),
         "regularSchedules: nodes[0]: field `endTime`: "},
    };
    for (const auto& [body, error] : schedules) {
        auto r = read_ink_schedules(body);
        ASSERT_FALSE(r) << body;
        // starts_with lets the last case check only the path for the invalid month 13, without
        // pinning the rest of the text.
        EXPECT_TRUE(r.error().text().starts_with(error)) << r.error().text();
    }
    auto locale = read_locale(R"({"bosses":{"b1":{"name":"A"},"b2":{"name":null}}})");
    ASSERT_FALSE(locale);
    // Locale paths join the table and the id with a dot, bosses.b2, unlike the colon-separated
    // schedules path.
    EXPECT_EQ(locale.error().text(), "bosses.b2: field `name`: expected a string, found null");
}

TEST(InkReading, NestingDeeperThanTheLimitFailsEitherFile) {
    // MAX_NESTING brackets inside the outer object make MAX_NESTING + 1 levels, one past the
    // limit.
    const std::string deep =
        std::string(json::MAX_NESTING, '[') + std::string(json::MAX_NESTING, ']');
    auto locale = read_locale(R"({"other":)" + deep + "}");
    ASSERT_FALSE(locale);
    // The depth is refused even though the field is unknown and never read, and both readers give
    // the same text.
    EXPECT_EQ(locale.error().text(), json::nesting_error());
    auto schedules = read_ink_schedules(R"({"other":)" + deep + "}");
    ASSERT_FALSE(schedules);
    EXPECT_EQ(schedules.error().text(), json::nesting_error());
}

TEST(InkConversion, TranslatesNamesAndKeepsListOrder) {
    // The boss id is the base64 of CoopEnemy-24; that 24 reappears as the boss Gear id below.
    const std::string boss_id = base64_encode(std::string_view("CoopEnemy-24"));
    // Regular gets three nodes (a full one, a null setting, and its own stage with a null boss),
    // big run one with an untranslated boss, team contest one with no weapons.
    auto schedules = read_ink_schedules(schedules_with(
        fmt::format(
            R"({{{0},"setting":{{"coopStage":{{"id":"s1","name":"Spawning Grounds"}},)"
            R"("boss":{{"id":"{1}","name":"Horrorboros"}},"weapons":[{2},)"
            R"({{"__splatoon3ink_id":"w2","name":"Mystery","image":{{"url":"https://u/2"}}}}]}}}},)"
            R"({{{0},"setting":null}},)"
            R"({{{0},"setting":{{"coopStage":{{"id":"s2","name":"Own Stage"}},"boss":null}}}})",
            TIMES, boss_id, WEAPON),
        node_with(R"("boss":{"id":"b9","name":"Own Boss"})"), node_with("\"weapons\":[]")));
    ASSERT_TRUE(schedules) << schedules.error().text();
    // s1, the boss id, w1 and w2 have entries; s2, b9 and the stage under s2x do not, so s2 and b9
    // keep the file's own names.
    auto locale = read_locale(R"({"stages":{"s1":{"name":"シェケナダム"},"s2x":{"name":"?"}},
        "bosses":{")" + boss_id +
                              R"(":{"name":"タツ"}},
        "weapons":{"w1":{"name":"スプラシューター"},"w2":{"name":""}}})");
    ASSERT_TRUE(locale) << locale.error().text();

    auto shifts = convert_ink(*schedules, *locale);
    ASSERT_TRUE(shifts) << shifts.error().text();
    ASSERT_EQ(shifts->size(), 4u);  // the node without setting is dropped
    const Shift& a = (*shifts)[0];
    EXPECT_EQ(a.stage, "シェケナダム");
    // Gear holds name, id and image url: the boss gets its id from the base64 id and has no image.
    EXPECT_EQ(a.boss, (Gear{"タツ", 24, std::nullopt}));
    ASSERT_EQ(a.weapons.size(), 2u);
    // The translated name is what the weapon table is searched with.
    EXPECT_EQ(a.weapons[0], (Gear{"スプラシューター", 40, "https://u/1"}));
    // A locale entry with an empty name is used all the same.
    EXPECT_EQ(a.weapons[1], (Gear{"", std::nullopt, "https://u/2"}));
    EXPECT_EQ(a.rule, "REGULAR");

    const Shift& b = (*shifts)[1];
    // The boss was null, so it stays absent instead of being looked up.
    EXPECT_EQ(b.stage, "Own Stage");
    EXPECT_EQ(b.boss, std::nullopt);
    EXPECT_TRUE(b.weapons.empty());

    // Shifts keep list order, regular nodes first, then big run, then team contest, each tagged
    // with its rule.
    EXPECT_EQ((*shifts)[2].rule, "BIG_RUN");
    // b9 has no locale entry, so the file's own name stays and no id is found.
    EXPECT_EQ((*shifts)[2].boss, (Gear{"Own Boss", std::nullopt, std::nullopt}));
    EXPECT_EQ((*shifts)[3].rule, "TEAM_CONTEST");
}

// Reading an empty or setting-less schedule succeeds; only conversion fails, because no node
// leaves a shift.
TEST(InkConversion, NoShiftGivesTheEmptyScheduleText) {
    for (std::string body :
         {schedules_with(""), schedules_with(fmt::format(R"({{{},"setting":null}})", TIMES))}) {
        auto schedules = read_ink_schedules(body);
        ASSERT_TRUE(schedules) << schedules.error().text();
        // An empty Locale is enough here, since no name needs translating.
        auto shifts = convert_ink(*schedules, Locale{});
        ASSERT_FALSE(shifts);
        EXPECT_EQ(shifts.error().text(), "開催予定が空でした");
    }
}

class InkFetch : public ::testing::Test {
protected:
    // Serves the two given texts as fixed bodies at the schedules and locale paths.
    Value routes(std::string schedules, std::string locale) {
        return {{std::string(INK_SCHEDULES_PATH), {{"body", schedules}}},
                {std::string(INK_LOCALE_PATH), {{"body", locale}}}};
    }
};

TEST_F(InkFetch, ReadsBothFiles) {
    // Four fixture shifts from one start time: two go to the regular list and one each to big run
    // and team contest.
    auto shifts = testing::fixture_shifts(DateTime{1'735'776'000, 0}, 4);
    TestServer server(
        routes(testing::ink_schedules({shifts[0], shifts[1]}, {shifts[2]}, {shifts[3]}),
               testing::ink_locale()));
    ScopedEnv base("CORVANTA_TEST_INK_URL", server.base());
    auto result = fetch_ink();
    ASSERT_TRUE(result) << result.error().text();
    ASSERT_EQ(result->size(), 4u);
    EXPECT_EQ((*result)[0].weapons[0].name, shifts[0].weapons[0]);
    EXPECT_TRUE((*result)[0].weapons[0].id.has_value());
    EXPECT_EQ((*result)[2].rule, "BIG_RUN");
    auto requests = server.requests();
    // Exactly two requests, schedules first, each with the shared user agent.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], INK_SCHEDULES_PATH);
    EXPECT_EQ(requests[1]["path"], INK_LOCALE_PATH);
    for (const auto& r : requests) EXPECT_EQ(r["headers"]["user-agent"], USER_AGENT);
}

TEST_F(InkFetch, FailingFilesAndTheirTexts) {
    TestServer server(Value::object());
    ScopedEnv base("CORVANTA_TEST_INK_URL", server.base());
    const std::string good_schedules = schedules_with(node_with(R"("boss":null)"));
    // error_start is the required prefix of the error text and requests is how many requests this
    // fetch adds; an empty prefix accepts any text.
    struct Case {
        Value schedules;
        Value locale;
        std::string error_start;
        std::size_t requests;
    };
    // A bad status or oversized schedules stops after one request, so the locale is never fetched;
    // read errors are prefixed with the URL of the failing file.
    const Case cases[] = {
        {{{"status", 404}}, {{"body", "{}"}}, "", 1},
        {{{"body", "[]"}}, {{"body", "{}"}}, server.url(INK_SCHEDULES_PATH) + ": ", 1},
        {{{"repeat", {{"byte", " "}, {"count", SCHEDULE_LIMIT + 1}}}},
         {{"body", "{}"}},
         "受信サイズが上限を超えました",
         1},
        {{{"body", good_schedules}}, {{"status", 500}}, "", 2},
        {{{"body", good_schedules}},
         {{"body", R"({"bosses":null})"}},
         server.url(INK_LOCALE_PATH) + ": ",
         2},
    };
    for (const auto& c : cases) {
        // set_routes swaps the routes on the running server, so every case shares one base URL.
        server.set_routes({{std::string(INK_SCHEDULES_PATH), c.schedules},
                           {std::string(INK_LOCALE_PATH), c.locale}});
        // Counts are compared as a difference, since the request log keeps growing across cases.
        const auto before = server.requests().size();
        auto result = fetch_ink();
        ASSERT_FALSE(result) << c.schedules.dump();
        EXPECT_TRUE(result.error().text().starts_with(c.error_start)) << result.error().text();
        EXPECT_EQ(server.requests().size(), before + c.requests) << result.error().text();
    }
}

}  // namespace
}  // namespace corvanta::schedule
