#include "update/update_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <fstream>

#include "core/unique_fd.h"
#include "update_fixture.h"

namespace corvanta::update {
namespace {

namespace fs = std::filesystem;
using UpdateLockTest = testing::UpdateTest;

// A link in update.lock's place could make a file wherever it points, also in another user's
// folder when that user planted it.
TEST_F(UpdateLockTest, ALinkInTheLockFilesPlaceIsRefusedAndNothingIsMadeWhereItPoints) {
    const fs::path lock_file = dir.path() / "config" / UPDATE_LOCK_FILE;
    const fs::path target = dir.path() / "elsewhere";
    fs::create_directories(lock_file.parent_path());
    fs::create_symlink(target, lock_file);

    auto lock = UpdateLock::try_acquire(app, program_dir);
    EXPECT_EQ(lock.outcome(), UpdateLock::Outcome::Failed);
    EXPECT_EQ(lock.error(), lock_file.string() + ": Too many levels of symbolic links");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(lock_file));
}

// A folder that cannot be made (a read-only home, a file in the way) is named with the system's
// reason, not the lock file that is then missing.
TEST_F(UpdateLockTest, AFolderThatCannotBeMadeIsNamedWithTheReason) {
    const fs::path in_the_way = dir.path() / "a file";
    std::ofstream(in_the_way) << "x";
    app.root = in_the_way;
    auto lock = UpdateLock::try_acquire(app, std::nullopt);
    EXPECT_EQ(lock.outcome(), UpdateLock::Outcome::Failed);
    EXPECT_EQ(lock.error(), (in_the_way / "config").string() + ": Not a directory");
}

TEST_F(UpdateLockTest, AWaitEndsBusyAfterItsBoundAndNamesTheLockThatStayedTaken) {
    fs::create_directories(program_dir);
    struct Case {
        const char* name;
        fs::path held;
    };
    const Case cases[] = {
        {"the program's folder", program_dir},
        {"update.lock", dir.path() / "config" / UPDATE_LOCK_FILE},
    };
    for (const Case& c : cases) {
        {
            // Made by a first holder, then held by "another process".
            auto first = UpdateLock::try_acquire(app, program_dir);
            ASSERT_TRUE(first.held()) << c.name;
        }
        UniqueFd other(::open(c.held.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(other.get(), LOCK_EX), 0) << c.name;
        const auto started = std::chrono::steady_clock::now();
        auto lock = UpdateLock::acquire(app, program_dir, std::chrono::milliseconds(300));
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300))
            << c.name;
        EXPECT_EQ(lock.outcome(), UpdateLock::Outcome::Busy) << c.name;
        EXPECT_EQ(lock.error(), c.held.string()) << c.name;

        other.reset();
        EXPECT_TRUE(UpdateLock::acquire(app, program_dir, std::chrono::milliseconds(300)).held())
            << c.name;
    }
}

}  // namespace
}  // namespace corvanta::update
