/*
 * Covers hand_over, which starts a program file and sorts how it ends into CameUp, CannotRun or
 * NotNow with a reason text, and prove_running_program, which accepts only a file of the running
 * build. The fixture supplies app and exe. Each case writes a shell script to exe, or leaves no
 * file at all. A script reports that it is up by writing to descriptor 3. Start failures are
 * injected through the CORVANTA_TEST_UPDATE_FAIL_AT variable.
 */
#include "update/relaunch.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/unique_fd.h"
#include "update/program_identity.h"
#include "update_fixture.h"

namespace corvanta::update {
namespace {

namespace fs = std::filesystem;
using testing::write_executable;

class HandOver : public testing::UpdateTest {};

// How a started new version ends decides between handing over, refusing it for good (what it did
// says something about the file), and trying again later (it says nothing: the system, the clock
// or someone else stopped it).
TEST_F(HandOver, TellsACameUpVersionFromOneThatCannotRunOrCouldNotNow) {
    // A version that stays silent stays so however long it is given; every other one gets the
    // program's own bound, however busy the machine is.
    constexpr std::chrono::milliseconds SILENT{1000};
    struct Case {
        const char* name;
        std::string program;  // empty: no file
        // When non-null, this value is placed in CORVANTA_TEST_UPDATE_FAIL_AT for the one call,
        // then removed.
        const char* injected;
        std::chrono::milliseconds bound;
        Handover::Outcome outcome;
        const char* reason;
        // When set, a write descriptor stays open on exe during the start, so exec meets a file
        // still being written.
        bool held_open_for_writing = false;
    };
    using enum Handover::Outcome;
    // Writing "up" counts even if the script exits right after. A non-zero exit, SEGV or ABRT
    // counts against the file. KILL, TERM, exit 0 without a word, silence past the bound, a busy
    // file and an injected start failure all count as "try later".
    const Case cases[] = {
        {"reports", "#!/bin/sh\nprintf up >&3\nexec sleep 5\n", nullptr, HANDOVER_BOUND, CameUp,
         ""},
        {"reports, then ends", "#!/bin/sh\nprintf up >&3\n", nullptr, HANDOVER_BOUND, CameUp, ""},
        {"exits with an error", "#!/bin/sh\nexit 3\n", nullptr, HANDOVER_BOUND, CannotRun,
         "終了コード 3 で終わりました"},
        {"crashes", "#!/bin/sh\nkill -SEGV $$\n", nullptr, HANDOVER_BOUND, CannotRun,
         "Segmentation fault で終わりました"},
        {"aborts", "#!/bin/sh\nkill -ABRT $$\n", nullptr, HANDOVER_BOUND, CannotRun,
         "Aborted で終わりました"},
        {"no such file", "", nullptr, HANDOVER_BOUND, CannotRun, "No such file or directory"},
        {"not a program", "plain text", nullptr, HANDOVER_BOUND, CannotRun, "Exec format error"},
        {"killed from outside", "#!/bin/sh\nkill -KILL $$\n", nullptr, HANDOVER_BOUND, NotNow,
         "Killed で終わりました"},
        {"terminated from outside", "#!/bin/sh\nkill -TERM $$\n", nullptr, HANDOVER_BOUND, NotNow,
         "Terminated で終わりました"},
        {"ends without a word or an error", "#!/bin/sh\nexit 0\n", nullptr, HANDOVER_BOUND, NotNow,
         "終了コード 0 で終わりました"},
        {"closes the pipe and stays", "#!/bin/sh\nexec 3>&-\nexec sleep 30\n", nullptr, SILENT,
         NotNow, "1 秒のうちに起動しませんでした"},
        {"slower than the bound", "#!/bin/sh\nexec sleep 30\n", nullptr, SILENT, NotNow,
         "1 秒のうちに起動しませんでした"},
        {"still open for writing", "#!/bin/sh\nprintf up >&3\n", nullptr, HANDOVER_BOUND, NotNow,
         "Text file busy", true},
        {"no room for a process", "#!/bin/sh\nprintf up >&3\n", "relaunch.start=11", HANDOVER_BOUND,
         NotNow, "Resource temporarily unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file, so the "no such file" row really finds none.
        fs::remove(exe);
        if (!c.program.empty()) write_executable(exe, c.program);
        UniqueFd writer;
        // O_CLOEXEC keeps this descriptor out of the started child, so only the open file itself
        // is busy.
        if (c.held_open_for_writing) writer.reset(::open(exe.c_str(), O_WRONLY | O_CLOEXEC));
        if (c.injected) ::setenv("CORVANTA_TEST_UPDATE_FAIL_AT", c.injected, 1);
        const Handover handover = hand_over(app, exe, c.bound);
        ::unsetenv("CORVANTA_TEST_UPDATE_FAIL_AT");
        EXPECT_EQ(handover.outcome, c.outcome);
        EXPECT_EQ(handover.reason, c.reason);
        // hand_over never sets app.exit_code; it only reports.
        EXPECT_FALSE(app.exit_code) << "ending the process is the caller's";
    }
}

TEST(ProveRunningProgram, AcceptsOnlyAFileOfThisVeryBuild) {
    // /proc/self/exe is this test binary itself, the only path here that passes.
    EXPECT_TRUE(prove_running_program("/proc/self/exe"));
    auto shell = prove_running_program("/bin/sh");
    ASSERT_FALSE(shell);
    EXPECT_EQ(shell.error().text(), "/bin/sh は実行中のプログラムではありません");
    testing::TempDir dir;
    write_executable(dir.path() / "script", "#!/bin/sh\n");
    EXPECT_FALSE(prove_running_program(dir.path() / "script"));
    // A missing file yields the path followed by the system's error text.
    auto missing = prove_running_program(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              (dir.path() / "missing").string() + ": No such file or directory");
}

}  // namespace
}  // namespace corvanta::update
