#include "update/startup_update_step.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/unique_fd.h"
#include "update/busy.h"
#include "update/confirmation.h"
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
const std::string HELD_OFF_BY_MARK = fmt::format(
    "v{} は確認を待つ他のウィジェットが動かしているため、まだ前の版に戻しません", RUNNING_VERSION);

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
        const std::size_t held = threads.count();
        startup_update_step(app, env);
        ASSERT_EQ(threads.count(), held + 1) << "the step's own thread";
        threads.run_newest();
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
    State installed = pending(RUNNING_VERSION, 0);
    installed.handed_over = std::string(RUNNING_VERSION);
    write_state(installed);

    step(environment());
    State counted = installed;
    counted.attempts = 1;
    EXPECT_EQ(load_update_state(app), counted);
    EXPECT_EQ(threads.count(), 1u) << "the confirmation, then the forced check";
    EXPECT_TRUE(check_started());
    EXPECT_TRUE(fs::exists(sibling("old")));

    threads.run_all();
    // A later install of this version is a first try again.
    EXPECT_EQ(load_update_state(app), State{});
    EXPECT_FALSE(fs::exists(sibling("old")));
    const auto lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), UPDATED), lines.end());
    EXPECT_FALSE(check_started()) << "the forced check has run";
}

// The confirmation clears only a record that still asks it of this version: another start of this
// home may have confirmed it already, a roll-back refused it, or a check installed another one,
// which then needs the kept copy.
TEST_F(StartupUpdateStep, TheConfirmationConfirmsOnlyItsOwnVersion) {
    const std::string running(RUNNING_VERSION);
    State refused_pending = pending(running, 1);
    refused_pending.refuse(running);
    State refused;
    refused.refuse(running);
    struct Case {
        const char* name;
        State record;
        bool confirms;
    };
    const Case cases[] = {
        {"this version", pending(running, 1), true},
        {"confirmed by another start already", State{}, false},
        {"this version, refused meanwhile", refused_pending, false},
        {"rolled back meanwhile", refused, false},
        {"another version installed meanwhile", pending(running + ".1", 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir.path() / "data" / "logs" / "corvanta.log");
        write_executable(sibling("old"), "the way back");
        write_state(c.record);
        confirm_update_thread(app, kept_copy_of(exe), environment());
        EXPECT_EQ(load_update_state(app), c.confirms ? State{} : c.record);
        EXPECT_EQ(fs::exists(sibling("old")), !c.confirms);
        EXPECT_EQ(log_lines(),
                  c.confirms ? std::vector<std::string>{UPDATED} : std::vector<std::string>{});
    }
}

// The UI thread's loop as the confirmation sees it: jobs posted to it wait here until the test,
// standing for the loop, runs or drops them.
class HeldUiLoop {
public:
    explicit HeldUiLoop(corvanta::testing::FakeApplication& app) {
        app.on_post = [this](std::function<void()> job) {
            std::lock_guard lock(m_lock);
            m_jobs.push_back(std::move(job));
            m_posted.notify_all();
        };
    }
    // The job posted first, once there is one (bounded generously).
    std::function<void()> next_job() {
        std::unique_lock lock(m_lock);
        if (!m_posted.wait_for(lock, std::chrono::minutes(1), [&] { return !m_jobs.empty(); }))
            return {};
        auto job = std::move(m_jobs.front());
        m_jobs.erase(m_jobs.begin());
        return job;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_posted;
    std::vector<std::function<void()>> m_jobs;
};

// A version whose window hangs must not confirm itself: the confirmation waits for a task posted
// to the UI thread, and saves nothing while it has not run.
TEST_F(StartupUpdateStep, AVersionWhoseUiLoopHangsIsNotConfirmed) {
    write_executable(sibling("old"), "the way back");
    write_state(pending(RUNNING_VERSION, 1));
    HeldUiLoop loop(app);

    for (const bool loop_turns : {false, true}) {
        SCOPED_TRACE(loop_turns ? "the loop runs the task" : "the loop ends without running it");
        std::thread confirmation(
            [&] { confirm_update_thread(app, kept_copy_of(exe), environment()); });
        auto task = loop.next_job();
        ASSERT_TRUE(task) << "nothing was posted to the UI thread";
        // Whatever the confirmation could do without the UI thread, it has done by now.
        EXPECT_EQ(load_update_state(app), pending(RUNNING_VERSION, 1));
        EXPECT_TRUE(fs::exists(sibling("old")));
        EXPECT_TRUE(log_lines().empty());
        if (loop_turns) task();
        task = nullptr;  // a loop that ends drops the tasks it never ran
        confirmation.join();
        EXPECT_EQ(load_update_state(app), loop_turns ? State{} : pending(RUNNING_VERSION, 1));
        EXPECT_EQ(fs::exists(sibling("old")), !loop_turns);
    }
    EXPECT_EQ(log_lines(), std::vector<std::string>{UPDATED});
}

// The run mark means that the version runs here and its window answers. A window that stops
// answering gives it up once a task has waited the confirmation delay, while the process still
// waits to confirm; the next start then decides as if it had ended.
TEST_F(StartupUpdateStep, AWindowThatStopsAnsweringGivesUpItsRunMark) {
    write_executable(sibling("old"), marker_script(marker));
    write_state(pending(RUNNING_VERSION, 1));
    HeldUiLoop loop(app);
    UpdateEnvironment env = environment();
    env.confirm_delay = std::chrono::milliseconds(200);
    const auto marked = [&] { return RunMark::open(app).held_by_another(); };
    app.state<Busy>()->busy = true;  // keeps the forced checks out of this test

    step(env);
    ASSERT_EQ(threads.count(), 1u) << "the confirmation, then the forced check";
    EXPECT_TRUE(marked()) << "set at the count";
    std::thread confirmation([&] { threads.run_next(); });
    // The window answers the first task, then freezes.
    auto task = loop.next_job();
    ASSERT_TRUE(task) << "nothing was posted to the UI thread";
    task();
    task = loop.next_job();
    ASSERT_TRUE(task) << "the UI thread was not asked again";
    const auto patience = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (marked() && std::chrono::steady_clock::now() < patience)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(marked()) << "a frozen window kept its mark";

    // Still waiting, still unconfirmed: the next start rolls back.
    EXPECT_EQ(load_update_state(app), pending(RUNNING_VERSION, 2));
    step(environment());
    EXPECT_EQ(read_file(exe), marker_script(marker));
    EXPECT_EQ(wait_for_marker(marker), "0\n");
    EXPECT_EQ(log_lines(), std::vector<std::string>{ROLLING_BACK});

    task = nullptr;  // the frozen loop ends without running it
    confirmation.join();
    EXPECT_EQ(load_update_state(app).refused,
              std::vector<std::string>{std::string(RUNNING_VERSION)});
    EXPECT_EQ(log_lines(), std::vector<std::string>{ROLLING_BACK});
}

// A confirmation removes the kept copy only while it is still this version's way back: another
// home sharing the folder may have swapped since, making that name the way back of its own
// version.
TEST_F(StartupUpdateStep, TheConfirmationRemovesOnlyItsOwnKeptCopy) {
    const fs::path previous = dir.path() / "previous";
    struct Case {
        const char* name;
        // What happens between the count and the confirmation.
        std::function<void()> meanwhile;
        bool old_stays;
    };
    const Case cases[] = {
        {"nothing", [] {}, false},
        {"another home swapped in a newer version",
         [&] {
             // The swap keeps the running program as old.exe and renames its new file over it.
             fs::remove(sibling("old"));
             fs::create_hard_link(exe, sibling("old"));
             write_executable(sibling("new"), "the newer version");
             fs::rename(sibling("new"), exe);
         },
         true},
        {"another file put in the kept copy's place",
         [&] {
             write_executable(previous, "another home's way back");
             fs::rename(previous, sibling("old"));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_executable(exe, RUNNING);
        fs::remove(sibling("old"));
        write_executable(sibling("old"), "the way back");
        write_state(pending(RUNNING_VERSION, 1));
        UpdateEnvironment env = environment();
        env.started_exe_id = [started = file_id(exe)] { return started; };
        const KeptCopy kept = kept_copy_of(exe);
        const auto old_bytes_then = [&] {
            c.meanwhile();
            return read_file(sibling("old"));
        }();

        confirm_update_thread(app, kept, env);
        EXPECT_EQ(load_update_state(app), State{}) << "confirmed all the same";
        EXPECT_EQ(fs::exists(sibling("old")), c.old_stays);
        if (c.old_stays) {
            EXPECT_EQ(read_file(sibling("old")), old_bytes_then);
        }
    }
}

// Two widgets of one home started together with the version pending at its second start: both
// count, and the one that counts last does not refuse the version that the other runs. Once both
// have ended unconfirmed, the next start rolls back.
TEST_F(StartupUpdateStep, TwoStartsAtOneInstantRefuseNotTheVersionThatOneOfThemRuns) {
    write_executable(sibling("old"), marker_script(marker));
    write_state(pending(RUNNING_VERSION, 1));

    step(environment());
    step(environment());
    EXPECT_EQ(load_update_state(app), pending(RUNNING_VERSION, 3));
    EXPECT_EQ(read_file(exe), RUNNING);
    EXPECT_TRUE(fs::exists(sibling("old")));
    EXPECT_EQ(log_lines(), std::vector<std::string>{HELD_OFF_BY_MARK});
    ASSERT_EQ(threads.count(), 2u) << "each start's confirmation";

    threads = {};  // both end before their confirmations: their marks go with them
    app.state<Busy>()->busy = false;
    step(environment());
    EXPECT_EQ(read_file(exe), marker_script(marker));
    EXPECT_EQ(load_update_state(app).refused,
              std::vector<std::string>{std::string(RUNNING_VERSION)});
    EXPECT_EQ(log_lines(), (std::vector<std::string>{HELD_OFF_BY_MARK, ROLLING_BACK}));
    EXPECT_EQ(wait_for_marker(marker), "0\n");
}

TEST_F(StartupUpdateStep, TwoStartsAtOneInstantConfirmTheVersionOnce) {
    write_executable(sibling("old"), "the way back");
    write_state(pending(RUNNING_VERSION, 1));

    step(environment());
    step(environment());
    ASSERT_EQ(threads.count(), 2u);
    threads.run_all();
    EXPECT_EQ(load_update_state(app).pending, std::nullopt);
    EXPECT_TRUE(load_update_state(app).refused.empty());
    EXPECT_FALSE(fs::exists(sibling("old")));
    const auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), UPDATED), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ROLLING_BACK), 0);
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
        EXPECT_EQ(threads.count(), 1u) << "the confirmation, then the forced check";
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

// A roll-back that cannot move the files keeps the version refused and still pending, so the first
// start that can move them rolls back at once, whatever its count.
TEST_F(StartupUpdateStep, AFailedRollBackIsTriedAgainAtTheNextStart) {
    fs::create_directory(sibling("old"));  // exists, but cannot take the program's name
    write_state(pending(RUNNING_VERSION, 2));

    step(environment());
    EXPECT_EQ(read_file(exe), RUNNING);
    State refused = pending(RUNNING_VERSION, 3);
    refused.refuse(std::string(RUNNING_VERSION));
    EXPECT_EQ(load_update_state(app), refused);
    EXPECT_EQ(threads.count(), 0u) << "neither a confirmation of a refused version nor a check";
    EXPECT_FALSE(check_started());
    EXPECT_FALSE(app.exit_code);
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], ROLLING_BACK);
    EXPECT_TRUE(lines[1].starts_with("前の版に戻せません: ")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("。次の起動で試し直します")) << lines[1];

    // Once the folder can take the rename, the next start rolls back.
    fs::remove(sibling("old"));
    write_executable(sibling("old"), marker_script(marker));
    step(environment());
    EXPECT_EQ(read_file(exe), marker_script(marker));
    EXPECT_EQ(read_file(sibling("bad")), RUNNING);
    State rolled_back;
    rolled_back.refuse(std::string(RUNNING_VERSION));
    EXPECT_EQ(load_update_state(app), rolled_back);
    EXPECT_EQ(wait_for_marker(marker), "0\n");
    EXPECT_EQ(log_lines().size(), 3u);
    EXPECT_EQ(log_lines().back(), ROLLING_BACK);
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
    EXPECT_EQ(threads.count(), 1u) << "the confirmation, then the forced check";
}

// Anyone who can read the program's folder can lock it, for as long as they like. With nothing
// pending, the start waits a bounded time for the leftovers' removal, says so once and makes no
// check (which would find the folder busy too).
TEST_F(StartupUpdateStep, AFolderLockedBeyondTheBoundCostsOneLogLineAndThisStartsCheck) {
    write_executable(sibling("bad"), "the failed version");
    UniqueFd held(::open(program_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    UpdateEnvironment env = environment();
    env.lock_wait_bound = std::chrono::milliseconds(200);

    step(env);
    const std::string said =
        fmt::format("{} を他のプロセスが 0.2 秒使い続けているため、この起動では更新しません",
                    program_dir.string());
    EXPECT_EQ(log_lines(), std::vector<std::string>{said});
    EXPECT_TRUE(fs::exists(sibling("bad")));
    EXPECT_EQ(threads.count(), 0u) << "no forced check";
    EXPECT_FALSE(check_started()) << "a later check may start";
}

// What this home's record says is decided under its own update.lock: another user who holds the
// program's folder, or a shared lock on the program file, neither stops a start's count, its
// confirmation nor a roll-back's decision. The folder's holder only delays the moves of files,
// each said in the log: the kept copy stays after a confirmation, and a roll-back comes at the
// next start that can move the files.
TEST_F(StartupUpdateStep, ForeignLocksDecideNothingOfThisHomesRecord) {
    enum class Foreign { Folder, ProgramFile };
    struct Case {
        const char* name;
        Foreign lock;
        std::uint8_t attempts;
        State after;  // update.json once the start and its confirmation are done
        bool old_stays;
        std::vector<std::string> said;
    };
    const std::string running(RUNNING_VERSION);
    State refused = pending(running, 3);
    refused.refuse(running);
    State rolled_back;
    rolled_back.refuse(running);
    const std::string folder_busy =
        fmt::format("{} を他のプロセスが 0.2 秒使い続けているため、", program_dir.string());
    const std::string kept_said =
        folder_busy + fmt::format("{} を残します", sibling("old").string());
    const Case cases[] = {
        {"folder held at a first start", Foreign::Folder, 0, State{}, true, {UPDATED, kept_said}},
        {"folder held at the third start",
         Foreign::Folder,
         2,
         refused,
         true,
         {ROLLING_BACK, folder_busy + "前の版に戻すのは次の起動で試し直します"}},
        {"program file read-locked at the third start",
         Foreign::ProgramFile,
         2,
         rolled_back,
         false,
         {ROLLING_BACK}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir.path() / "data" / "logs" / "corvanta.log");
        fs::remove(sibling("bad"));
        write_executable(exe, RUNNING);
        write_executable(sibling("old"), marker_script(marker));
        fs::remove(marker);
        write_state(pending(RUNNING_VERSION, c.attempts));
        app.state<Busy>()->busy = true;  // keeps the forced check out of this test
        app.exit_code.reset();
        UniqueFd held(c.lock == Foreign::Folder
                          ? ::open(program_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                          : ::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.get(), c.lock == Foreign::Folder ? LOCK_EX : LOCK_SH), 0);
        UpdateEnvironment env = environment();
        env.lock_wait_bound = std::chrono::milliseconds(200);

        step(env);
        // The confirmation, if any, runs while the lock is still held, as long as it takes.
        std::thread rest([&] { threads.run_all(); });
        const auto patience = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (log_lines().size() < c.said.size() && std::chrono::steady_clock::now() < patience)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        held.reset();
        rest.join();
        EXPECT_EQ(load_update_state(app), c.after);
        EXPECT_EQ(fs::exists(sibling("old")), c.old_stays);
        EXPECT_EQ(log_lines(), c.said);
        if (c.after.pending) {
            EXPECT_EQ(read_file(exe), RUNNING);
        }
        if (!c.old_stays) {
            EXPECT_EQ(wait_for_marker(marker), "0\n");
        }
    }
}

// The confirmation writes update.json only under its lock, and deletes nothing on the strength of
// a save that did not happen. A lock held elsewhere (update.lock by another process of this user)
// or a confirmation that cannot be saved costs one log line; the record and the way back stay as
// they were, and the confirmation is saved once it can be, while the process lives. The next start
// never counts a version that ran its time.
TEST_F(StartupUpdateStep, AConfirmationThatCannotBeSavedIsSavedOnceItCanBe) {
    const fs::path lock = dir.path() / "config" / "update.lock";
    const fs::path elsewhere = dir.path() / "elsewhere";
    const fs::path state_file = dir.path() / "config" / "update.json";
    UpdateEnvironment env = environment();
    env.lock_wait_bound = std::chrono::milliseconds(200);
    // Holds an obstacle for as long as it lives.
    using Obstacle = std::shared_ptr<void>;
    const auto held_by_other_process = [&](const fs::path& path) {
        // flock(1) holds the lock until its input closes; it says so with a file.
        const fs::path ready = dir.path() / "held";
        fs::remove(ready);
        Obstacle other(::popen(fmt::format("flock -x '{}' sh -c 'touch \"$0\"; cat' '{}'",
                                           path.string(), ready.string())
                                   .c_str(),
                               "w"),
                       [](void* pipe) { ::pclose(static_cast<FILE*>(pipe)); });
        const auto patience = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!fs::exists(ready) && std::chrono::steady_clock::now() < patience)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(fs::exists(ready)) << "the other process never took the lock";
        return other;
    };
    const auto held_said = [](const fs::path& path) {
        return fmt::format(
            "{} を他のプロセスが 0.2 秒使い続けているため、v{} の確認は保存できるまで試し直します",
            path.string(), RUNNING_VERSION);
    };
    struct Case {
        const char* name;
        // Puts the obstacle in place; it is gone once the result is.
        std::function<Obstacle()> obstruct;
        std::string said;
    };
    const Case cases[] = {
        {"update.lock held by another process", [&] { return held_by_other_process(lock); },
         held_said(lock)},
        {"a link in the lock file's place",
         [&] {
             fs::remove(lock);
             fs::create_symlink(elsewhere, lock);
             return Obstacle(nullptr, [&](void*) { fs::remove(lock); });
         },
         fmt::format(
             "v{} の確認を保存できません: {}: Too many levels of symbolic links。試し直します",
             RUNNING_VERSION, lock.string())},
        {"update.json cannot be replaced",
         [&] {
             // A folder in the file's place takes no rename over it; the record is put back under
             // the lock, as a writer would.
             fs::remove(state_file);
             fs::create_directory(state_file);
             return Obstacle(nullptr, [&](void*) {
                 auto held = UpdateLock::acquire(app, program_dir, std::chrono::minutes(1));
                 EXPECT_TRUE(held.held());
                 fs::remove(state_file);
                 write_state(pending(RUNNING_VERSION, 1));
             });
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir.path() / "data" / "logs" / "corvanta.log");
        write_executable(sibling("old"), "the way back");
        write_state(pending(RUNNING_VERSION, 1));
        Obstacle obstacle = c.obstruct();
        std::thread confirmation([&] { confirm_update_thread(app, kept_copy_of(exe), env); });
        const auto patience = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (log_lines().empty() && std::chrono::steady_clock::now() < patience)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(log_lines().size(), 1u) << "the confirmation said nothing";
        if (!c.said.empty()) {
            EXPECT_EQ(log_lines()[0], c.said);
        } else {
            EXPECT_TRUE(log_lines()[0].starts_with(
                fmt::format("v{} の確認を保存できません: ", RUNNING_VERSION)))
                << log_lines()[0];
        }
        if (fs::is_regular_file(state_file)) {
            EXPECT_EQ(load_update_state(app), pending(RUNNING_VERSION, 1));
        }
        EXPECT_TRUE(fs::exists(sibling("old")));

        obstacle.reset();
        confirmation.join();
        EXPECT_EQ(load_update_state(app), State{});
        EXPECT_FALSE(fs::exists(sibling("old")));
        const auto lines = log_lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], UPDATED);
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
