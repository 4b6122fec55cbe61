#include "update/update_scheduling.h"

#include <gtest/gtest.h>

#include "update/busy.h"
#include "update_fixture.h"

namespace corvanta::update {
namespace {

using testing::UpdateTest;

DateTime at(std::int64_t seconds, std::uint32_t nanos = 0) {
    return DateTime{seconds, nanos};
}

TEST(CheckIsDue, WaitsExactly82800SecondsAfterTheLastCheckUnlessForced) {
    const DateTime last = at(1'700'000'000, 500'000'000);
    State checked;
    checked.last_check = last;
    struct Case {
        const char* name;
        std::optional<DateTime> last_check;
        DateTime now;
        CheckKind kind;
        bool due;
    };
    const Case cases[] = {
        {"never checked", std::nullopt, last, CheckKind::IfDue, true},
        {"forced right after a check", last, last, CheckKind::Forced, true},
        {"exactly 82800 s", last, at(last.seconds + 82'800, last.nanos), CheckKind::IfDue, true},
        {"82799.9 s", last, at(last.seconds + 82'799, last.nanos + 400'000'000), CheckKind::IfDue,
         false},
        {"82800 s less 1 ns", last, at(last.seconds + 82'800, last.nanos - 1), CheckKind::IfDue,
         false},
        {"82799 s", last, at(last.seconds + 82'799, last.nanos), CheckKind::IfDue, false},
        {"82800.5 s across a second", last, at(last.seconds + 82'801, 0), CheckKind::IfDue, true},
        {"a last check one hour ahead", at(last.seconds + 3'600), last, CheckKind::IfDue, false},
        {"ahead, 82799 s later", at(last.seconds + 3'600), at(last.seconds + 3'600 + 82'799),
         CheckKind::IfDue, false},
        {"ahead, 82800 s later", at(last.seconds + 3'600), at(last.seconds + 3'600 + 82'800),
         CheckKind::IfDue, true},
        {"ahead but forced", at(last.seconds + 3'600), last, CheckKind::Forced, true},
        // No clock set back makes a time this far ahead; it holds off no check.
        {"82800 s ahead", at(last.seconds + 82'800), last, CheckKind::IfDue, false},
        {"82801 s ahead", at(last.seconds + 82'801), last, CheckKind::IfDue, true},
        {"in the year 9999", parse_rfc3339("9999-12-31T00:00:00Z").value(), last, CheckKind::IfDue,
         true},
    };
    for (const Case& c : cases) {
        State state;
        state.last_check = c.last_check;
        EXPECT_EQ(check_is_due(state, c.now, c.kind), c.due) << c.name;
    }
}

using StartUpdateCheck = UpdateTest;

bool busy(testing::FakeApplication& app) {
    auto guard = app.state<Busy>();
    std::lock_guard lock(guard->lock);
    return guard->busy;
}

TEST_F(StartUpdateCheck, StartsOneCheckAtATime) {
    const UpdateEnvironment env = environment();
    start_update_check(app, CheckKind::IfDue, env);  // no update.json: due
    start_update_check(app, CheckKind::IfDue, env);
    start_update_check(app, CheckKind::Forced, env);
    EXPECT_EQ(threads.count(), 1u);
    EXPECT_TRUE(busy(app));

    threads.run_all();  // fails: nothing listens at the base URL
    EXPECT_FALSE(busy(app));
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_TRUE(log_lines()[0].starts_with("更新を確かめられません: " + base_url + "latest.json: "))
        << log_lines()[0];

    start_update_check(app, CheckKind::IfDue, env);  // the failed check recorded nothing
    EXPECT_EQ(threads.count(), 1u);
}

// The asking thread reads no file: the thread it starts decides, and a check that is not due
// ends there without a request or a log line.
TEST_F(StartUpdateCheck, ARecentCheckHoldsOffAllButTheForcedOne) {
    State state;
    state.last_check = DateTime::now();
    write_state(state);
    start_update_check(app, CheckKind::IfDue, environment());
    EXPECT_TRUE(busy(app)) << "claimed until its thread has decided";
    threads.run_all();
    EXPECT_FALSE(busy(app));
    EXPECT_TRUE(log_lines().empty());

    start_update_check(app, CheckKind::Forced, environment());
    threads.run_all();  // fails: nothing listens at the base URL
    EXPECT_FALSE(busy(app));
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_TRUE(log_lines()[0].starts_with("更新を確かめられません: " + base_url + "latest.json: "))
        << log_lines()[0];
}

// A field that does not read lets the timed checks run. A file that does not read at all keeps
// every check from recording anything: the forced check of a start runs and says why, the timed
// ones leave it alone.
TEST_F(StartUpdateCheck, UnreadableStateFilesLetTheForcedCheckRun) {
    struct Case {
        const char* text;
        CheckKind kind;
        bool runs;
    };
    const Case cases[] = {
        {"not json", CheckKind::Forced, true},
        {"not json", CheckKind::IfDue, false},
        {R"({"last_check":"9999-01-01T00:00:00Z","attempts":"0"})", CheckKind::IfDue, true},
    };
    for (const Case& c : cases) {
        write_state_text(c.text);
        const std::size_t lines = log_lines().size();
        start_update_check(app, c.kind, environment());
        threads.run_all();
        EXPECT_EQ(log_lines().size(), lines + (c.runs ? 1 : 0)) << c.text;
        EXPECT_FALSE(busy(app));
    }
}

TEST_F(StartUpdateCheck, AThreadThatCannotStartIsLoggedAndLeavesTheGuardFree) {
    threads.refusal = "Resource temporarily unavailable";
    start_update_check(app, CheckKind::Forced, environment());
    EXPECT_FALSE(busy(app));
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"更新を確かめられません: Resource temporarily unavailable"});
    threads.refusal.reset();
    start_update_check(app, CheckKind::Forced, environment());
    EXPECT_EQ(threads.count(), 1u);
}

}  // namespace
}  // namespace corvanta::update
