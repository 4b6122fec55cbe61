/*
 * Covers the replacement rules: may_replace's decision for sticky folders from plain owner data,
 * and check_replaceable on a real temporary folder.
 */
#include "update/replaceable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/fake_shell.h"

namespace corvanta::update {
namespace {

TEST(MayReplace, InAStickyFolderOnlyTheOwnerOfTheFileOrTheFolderMay) {
    constexpr uid_t me = 1000, other = 1001, third = 1002;
    struct Case {
        const char* name;
        Owners owners;
        bool may;
    };
    // From the rows, Owners reads: sticky flag, folder owner, file owner, caller's uid, override
    // flag. Without the sticky bit, ownership does not matter. With it, the caller must own the
    // file or the folder unless the override is set.
    const Case cases[] = {
        {"a plain folder of another user", {false, other, third, me, false}, true},
        {"sticky, the file is mine", {true, other, me, me, false}, true},
        {"sticky, the folder is mine", {true, me, other, me, false}, true},
        {"sticky, neither is mine", {true, other, third, me, false}, false},
        {"sticky, neither is mine, owners overridden", {true, other, third, me, true}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(may_replace(c.owners), c.may) << c.name;
}

TEST(CheckReplaceable, AProgramInItsOwnFolderMayBeReplaced) {
    corvanta::testing::TempDir dir;
    const auto exe = dir.path() / "Widget";
    std::ofstream(exe) << "program";
    EXPECT_TRUE(check_replaceable(exe));
    // What cannot be looked at is the swap's to find out.
    EXPECT_TRUE(check_replaceable(dir.path() / "missing" / "Widget"));
}

}  // namespace
}  // namespace corvanta::update
