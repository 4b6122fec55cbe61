#include "update/exe_swap.h"

#include <gtest/gtest.h>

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

TEST_F(ExeSwap, AnUnwritableNewFileChangesNothing) {
    make_busy_folder(new_exe);
    auto swapped = swap_in_exe(exe, "B");
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error(), new_exe.string() + ": Is a directory");
    EXPECT_EQ(read_file(exe), "A");
}

TEST_F(ExeSwap, WhenTheProgramCannotMoveAsideTheNewFileIsRemoved) {
    make_busy_folder(old_exe);  // cannot be removed, and a file cannot replace it
    auto swapped = swap_in_exe(exe, "B");
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error(), "exe を入れ替えられません: Is a directory");
    EXPECT_EQ(read_file(exe), "A");
    EXPECT_FALSE(fs::exists(new_exe));
}

TEST_F(ExeSwap, WhenTheNewFileCannotTakeThePlaceTheProgramIsBackUnderItsName) {
    RenameFile rename = [this](const fs::path& from, const fs::path& to) {
        if (from == new_exe) return std::make_error_code(std::errc::permission_denied);
        return rename_file(from, to);
    };
    auto swapped = swap_in_exe(exe, "B", rename);
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error(), "新しい exe を置けません: Permission denied");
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

TEST_F(ExeSwap, ARollBackThatCannotMoveTheProgramChangesNothing) {
    write_executable(old_exe, "previous");
    make_busy_folder(bad_exe);
    auto rolled = roll_back_exe(exe, old_exe);
    ASSERT_FALSE(rolled);
    EXPECT_EQ(rolled.error(), "Is a directory");
    EXPECT_EQ(read_file(exe), "A");
    EXPECT_EQ(read_file(old_exe), "previous");
}

TEST_F(ExeSwap, ARollBackThatCannotPlaceThePreviousProgramRestoresTheRunningOne) {
    write_executable(old_exe, "previous");
    RenameFile rename = [this](const fs::path& from, const fs::path& to) {
        if (from == old_exe) return std::make_error_code(std::errc::permission_denied);
        return rename_file(from, to);
    };
    auto rolled = roll_back_exe(exe, old_exe, rename);
    ASSERT_FALSE(rolled);
    EXPECT_EQ(rolled.error(), "Permission denied");
    EXPECT_EQ(read_file(exe), "A");
    EXPECT_EQ(read_file(old_exe), "previous");
    EXPECT_FALSE(fs::exists(bad_exe));
}

}  // namespace
}  // namespace corvanta::update
