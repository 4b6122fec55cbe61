#include "update/startup_update_step.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "core/unique_fd.h"
#include "update/busy.h"
#include "update/update_lock.h"
#include "update/version.h"
#include "update_fixture.h"

namespace corvanta::update {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::read_file;
using testing::marker_script;
using testing::wait_for_marker;
using testing::write_executable;

constexpr std::string_view RUNNING = "#!/bin/sh\necho this version\n";
// The log lines of this version's start.
const std::string UPDATED = fmt::format("v{} に更新しました", RUNNING_VERSION);
const std::string ROLLING_BACK =
    fmt::format("v{} が起動できていないため、前の版に戻します", RUNNING_VERSION);

class StartupUpdateStep : public testing::UpdateTest {
protected:
    StartupUpdateStep() { write_executable(exe, RUNNING); }

    State pending(std::string_view version, std::uint8_t attempts) {
        State state;
        state.pending = std::string(version);
        state.attempts = attempts;
        return state;
    }

    // The step, and then the work it puts on its own thread; the threads that work starts are held.
    void step(const UpdateEnvironment& env) {
        startup_update_step(app, env);
        ASSERT_EQ(threads.count(), 1u) << "the step's own thread";
        threads.run_next();
    }

    bool check_started() {
        auto guard = app.state<Busy>();
        std::lock_guard lock(guard->lock);
        return guard->busy;
    }

    fs::path marker = dir.path() / "started";
};

TEST_F(StartupUpdateStep, WithNothingPendingItClearsTheLeftoversAndStartsTheForcedCheck) {
    // The kept copy goes only while it is still the program itself; any other is the way back of
    // a swap that another home sharing the program's folder has yet to confirm.
    enum class Old { None, Link, Copy, OtherProgram, SameSizeOtherProgram };
    struct Case {
        const char* name;
        Old old;
        bool old_stays;
    };
    const Case cases[] = {
        {"no kept copy", Old::None, false},
        {"a second link to the program (a swap cut off before its rename)", Old::Link, false},
        {"a copy of the program (where links fail)", Old::Copy, false},
        {"another home's previous version", Old::OtherProgram, true},
        {"another home's previous version of the same size", Old::SameSizeOtherProgram, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(sibling("old"));
        std::string old_bytes;
        switch (c.old) {
            case Old::None:
                break;
            case Old::Link:
                fs::create_hard_link(exe, sibling("old"));
                break;
            case Old::Copy:
                write_executable(sibling("old"), RUNNING);
                break;
            case Old::OtherProgram:
                old_bytes = "#!/bin/sh\necho the previous version\n";
                break;
            case Old::SameSizeOtherProgram:
                old_bytes = std::string(RUNNING);
                old_bytes[old_bytes.size() - 2] = 'X';
                break;
        }
        if (!old_bytes.empty()) write_executable(sibling("old"), old_bytes);
        write_executable(sibling("bad"), "bad");
        State recent;
        recent.last_check = DateTime::now();
        write_state(recent);

        step(environment());
        EXPECT_EQ(fs::exists(sibling("old")), c.old_stays);
        if (c.old_stays) {
            EXPECT_EQ(read_file(sibling("old")), old_bytes);
        }
        EXPECT_FALSE(fs::exists(sibling("bad")));
        EXPECT_EQ(read_file(exe), RUNNING);
        EXPECT_EQ(threads.count(), 1u) << "the forced check, despite the recent one";
        EXPECT_TRUE(check_started());
        EXPECT_EQ(load_update_state(app), recent);
        threads.run_all();  // the check fails at the refused address and frees Busy
        ASSERT_FALSE(check_started());
    }
}

TEST_F(StartupUpdateStep, APendingStartIsCountedAndConfirmedAfterTheDelay) {
    write_executable(sibling("old"), "old");
    write_state(pending(RUNNING_VERSION, 0));

    step(environment());
    EXPECT_EQ(load_update_state(app), pending(RUNNING_VERSION, 1));
    EXPECT_EQ(threads.count(), 2u) << "the confirmation and the forced check";
    EXPECT_TRUE(check_started());
    EXPECT_TRUE(fs::exists(sibling("old")));

    threads.run_all();
    EXPECT_EQ(load_update_state(app).pending, std::nullopt);
    EXPECT_EQ(load_update_state(app).attempts, 0);
    EXPECT_FALSE(fs::exists(sibling("old")));
    const auto lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), UPDATED), lines.end());
}

TEST_F(StartupUpdateStep, TheConfirmationWaitsItsDelay) {
    write_state(pending(RUNNING_VERSION, 0));
    UpdateEnvironment env = environment();
    env.confirm_delay = std::chrono::milliseconds(300);
    env.start_thread = start_detached_thread;
    app.state<Busy>()->busy = true;  // keeps the forced check out of this test

    // Each look at the state is timed from its end: a confirmation seen by then came before it,
    // so one seen sooner than the delay came too early, however slowly this machine runs.
    const auto start = std::chrono::steady_clock::now();
    startup_update_step(app, env);
    const auto patience = start + std::chrono::minutes(1);
    for (;;) {
        const bool pending = load_update_state(app).pending.has_value();
        const auto seen = std::chrono::steady_clock::now();
        if (!pending) {
            EXPECT_GE(seen - start, env.confirm_delay) << "confirmed too early";
            break;
        }
        if (seen > patience) {
            ADD_FAILURE() << "never confirmed";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The thread logs after its save; wait for the line so that nothing outlives the test.
    while (log_lines().empty() && std::chrono::steady_clock::now() < patience)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(log_lines(), std::vector<std::string>{UPDATED});
}

// Nothing is deleted on the strength of a save that did not happen.
TEST_F(StartupUpdateStep, AConfirmationThatCannotBeSavedKeepsTheOldFileAndSaysWhy) {
    write_executable(sibling("old"), "old");
    app.failures["roaming_data_dir"] = "no roaming folder";
    confirm_update_thread(app, sibling("old"), environment());
    EXPECT_TRUE(fs::exists(sibling("old")));
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"v0.3.0 の確認を保存できません: no roaming folder"});
}

TEST_F(StartupUpdateStep, TheThirdUnconfirmedStartRollsBackAndRelaunchesThePreviousVersion) {
    write_executable(sibling("old"), marker_script(marker));
    State state = pending(RUNNING_VERSION, 2);
    state.last_check = DateTime::now();
    state.skip = "0.2.0";
    write_state(state);

    step(environment());
    EXPECT_EQ(read_file(exe), marker_script(marker));
    EXPECT_EQ(read_file(sibling("bad")), RUNNING);
    EXPECT_FALSE(fs::exists(sibling("old")));

    State expected;
    expected.last_check = state.last_check;
    expected.skip = std::string(RUNNING_VERSION);
    expected.refused = {"0.2.0", std::string(RUNNING_VERSION)};
    EXPECT_EQ(load_update_state(app), expected);
    EXPECT_EQ(log_lines(), std::vector<std::string>{ROLLING_BACK});
    EXPECT_EQ(wait_for_marker(marker), "0\n");
    EXPECT_EQ(app.exit_code, 0);
    EXPECT_TRUE(fs::exists(dir.path() / "config" / "window.json"));
    EXPECT_EQ(threads.count(), 0u) << "neither a confirmation nor a check";
    EXPECT_FALSE(check_started());
}

TEST_F(StartupUpdateStep, CountingGoesOnWhereNoRollBackIsPossible) {
    struct Case {
        const char* name;
        std::uint8_t attempts_before;
        bool old_file;
        std::uint8_t attempts_after;
    };
    const Case cases[] = {
        {"third start without an old file", 2, false, 3},
        {"tenth start without an old file", 9, false, 10},
        {"255 wraps to 0, below the threshold", 255, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(sibling("old"));
        if (c.old_file) write_executable(sibling("old"), "old");
        write_state(pending(RUNNING_VERSION, c.attempts_before));
        app.state<Busy>()->busy = false;
        step(environment());
        EXPECT_EQ(load_update_state(app), pending(RUNNING_VERSION, c.attempts_after));
        EXPECT_EQ(read_file(exe), RUNNING);
        EXPECT_EQ(threads.count(), 2u);
        threads = {};
    }
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(StartupUpdateStep, AnotherPendingVersionIsLeftAlone) {
    write_executable(sibling("old"), "old");
    const std::string running(RUNNING_VERSION);
    for (const std::string& version : {"v" + running, running + ".1", running + " "}) {
        write_state(pending(version, 2));
        app.state<Busy>()->busy = false;
        step(environment());
        EXPECT_EQ(load_update_state(app), pending(version, 2)) << version;
        EXPECT_EQ(threads.count(), 1u) << "only the forced check";
        threads = {};
    }
    EXPECT_TRUE(fs::exists(sibling("old")));
}

TEST_F(StartupUpdateStep, AFailedRollBackGoesOnAsBelowTheThreshold) {
    fs::create_directory(sibling("old"));  // exists, but cannot take the program's name
    write_state(pending(RUNNING_VERSION, 2));

    step(environment());
    EXPECT_EQ(read_file(exe), RUNNING);
    State expected;
    expected.refuse(std::string(RUNNING_VERSION));
    EXPECT_EQ(load_update_state(app), expected);
    EXPECT_EQ(threads.count(), 2u);
    EXPECT_FALSE(app.exit_code);

    threads.run_all();  // the confirmation removes the old file and logs
    EXPECT_FALSE(fs::exists(sibling("old")));
    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], ROLLING_BACK);
    EXPECT_NE(std::find(lines.begin(), lines.end(), UPDATED), lines.end());
}

TEST_F(StartupUpdateStep, APreviousVersionThatCannotStartIsLoggedWithoutACheck) {
    write_executable(sibling("old"), "not a program");
    write_state(pending(RUNNING_VERSION, 2));

    step(environment());
    EXPECT_EQ(read_file(exe), "not a program");
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               ROLLING_BACK, "新しい版を起動できません: Exec format error"}));
    EXPECT_FALSE(app.exit_code);
    EXPECT_EQ(threads.count(), 0u);
}

TEST_F(StartupUpdateStep, WhileAnotherProcessUpdatesTheStartWaitsOffTheUiThread) {
    write_executable(sibling("old"), "the roll-back copy of an update in progress");
    write_state(pending(RUNNING_VERSION, 0));
    auto other = UpdateLock::try_acquire(app, program_dir);
    ASSERT_TRUE(other.held());

    // The UI thread's part returns at once; its work waits for the other process.
    startup_update_step(app, environment());
    ASSERT_EQ(threads.count(), 1u);
    std::thread work([this] { threads.run_next(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(load_update_state(app), pending(RUNNING_VERSION, 0)) << "counted under the lock";
    EXPECT_TRUE(check_started()) << "the forced check is claimed meanwhile";

    // Once the other process is done, the start does its work.
    other.release();
    work.join();
    EXPECT_EQ(load_update_state(app), pending(RUNNING_VERSION, 1));
    EXPECT_TRUE(fs::exists(sibling("old")));
    EXPECT_EQ(threads.count(), 2u) << "the confirmation and the forced check";
}

// Anyone who can read the program's folder can lock it, for as long as they like: the start waits
// a bounded time, says so once, and goes without its update work. Nothing is counted or confirmed,
// so the next start counts as this one would have.
TEST_F(StartupUpdateStep, AFolderLockedBeyondTheBoundCostsOneLogLineAndThisStartsUpdates) {
    write_executable(sibling("old"), "the roll-back copy");
    write_state(pending(RUNNING_VERSION, 0));
    UniqueFd held(::open(program_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    UpdateEnvironment env = environment();
    env.lock_wait_bound = std::chrono::milliseconds(200);

    step(env);
    const std::string said =
        fmt::format("{} を他のプロセスが 0.2 秒使い続けているため、この起動では更新しません",
                    program_dir.string());
    EXPECT_EQ(log_lines(), std::vector<std::string>{said});
    EXPECT_EQ(load_update_state(app), pending(RUNNING_VERSION, 0));
    EXPECT_TRUE(fs::exists(sibling("old")));
    EXPECT_EQ(threads.count(), 0u) << "neither a confirmation nor a forced check";
    EXPECT_FALSE(check_started()) << "a later check may start";

    // A confirmation that meets the lock saves nothing and keeps the way back.
    confirm_update_thread(app, sibling("old"), env);
    EXPECT_EQ(log_lines().back(),
              fmt::format("{} を他のプロセスが 0.2 秒使い続けているため、v{} の確認を保存しません",
                          program_dir.string(), RUNNING_VERSION));
    EXPECT_EQ(load_update_state(app), pending(RUNNING_VERSION, 0));
    EXPECT_TRUE(fs::exists(sibling("old")));
}

// The confirmation writes update.json only under its lock: held by another process beyond the
// bound, or impossible to take, it costs one log line and leaves the record and the way back as
// they were, so that the next start counts this one.
TEST_F(StartupUpdateStep, AConfirmationWithoutTheLockWritesNothing) {
    const fs::path lock = dir.path() / "config" / "update.lock";
    const fs::path elsewhere = dir.path() / "elsewhere";
    UpdateEnvironment env = environment();
    env.lock_wait_bound = std::chrono::milliseconds(200);
    using Holder = std::unique_ptr<FILE, int (*)(FILE*)>;
    struct Case {
        const char* name;
        // Puts the obstacle in place; returns what must stay for as long as it should hold.
        std::function<Holder()> obstruct;
        std::string said;
    };
    const Case cases[] = {
        {"held by another process",
         [&] {
             // flock(1) holds the lock until its input closes; it says so with a file.
             const fs::path ready = dir.path() / "held";
             Holder other(::popen(fmt::format("flock -x '{}' sh -c 'touch \"$0\"; cat' '{}'",
                                              lock.string(), ready.string())
                                      .c_str(),
                                  "w"),
                          ::pclose);
             const auto patience = std::chrono::steady_clock::now() + std::chrono::minutes(1);
             while (!fs::exists(ready) && std::chrono::steady_clock::now() < patience)
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             EXPECT_TRUE(fs::exists(ready)) << "the other process never took the lock";
             return other;
         },
         fmt::format("{} を他のプロセスが 0.2 秒使い続けているため、v{} の確認を保存しません",
                     lock.string(), RUNNING_VERSION)},
        {"a link in the lock file's place",
         [&] {
             fs::create_symlink(elsewhere, lock);
             return Holder(nullptr, ::pclose);
         },
         fmt::format("v{} の確認を保存できません: {}: Too many levels of symbolic links",
                     RUNNING_VERSION, lock.string())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir.path() / "data" / "logs" / "corvanta.log");
        fs::remove(lock);
        write_executable(sibling("old"), "the way back");
        write_state(pending(RUNNING_VERSION, 1));
        {
            const Holder obstacle = c.obstruct();
            confirm_update_thread(app, sibling("old"), env);
        }
        EXPECT_EQ(log_lines(), std::vector<std::string>{c.said});
        EXPECT_EQ(load_update_state(app), pending(RUNNING_VERSION, 1));
        EXPECT_TRUE(fs::exists(sibling("old")));
        EXPECT_FALSE(fs::exists(elsewhere));
    }
}

TEST_F(StartupUpdateStep, WithoutTheProgramsPathOnlyTheForcedCheckRuns) {
    write_state(pending(RUNNING_VERSION, 2));
    UpdateEnvironment env = environment();
    env.exe_path = []() -> Result<fs::path> { return fail("No such file or directory"); };
    step(env);
    EXPECT_EQ(load_update_state(app), pending(RUNNING_VERSION, 2));
    EXPECT_EQ(threads.count(), 1u);
    EXPECT_TRUE(check_started());
}

}  // namespace
}  // namespace corvanta::update
