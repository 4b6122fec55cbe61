#include "update/exe_swap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>

#include "update/sibling_exe.h"
#include "update_fixture.h"

namespace corvanta::update {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::read_file;
using corvanta::testing::TempDir;
using testing::write_executable;

class ExeSwap : public ::testing::Test {
protected:
    ExeSwap() { write_executable(exe, "A"); }

    void make_busy_folder(const fs::path& path) { fs::create_directories(path / "inside"); }

    TempDir dir;
    fs::path exe = dir.path() / "Widget";
    fs::path new_exe = dir.path() / "Widget.new.exe";
    fs::path old_exe = dir.path() / "Widget.old.exe";
    fs::path bad_exe = dir.path() / "Widget.bad.exe";
};

TEST_F(ExeSwap, PutsTheNewBytesUnderTheProgramsNameAndKeepsTheOldOne) {
    write_executable(old_exe, "an older leftover");
    write_executable(new_exe, "a partial earlier attempt that is longer");
    fs::permissions(new_exe, fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(swap_in_exe(exe, "B"));
    EXPECT_EQ(read_file(exe), "B");
    EXPECT_EQ(read_file(old_exe), "A");
    EXPECT_FALSE(fs::exists(new_exe));
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));
}

TEST_F(ExeSwap, TheKeptCopyIsASecondLinkOrACopyWhereLinksFail) {
    const auto inode = [](const fs::path& p) {
        struct stat info {};
        ::stat(p.c_str(), &info);
        return info.st_ino;
    };
    const auto running = inode(exe);
    ASSERT_TRUE(swap_in_exe(exe, "B"));
    EXPECT_EQ(inode(old_exe), running) << "the running program's own file, not a copy";

    write_executable(exe, "A");
    LinkFile no_links = [](const fs::path&, const fs::path&) -> Status {
        return fail("Operation not permitted");
    };
    ASSERT_TRUE(swap_in_exe(exe, "B", rename_file, no_links));
    EXPECT_EQ(read_file(exe), "B");
    EXPECT_EQ(read_file(old_exe), "A");
    EXPECT_EQ(fs::status(old_exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

    write_executable(old_exe, "previous");
    ASSERT_TRUE(roll_back_exe(exe, old_exe, rename_file, no_links));
    EXPECT_EQ(read_file(exe), "previous");
    EXPECT_EQ(read_file(bad_exe), "B");
}

TEST_F(ExeSwap, AnUnwritableNewFileChangesNothing) {
    make_busy_folder(new_exe);
    auto swapped = swap_in_exe(exe, "B");
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().text(), new_exe.string() + ": Is a directory");
    EXPECT_EQ(read_file(exe), "A");
}

// The new file's place is taken with its size before the download; the write then cuts it to the
// bytes, and a place that cannot be had leaves nothing.
TEST_F(ExeSwap, TheReservedNewFileTakesTheBytesOrIsNotLeftBehind) {
    ASSERT_TRUE(reserve_new_exe(exe, 1 << 20));
    EXPECT_EQ(fs::file_size(new_exe), 1u << 20);
    ASSERT_TRUE(swap_in_exe(exe, "B"));
    EXPECT_EQ(read_file(exe), "B");

    make_busy_folder(new_exe);
    auto reserved = reserve_new_exe(exe, 10);
    ASSERT_FALSE(reserved);
    EXPECT_EQ(reserved.error().text(), new_exe.string() + ": Is a directory");
    fs::remove_all(new_exe);

    const fs::path elsewhere = dir.path() / "missing" / "Widget";
    reserved = reserve_new_exe(elsewhere, 10);
    ASSERT_FALSE(reserved);
    EXPECT_EQ(reserved.error().text(),
              (dir.path() / "missing" / "Widget.new.exe").string() + ": No such file or directory");

    ASSERT_TRUE(reserve_new_exe(exe, 10));
    remove_new_exe(exe);
    EXPECT_FALSE(fs::exists(new_exe));
}

// FAT through FUSE keeps no modes (fchmod: ENOSYS), reserves no room (posix_fallocate: EPERM) and
// cuts no file (ftruncate: EPERM): the update goes on where the file system's own mode lets the
// file start and the file has the length written; a refusal that says the file is another user's,
// or a full disk, still stops it.
TEST_F(ExeSwap, AFileSystemWithoutModesOrReservationsTakesAFileThatStarts) {
    struct Case {
        const char* name;
        const char* fail_at;   // the system call's answer
        fs::perms mode;        // what the file system shows for the new file
        const char* leftover;  // the new file's content before
        const char* error;     // nullptr: swapped
    };
    const Case cases[] = {
        {"no modes, shown executable", "exe.chmod=38", fs::perms(0755), "", nullptr},
        {"no modes, not executable", "exe.chmod=38", fs::perms(0644), "",
         "Function not implemented"},
        {"modes not supported, shown executable", "exe.chmod=95", fs::perms(0700), "", nullptr},
        {"the file of another user", "exe.chmod=1", fs::perms(0755), "", "Operation not permitted"},
        {"no reservation: EPERM", "exe.reserve=1", fs::perms(0755), "", nullptr},
        {"no reservation: ENOSYS", "exe.reserve=38", fs::perms(0755), "", nullptr},
        {"a full disk", "exe.reserve=28", fs::perms(0755), "", "No space left on device"},
        {"no cutting, the file at its length", "exe.truncate=1", fs::perms(0755), "", nullptr},
        {"no cutting, a longer leftover", "exe.truncate=1", fs::perms(0755), "an earlier attempt",
         "Operation not permitted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_executable(exe, "A");
        fs::remove(old_exe);
        write_executable(new_exe, c.leftover);
        fs::permissions(new_exe, c.mode);
        ::setenv("CORVANTA_TEST_UPDATE_FAIL_AT", c.fail_at, 1);
        Status done = reserve_new_exe(exe, 1);  // the size of the bytes, as the check reserves
        if (done) done = swap_in_exe(exe, "B");
        ::unsetenv("CORVANTA_TEST_UPDATE_FAIL_AT");
        if (c.error == nullptr) {
            ASSERT_TRUE(done) << done.error().text();
            EXPECT_EQ(read_file(exe), "B");
            EXPECT_EQ(::access(exe.c_str(), X_OK), 0);
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().text(), new_exe.string() + ": " + c.error);
            EXPECT_EQ(read_file(exe), "A");
            EXPECT_FALSE(fs::exists(new_exe));
        }
    }
}

TEST_F(ExeSwap, WhenTheProgramCannotMoveAsideTheNewFileIsRemoved) {
    make_busy_folder(old_exe);  // cannot be removed, and a file cannot replace it
    auto swapped = swap_in_exe(exe, "B");
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().text(),
              "exe を入れ替えられません: " + old_exe.string() + ": Is a directory");
    EXPECT_EQ(read_file(exe), "A");
    EXPECT_FALSE(fs::exists(new_exe));
}

TEST_F(ExeSwap, WhenTheNewFileCannotTakeThePlaceTheProgramIsBackUnderItsName) {
    RenameFile rename = [this](const fs::path& from, const fs::path& to) -> Status {
        if (from == new_exe) return fail("Permission denied");
        return rename_file(from, to);
    };
    auto swapped = swap_in_exe(exe, "B", rename);
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().text(), "新しい exe を置けません: Permission denied");
    EXPECT_EQ(read_file(exe), "A");
    EXPECT_FALSE(fs::exists(old_exe));
    EXPECT_EQ(read_file(new_exe), "B");
}

TEST_F(ExeSwap, RollBackPutsThePreviousProgramBackAndTheFailedOneAside) {
    write_executable(old_exe, "previous");
    write_executable(bad_exe, "an earlier failure");
    ASSERT_TRUE(roll_back_exe(exe, old_exe));
    EXPECT_EQ(read_file(exe), "previous");
    EXPECT_EQ(read_file(bad_exe), "A");
    EXPECT_FALSE(fs::exists(old_exe));
}

// Keeping the failed version is secondary: where the folder takes neither a second name nor a
// copy of it, the previous version still goes back under the program's name.
TEST_F(ExeSwap, ARollBackThatCannotKeepTheFailedVersionStillPutsThePreviousOneBack) {
    struct Case {
        const char* name;
        bool links_refused;
        bool bad_place_taken;  // a folder that cannot be removed where the bad file goes
        std::optional<std::string> bad_file;
    };
    const Case cases[] = {
        {"links refused: a copy", true, false, "A"},
        {"no second name and no copy", true, true, std::nullopt},
        {"the bad file's place taken", false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bad_exe);
        write_executable(exe, "A");
        write_executable(old_exe, "previous");
        if (c.bad_place_taken) make_busy_folder(bad_exe);
        LinkFile link = [&](const fs::path& from, const fs::path& to) -> Status {
            if (c.links_refused) return fail("Operation not permitted");
            return link_file(from, to);
        };
        ASSERT_TRUE(roll_back_exe(exe, old_exe, rename_file, link));
        EXPECT_EQ(read_file(exe), "previous");
        EXPECT_FALSE(fs::exists(old_exe));
        if (c.bad_file) {
            EXPECT_EQ(read_file(bad_exe), *c.bad_file);
        } else {
            EXPECT_FALSE(fs::is_regular_file(bad_exe));
        }
    }
}

// A version that never came up goes back by one rename before anything else; its bytes are kept
// as the bad file afterwards, where the folder takes them.
TEST_F(ExeSwap, APutBackRenamesFirstAndKeepsTheFailedBytesWhereItCan) {
    for (bool bad_place_taken : {false, true}) {
        SCOPED_TRACE(bad_place_taken);
        fs::remove_all(bad_exe);
        write_executable(exe, "B");
        write_executable(old_exe, "A");
        if (bad_place_taken) make_busy_folder(bad_exe);
        ASSERT_TRUE(put_back_exe(exe, old_exe, "B"));
        EXPECT_EQ(read_file(exe), "A");
        EXPECT_FALSE(fs::exists(old_exe));
        if (bad_place_taken) {
            EXPECT_TRUE(fs::is_directory(bad_exe));
        } else {
            EXPECT_EQ(read_file(bad_exe), "B");
        }
    }
    // Without the previous version nothing moves.
    fs::remove_all(bad_exe);
    write_executable(exe, "B");
    auto put_back = put_back_exe(exe, old_exe, "B");
    ASSERT_FALSE(put_back);
    EXPECT_EQ(put_back.error().text(), "No such file or directory");
    EXPECT_EQ(read_file(exe), "B");
    EXPECT_FALSE(fs::exists(bad_exe));
}

TEST_F(ExeSwap, ARollBackThatCannotPlaceThePreviousProgramRestoresTheRunningOne) {
    write_executable(old_exe, "previous");
    RenameFile rename = [this](const fs::path& from, const fs::path& to) -> Status {
        if (from == old_exe) return fail("Permission denied");
        return rename_file(from, to);
    };
    auto rolled = roll_back_exe(exe, old_exe, rename);
    ASSERT_FALSE(rolled);
    EXPECT_EQ(rolled.error().text(), "Permission denied");
    EXPECT_EQ(read_file(exe), "A");
    EXPECT_EQ(read_file(old_exe), "previous");
    EXPECT_FALSE(fs::exists(bad_exe));
}

// The process dies (SIGKILL, as at a crash or a power cut) at each step of a swap and of a
// roll-back; at every one the program's name holds a whole program of one version or the other.
TEST_F(ExeSwap, AKillAtAnyStepLeavesAWholeProgramUnderItsName) {
    using Files = std::optional<std::string>;  // none: no such file
    struct Case {
        const char* step;
        bool roll_back;  // a roll-back or a put-back, by the step's name; else a swap
        Files exe, old_file, new_file, bad_file;
    };
    const Case cases[] = {
        {"swap.new-written", false, "A", "an earlier update", "B", {}},
        {"swap.old-removed", false, "A", {}, "B", {}},
        {"swap.old-kept", false, "A", "A", "B", {}},
        {"swap.renamed", false, "B", "A", {}, {}},
        {"swap.flushed", false, "B", "A", {}, {}},
        {"rollback.bad-removed", true, "B", "A", {}, {}},
        {"rollback.bad-kept", true, "B", "A", {}, "B"},
        {"rollback.renamed", true, "A", {}, {}, "B"},
        {"rollback.flushed", true, "A", {}, {}, "B"},
        // The put-back has the previous version under the name from its first step on.
        {"putback.renamed", true, "A", {}, {}, "an earlier failure"},
        {"putback.flushed", true, "A", {}, {}, "an earlier failure"},
        {"putback.bad-kept", true, "A", {}, {}, "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        for (const auto& p : {exe, old_exe, new_exe, bad_exe}) fs::remove(p);
        if (c.roll_back) {
            write_executable(exe, "B");
            write_executable(old_exe, "A");
            write_executable(bad_exe, "an earlier failure");
        } else {
            write_executable(exe, "A");
            write_executable(old_exe, "an earlier update");
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("CORVANTA_TEST_UPDATE_KILL_AT", c.step, 1);
            if (std::string_view(c.step).starts_with("putback"))
                (void)put_back_exe(exe, old_exe, "B");
            else if (c.roll_back)
                (void)roll_back_exe(exe, old_exe);
            else
                (void)swap_in_exe(exe, "B");
            ::_exit(0);  // the step was never reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed there";
        const auto content = [](const fs::path& p) -> Files {
            if (!fs::exists(p)) return std::nullopt;
            return read_file(p);
        };
        EXPECT_EQ(content(exe), c.exe);
        EXPECT_EQ(content(old_exe), c.old_file);
        EXPECT_EQ(content(new_exe), c.new_file);
        EXPECT_EQ(content(bad_exe), c.bad_file);
        EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    }
}

}  // namespace
}  // namespace corvanta::update
