/*
 * Tests how the schedule is trimmed, fetched and cached. trim_shifts is checked alone against a
 * fixed clock. refresh_schedule runs against two local test servers, which environment variables
 * point the Spla3 API and splatoon3.ink sources at, inside a fake application whose data and log
 * folders sit in a temporary directory. Each refresh test checks the answered snapshot, the stored
 * schedule.json and the log lines, and cached_schedule is checked on its own for which file
 * contents it accepts.
 */
#include "schedule/schedule_refresh.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "schedule/endpoints.h"
#include "schedule/ink_source.h"
#include "schedule/spla3_source.h"
#include "shell/write_log.h"
#include "source_fixtures.h"
#include "support/fake_shell.h"
#include "support/test_server.h"

namespace corvanta::schedule {
namespace {

using corvanta::testing::FakeApplication;
using corvanta::testing::ScopedEnv;
using corvanta::testing::TempDir;
using corvanta::testing::TestServer;
using json::Value;

Shift shift(std::int64_t start, std::int64_t end, std::string stage, std::uint32_t start_ns = 0,
            std::uint32_t end_ns = 0) {
    return Shift{DateTime{start, start_ns},
                 DateTime{end, end_ns},
                 std::move(stage),
                 std::nullopt,
                 {},
                 "REGULAR"};
}

std::vector<std::string> stages(const Snapshot& s) {
    std::vector<std::string> out;
    for (const auto& item : s.items) out.push_back(item.stage);
    return out;
}

// now is 1000 s and 500 ns, so an end of exactly 1000 s 500 ns is dropped and one nanosecond later
// is kept: a shift stays only while its end is after now. A shift whose start is not before its
// end is dropped, and the rest are stably sorted by start and cut to five.
TEST(TrimShifts, KeepsOpenShiftsSortedStablyAtMostFive) {
    const DateTime now{1000, 500};
    struct Case {
        std::string name;
        std::vector<Shift> in;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"ended to the nanosecond is dropped",
         {shift(0, 1000, "a", 0, 500), shift(0, 1000, "b", 0, 501)},
         {"b"}},
        {"start equal to or after end is dropped",
         {shift(2000, 2000, "a"), shift(3000, 2000, "b"), shift(2000, 2000, "c", 0, 1)},
         {"c"}},
        {"started but not ended is kept", {shift(10, 5000, "a")}, {"a"}},
        {"sorted by start, equal starts keep their order",
         {shift(3000, 9000, "c"), shift(2000, 9000, "a1"), shift(2000, 9000, "a2"),
          shift(2000, 8000, "a3"), shift(1500, 9000, "z")},
         {"z", "a1", "a2", "a3", "c"}},
        {"seven open shifts keep the five earliest",
         {shift(7000, 9000, "7"), shift(6000, 9000, "6"), shift(5000, 9000, "5"),
          shift(4000, 9000, "4"), shift(3000, 9000, "3"), shift(2000, 9000, "2"),
          shift(1, 9000, "1")},
         {"1", "2", "3", "4", "5"}},
        {"everything ended", {shift(0, 10, "a"), shift(0, 1000, "b")}, {}},
    };
    for (const auto& c : cases) {
        Snapshot s = trim_shifts(c.in, "label", now);
        EXPECT_EQ(stages(s), c.kept) << c.name;
        EXPECT_EQ(s.fetched, now);
        EXPECT_EQ(s.source, "label");
    }
}

// The log lines without their time stamps.
std::vector<std::string> log_lines(const FakeApplication& app) {
    auto text = corvanta::testing::read_file(*app.log_dir() / LOG_FILE_NAME);
    std::vector<std::string> out;
    if (!text) return out;
    std::size_t pos = 0;
    while (pos < text->size()) {
        auto end = text->find('\n', pos);
        // pos + 20 skips the stamp and its trailing space; a missing log file gives no lines.
        out.push_back(text->substr(pos + 20, end - pos - 20));  // "YYYY-MM-DD HH:MM:SS "
        pos = end + 1;
    }
    return out;
}

class Refresh : public ::testing::Test {
protected:
    // Members are built in declaration order, so both servers exist before the ScopedEnv members
    // read their base addresses, and dir exists before app uses its path. Both servers start with
    // no routes, so a request is answered 404 until a test sets routes.
    Refresh()
        : spla3(Value::object()),
          ink(Value::object()),
          spla3_env("CORVANTA_TEST_SPLA3_URL", spla3.base()),
          ink_env("CORVANTA_TEST_INK_URL", ink.base()),
          app(dir.path()) {}

    // Spla3 is read from two paths, one for the regular shifts and one for the team contests, and
    // both are served here.
    void serve_spla3(const std::vector<testing::FixtureShift>& regular,
                     const std::vector<testing::FixtureShift>& team) {
        spla3.set_routes(
            {{std::string(SPLA3_REGULAR_PATH), {{"body", testing::spla3_answer(regular)}}},
             {std::string(SPLA3_TEAM_CONTEST_PATH), {{"body", testing::spla3_answer(team)}}}});
    }
    // The feed is served its schedules, with only regular shifts, and its locale text.
    void serve_ink(const std::vector<testing::FixtureShift>& regular) {
        ink.set_routes(
            {{std::string(INK_SCHEDULES_PATH), {{"body", testing::ink_schedules(regular, {}, {})}}},
             {std::string(INK_LOCALE_PATH), {{"body", testing::ink_locale()}}}});
    }
    std::filesystem::path schedule_file() const { return *app.local_data_dir() / "schedule.json"; }
    std::optional<std::string> stored() const {
        return corvanta::testing::read_file(schedule_file());
    }

    // Drops nanoseconds, so fixture times are whole seconds h hours from the current clock.
    DateTime hours_from_now(int h) const { return DateTime{DateTime::now().seconds + h * 3600, 0}; }

    TestServer spla3;
    TestServer ink;
    ScopedEnv spla3_env;
    ScopedEnv ink_env;
    TempDir dir;
    FakeApplication app;
};

TEST_F(Refresh, Spla3AnswersAndTheSnapshotIsStored) {
    // Two ended shifts, one running, six coming, and a team contest: five are kept.
    auto regular = testing::fixture_shifts(hours_from_now(-100), 9);
    serve_spla3(regular, testing::fixture_shifts(hours_from_now(-10), 1));
    auto snap = refresh_schedule(app);
    ASSERT_TRUE(snap) << snap.error().text();
    EXPECT_EQ(snap->source, "Spla3 API");
    ASSERT_EQ(snap->items.size(), 5u);
    EXPECT_EQ(snap->items[0].start_time, regular[2].start);
    EXPECT_EQ(snap->items[1].rule, "TEAM_CONTEST");  // it starts after the running shift
    // The stored file holds exactly the written form of the answered snapshot, cached_schedule
    // reads it back equal, and the feed server is never asked.
    EXPECT_EQ(stored(), serialize_snapshot(*snap));
    EXPECT_EQ(log_lines(app), std::vector<std::string>{"予定を取得（Spla3 API）: 5件"});
    EXPECT_TRUE(ink.requests().empty());
    EXPECT_EQ(cached_schedule(app), snap);
}

// With no Spla3 routes the first request is answered 404. That failure is logged, then the feed
// answers, and its success line and its file are both recorded.
TEST_F(Refresh, TheFeedAnswersWhenSpla3Fails) {
    serve_ink(testing::fixture_shifts(hours_from_now(-1), 2));
    auto snap = refresh_schedule(app);
    ASSERT_TRUE(snap) << snap.error().text();
    EXPECT_EQ(snap->source, "splatoon3.ink");
    EXPECT_EQ(snap->items.size(), 2u);
    auto lines = log_lines(app);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("予定の取得（Spla3 API）: ")) << lines[0];
    EXPECT_NE(lines[0].find("404"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "予定を取得（splatoon3.ink）: 2件");
    EXPECT_EQ(stored(), serialize_snapshot(*snap));
}

// Spla3 answers with empty results, which are logged as an empty schedule, and the feed's "{}"
// fails to read. The returned error starts with the feed's URL, the log repeats it, and the old
// file is left untouched.
TEST_F(Refresh, BothSourcesFailWithTheFeedsText) {
    std::filesystem::create_directories(*app.local_data_dir());
    corvanta::testing::write_file(schedule_file(), "previous");
    spla3.set_routes({{std::string(SPLA3_REGULAR_PATH), {{"body", R"({"results":[]})"}}},
                      {std::string(SPLA3_TEAM_CONTEST_PATH), {{"body", R"({"results":[]})"}}}});
    ink.set_routes({{std::string(INK_SCHEDULES_PATH), {{"body", "{}"}}}});
    auto snap = refresh_schedule(app);
    ASSERT_FALSE(snap);
    const std::string ink_url = ink.url(INK_SCHEDULES_PATH);
    EXPECT_TRUE(snap.error().text().starts_with(ink_url + ": ")) << snap.error().text();
    auto lines = log_lines(app);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "予定の取得（Spla3 API）: 開催予定が空でした");
    EXPECT_EQ(lines[1], "予定の取得（splatoon3.ink）: " + snap.error().text());
    EXPECT_EQ(stored(), "previous");
}

// An empty snapshot is still a success: it is logged as 0 items and stored.
TEST_F(Refresh, EveryShiftEndedGivesAnEmptySnapshot) {
    serve_spla3(testing::fixture_shifts(hours_from_now(-200), 3), {});
    auto snap = refresh_schedule(app);
    ASSERT_TRUE(snap) << snap.error().text();
    EXPECT_TRUE(snap->items.empty());
    EXPECT_EQ(log_lines(app), std::vector<std::string>{"予定を取得（Spla3 API）: 0件"});
    ASSERT_TRUE(stored());
    EXPECT_TRUE(stored()->ends_with(R"("source":"Spla3 API","items":[]})")) << *stored();
}

TEST_F(Refresh, AFailedSaveIsLoggedAndTheSnapshotStillAnswered) {
    serve_spla3(testing::fixture_shifts(hours_from_now(-1), 2), {});
    // A folder where the file should be makes the atomic rename fail.
    std::filesystem::create_directories(schedule_file() / "blocker");
    auto snap = refresh_schedule(app);
    ASSERT_TRUE(snap) << snap.error().text();
    EXPECT_EQ(snap->items.size(), 2u);
    auto lines = log_lines(app);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "予定を取得（Spla3 API）: 2件");
    // The save failure becomes a second log line but the snapshot is still answered;
    // cached_schedule then finds a folder at the file's path and answers nothing.
    EXPECT_FALSE(lines[1].empty());
    EXPECT_EQ(cached_schedule(app), std::nullopt);
}

// Only a whole, readable snapshot file is answered. A missing folder, empty text, a truncated
// file, a byte-order mark or trailing text give nothing, while a trailing newline is allowed.
TEST(CachedSchedule, AnswersTheFileAsStoredOrNothing) {
    TempDir dir;
    FakeApplication app(dir.path());
    const auto file = *app.local_data_dir() / "schedule.json";
    EXPECT_EQ(cached_schedule(app), std::nullopt);  // no folder, no file

    Snapshot seven{DateTime{2'000'000'000, 0}, "Spla3 API", {}};
    for (int i = 0; i < 7; ++i)
        seven.items.push_back(shift(1'000'000'000 + (i % 3) * 7200, 1'000'100'000 + i, "s"));
    const std::string good = serialize_snapshot(seven);
    std::filesystem::create_directories(file.parent_path());
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"null", false},
        {good.substr(0, good.size() - 1), false},
        {good + "\n", true},
        {"\xEF\xBB\xBF" + good, false},
        {good + "x", false},
        {good, true},
    };
    for (const auto& [text, ok] : cases) {
        corvanta::testing::write_file(file, text);
        auto cached = cached_schedule(app);
        ASSERT_EQ(cached.has_value(), ok) << text;
        // Ended, unsorted and more than five: as stored.
        if (ok) {
            EXPECT_EQ(*cached, seven);
        }
    }
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    EXPECT_EQ(cached_schedule(app), std::nullopt);
    // No log folder is created, so reading the cache logs nothing, even when it fails.
    EXPECT_FALSE(std::filesystem::exists(*app.log_dir()));
}

}  // namespace
}  // namespace corvanta::schedule
