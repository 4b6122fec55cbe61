/*
 * Tests the Spla3 source in three stages. read_spla3_results parses one answer body strictly;
 * convert_spla3 turns the regular and team-contest results into Shift records; fetch_spla3
 * requests both paths from a TestServer whose base URL it takes from CORVANTA_TEST_SPLA3_URL. The
 * reading tests fix which fields may be null, missing or of other types, how an error names the
 * path to the failing field, and the nesting limit. The fetch tests fix the request order, and
 * that a failed first answer stops before the second request.
 */
#include "schedule/spla3_source.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base64.h"
#include "schedule/endpoints.h"
#include "schedule/gear_identification.h"
#include "source_fixtures.h"
#include "support/test_server.h"

namespace corvanta::schedule {
namespace {

using corvanta::testing::ScopedEnv;
using corvanta::testing::TestServer;
using json::Value;

// Both times carry the +09:00 offset the service writes. answer_with puts them before the fields
// under test, so a start_time among those fields is a duplicate key.
constexpr std::string_view TIMES =
    R"("start_time":"2025-01-02T09:00:00+09:00","end_time":"2025-01-04T01:00:00+09:00")";

// Builds a one-shift answer; doubled braces are literal braces in fmt.
std::string answer_with(std::string_view shift_fields) {
    return fmt::format(R"({{"results":[{{{},{}}}]}})", TIMES, shift_fields);
}

TEST(Spla3Reading, RecordRules) {
    struct Case {
        std::string body;
        bool ok;
    };
    // Accepted: trailing whitespace, unknown keys (even with duplicate keys inside them), and a
    // null stage, boss or weapons. The whole answer fails on: null or missing results, a duplicate
    // key in an object being read, text after the answer, a leading byte-order mark, a wrong type,
    // a missing name or boss id, or a time without an offset.
    const Case cases[] = {
        {R"({"results":[]})", true},
        {R"({"results":[]} )"
         "\n",
         true},
        {R"({"results":[],"extra":{"a":1,"a":[2]}})", true},
        {answer_with(R"("stage":null,"boss":null,"weapons":null)"), true},
        {answer_with(R"("stage":{"name":"S","image":null,"id":"x","more":{}})"), true},
        {answer_with(R"("boss":{"id":"x","name":"B","image":{"url":"u"}})"), true},
        {answer_with(R"("weapons":[{"name":"W"},{"name":"V","image":"u"}])"), true},
        {answer_with(R"("is_big_run":true)"), true},
        // Failures of the whole answer.
        {R"({"results":null})", false},
        {R"({})", false},
        {R"({"results":[],"results":[]})", false},
        {R"({"results":[]}x)", false},
        {R"({"results":[]}{})", false},
        {"\xEF\xBB\xBF"
         R"({"results":[]})",
         false},
        {"", false},
        {answer_with(R"("is_big_run":null)"), false},
        {answer_with(R"("is_big_run":"true")"), false},
        {answer_with(R"("stage":{"name":"S","image":3})"), false},
        {answer_with(R"("stage":{"image":"u"})"), false},
        {answer_with(R"("stage":"S")"), false},
        {answer_with(R"("boss":{"name":"B"})"), false},
        {answer_with(R"("boss":{"id":5,"name":"B"})"), false},
        {answer_with(R"("weapons":[{"name":"W"},{"image":"u"}])"), false},
        {answer_with(R"("weapons":{"name":"W"})"), false},
        {answer_with(R"("start_time":"2025-01-01T00:00:00Z")"), false},
        {answer_with(R"("stage":{"name":"S","name":"T"})"), false},
        {R"({"results":[{"start_time":"2025-01-02T00:00:00","end_time":"2025-01-03T00:00:00Z"}]})",
         false},
        {R"({"results":[{"end_time":"2025-01-03T00:00:00Z"}]})", false},
    };
    for (const auto& c : cases) {
        auto r = read_spla3_results(c.body);
        // On an unexpected result, the message adds the reader's error text.
        EXPECT_EQ(r.has_value(), c.ok) << c.body << (r ? "" : " → " + r.error().text());
    }
}

// The log shows where in the answer the reading stopped, from the outside in.
TEST(Spla3Reading, AnErrorNamesThePathToTheField) {
    // Only a prefix is compared; in the last case the rest of the text comes from the time parser.
    const std::pair<std::string, std::string_view> cases[] = {
        {answer_with(R"("boss":{"id":5,"name":"B"})"),
         "results[0]: boss: field `id`: expected a string, found integer"},
        {answer_with(R"("stage":{"image":"u"})"), "results[0]: stage: missing field `name`"},
        {answer_with(R"("weapons":[{"name":"W"},{"name":"V","image":3}])"),
         "results[0]: weapons[1]: field `image`: expected a string, found integer"},
        {R"({"results":[{"start_time":"2025-01-02T00:00:00","end_time":"2025-01-03T00:00:00Z"}]})",
         "results[0]: field `start_time`: "},
    };
    for (const auto& [body, error] : cases) {
        auto r = read_spla3_results(body);
        ASSERT_FALSE(r) << body;
        EXPECT_TRUE(r.error().text().starts_with(error)) << r.error().text();
    }
}

// Only the program's own files may write a record as an array of its fields.
TEST(Spla3Reading, ARecordWrittenAsAnArrayIsAWrongType) {
    // Each expected name is the record being read at the failing point, from the whole answer down
    // to a single weapon.
    const std::pair<std::string, std::string_view> cases[] = {
        {R"([[]])", "Spla3"},
        {R"({"results":[["2025-01-02T00:00:00Z","2025-01-03T00:00:00Z",null,null,null,false]]})",
         "Spla3Shift"},
        {answer_with(R"("stage":["S",null])"), "Spla3Named"},
        {answer_with(R"("boss":["x","B"])"), "Spla3Boss"},
        {answer_with(R"("weapons":[{"name":"W"},["V","u"]])"), "Spla3Named"},
    };
    for (const auto& [body, record] : cases) {
        auto r = read_spla3_results(body);
        ASSERT_FALSE(r) << body;
        EXPECT_NE(r.error().text().find(fmt::format("{}: expected an object, found array", record)),
                  std::string::npos)
            << body << " → " << r.error().text();
    }
}

// A value nested too deep fails the answer with the readers' common text, also where the
// record would have skipped it.
TEST(Spla3Reading, NestingDeeperThanTheLimitFailsTheAnswer) {
    // Inside the outer object, this array fails, while removing one bracket pair makes the same
    // answer read. The limit therefore sits exactly at that depth, and it applies even though
    // extra is a key the reader otherwise skips.
    const std::string deep =
        std::string(json::MAX_NESTING, '[') + std::string(json::MAX_NESTING, ']');
    auto r = read_spla3_results(R"({"results":[],"extra":)" + deep + "}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), json::nesting_error());
    const std::string fits = deep.substr(1, deep.size() - 2);
    EXPECT_TRUE(read_spla3_results(R"({"results":[],"extra":)" + fits + "}"));
}

TEST(Spla3Conversion, FieldsRulesAndOrder) {
    // The base64 of CoopEnemy-23 is the boss id form that the conversion maps to number 23.
    const std::string boss_id = base64_encode(std::string_view("CoopEnemy-23"));
    // A random weapon whose image holds GREEN_RANDOM_IMAGE_ID becomes the green random weapon with
    // id -1.
    const std::string green = fmt::format("https://img/{}_0.png", GREEN_RANDOM_IMAGE_ID);
    auto regular = read_spla3_results(fmt::format(
        R"({{"results":[
          {{"start_time":"2025-01-02T09:00:00+09:00","end_time":"2025-01-03T00:00:00Z",
            "stage":{{"name":"アラマキ砦","image":"s"}},"boss":{{"id":"{}","name":"ヨコヅナ"}},
            "weapons":[{{"name":"スプラシューター","image":"u1"}},{{"name":"ランダム","image":"{}"}},
                       {{"name":"未知のブキ"}}]}},
          {{"start_time":"2025-01-03T00:00:00Z","end_time":"2025-01-04T00:00:00Z",
            "stage":null,"boss":{{"id":"bad","name":"タツ"}},"weapons":null,"is_big_run":true}}]}})",
        boss_id, green));
    ASSERT_TRUE(regular) << regular.error().text();
    auto team = read_spla3_results(
        R"({"results":[{"start_time":"2025-01-02T00:00:00Z","end_time":"2025-01-02T12:00:00Z",
                        "is_big_run":true}]})");
    ASSERT_TRUE(team) << team.error().text();

    // Regular results come first, then team-contest results: two plus one gives three shifts.
    auto shifts = convert_spla3(*regular, *team);
    ASSERT_TRUE(shifts) << shifts.error().text();
    ASSERT_EQ(shifts->size(), 3u);
    const Shift& a = (*shifts)[0];
    // The +09:00 start of the first result comes out as the same instant in UTC.
    EXPECT_EQ(format_rfc3339(a.start_time), "2025-01-02T00:00:00Z");
    EXPECT_EQ(a.stage, "アラマキ砦");
    EXPECT_EQ(a.boss, (Gear{"ヨコヅナ", 23, std::nullopt}));
    ASSERT_EQ(a.weapons.size(), 3u);
    EXPECT_EQ(a.weapons[0], (Gear{"スプラシューター", 40, "u1"}));
    EXPECT_EQ(a.weapons[1], (Gear{"ランダム（緑）", -1, green}));
    // A name missing from the weapon table keeps its name, with neither id nor image.
    EXPECT_EQ(a.weapons[2], (Gear{"未知のブキ", std::nullopt, std::nullopt}));
    EXPECT_EQ(a.rule, "REGULAR");

    const Shift& b = (*shifts)[1];
    // A null stage becomes empty text, the boss id "bad" leaves the id empty, and null weapons
    // give an empty list.
    EXPECT_EQ(b.stage, "");
    EXPECT_EQ(b.boss, (Gear{"タツ", std::nullopt, std::nullopt}));
    EXPECT_TRUE(b.weapons.empty());
    EXPECT_EQ(b.rule, "BIG_RUN");

    // The team-contest list comes after the first one whatever its times, and is_big_run does
    // not change its rule.
    const Shift& c = (*shifts)[2];
    EXPECT_EQ(c.rule, "TEAM_CONTEST");
    EXPECT_EQ(c.boss, std::nullopt);
}

TEST(Spla3Conversion, EmptyListsGiveTheEmptyScheduleText) {
    auto one = read_spla3_results(answer_with(R"("is_big_run":false)"));
    ASSERT_TRUE(one);
    // Both lists empty is the failing case; either list alone is enough.
    EXPECT_EQ(convert_spla3({}, {}).error().text(), "開催予定が空でした");
    auto only_team = convert_spla3({}, *one);
    ASSERT_TRUE(only_team);
    EXPECT_EQ(only_team->front().rule, "TEAM_CONTEST");
    auto only_regular = convert_spla3(*one, {});
    ASSERT_TRUE(only_regular);
    EXPECT_EQ(only_regular->front().rule, "REGULAR");
}

class Spla3Fetch : public ::testing::Test {
protected:
    // Maps each of the two paths to a route returning the given body.
    Value routes(std::string regular, std::string team) {
        return {{std::string(SPLA3_REGULAR_PATH), {{"body", regular}}},
                {std::string(SPLA3_TEAM_CONTEST_PATH), {{"body", team}}}};
    }
};

TEST_F(Spla3Fetch, ReadsBothAnswersInOrder) {
    // Three regular shifts and one team shift; fixture shifts carry four weapons each.
    auto shifts = testing::fixture_shifts(DateTime{1'735'776'000, 0}, 3);
    TestServer server(routes(testing::spla3_answer(shifts), testing::spla3_answer({shifts[0]})));
    ScopedEnv base("CORVANTA_TEST_SPLA3_URL", server.base());
    auto result = fetch_spla3();
    ASSERT_TRUE(result) << result.error().text();
    ASSERT_EQ(result->size(), 4u);
    EXPECT_EQ(result->back().rule, "TEAM_CONTEST");
    EXPECT_EQ((*result)[0].weapons.size(), 4u);
    // The server records requests in arrival order, so the regular path must be asked first.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], SPLA3_REGULAR_PATH);
    EXPECT_EQ(requests[1]["path"], SPLA3_TEAM_CONTEST_PATH);
}

TEST_F(Spla3Fetch, AFailingFirstAnswerSendsNoSecondRequest) {
    TestServer server(routes("", R"({"results":[]})"));
    ScopedEnv base("CORVANTA_TEST_SPLA3_URL", server.base());
    const std::string first_url = server.url(SPLA3_REGULAR_PATH);
    struct Case {
        Value route;
        std::string error_start;  // how the error text begins
    };
    // A 404, text after the answer, a bad record, and a body one byte over SCHEDULE_LIMIT each
    // fail the first request. Errors about the answer's content begin with its URL.
    const Case cases[] = {
        {{{"status", 404}}, ""},
        {{{"body", R"({"results":[]} trailing)"}}, first_url + ": "},
        {{{"body", R"({"results":[{"is_big_run":null}]})"}}, first_url + ": "},
        {{{"repeat", {{"byte", " "}, {"count", SCHEDULE_LIMIT + 1}}}},
         "受信サイズが上限を超えました"},
    };
    for (const auto& c : cases) {
        Value r = routes("", R"({"results":[]})");
        // Only the regular route changes per case; set_routes replaces the whole table.
        r[std::string(SPLA3_REGULAR_PATH)] = c.route;
        server.set_routes(r);
        const auto before = server.requests().size();
        auto result = fetch_spla3();
        ASSERT_FALSE(result) << c.route.dump();
        EXPECT_TRUE(result.error().text().starts_with(c.error_start)) << result.error().text();
        // Exactly one new request means the team-contest path was never asked.
        EXPECT_EQ(server.requests().size(), before + 1) << c.route.dump();
    }
}

TEST_F(Spla3Fetch, AFailingSecondAnswerFailsTheSource) {
    // The first answer is valid, so the failure must come from the team answer, whose results is a
    // string.
    TestServer server(routes(R"({"results":[]})", R"({"results":"none"})"));
    ScopedEnv base("CORVANTA_TEST_SPLA3_URL", server.base());
    auto result = fetch_spla3();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with(server.url(SPLA3_TEAM_CONTEST_PATH) + ": "))
        << result.error().text();
}

}  // namespace
}  // namespace corvanta::schedule
