#include "update/update_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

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

// Runs open_private_lock_file on `path` in a child process, as `uid` when one is given, and
// says what came of it: "locked <mode>" when it opened and took the exclusive lock, or the error.
// The child is killed after a generous bound, so a hanging open fails the test instead of ending
// it.
std::string lock_in_child(const fs::path& path, std::optional<uid_t> uid) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(3);
        std::string text;
        if (auto fd = open_private_lock_file(path); !fd) {
            text = fd.error().text();
        } else if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
            text = "not locked";
        } else {
            struct stat info {};
            ::fstat(fd->get(), &info);
            text = fmt::format("locked {:o}", info.st_mode & 07777);
        }
        if (::write(pipe_fds[1], text.data(), text.size()) < 0) ::_exit(4);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ::close(pipe_fds[0]);
            return "hung";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fmt::format("child ended with {}", status);
    return text;
}

// The lock that decides this home's record is one only this user can take. What a run under
// `sudo` with a kept HOME leaves (root's 0644 file) still locks for the user, read-only; what
// cannot be a lock file of this user's is refused, and a pipe does not hold the start.
TEST_F(UpdateLockTest, ThePrivateLockFileInEachStateItCanBeFoundIn) {
    const uid_t other = 65534;  // a user without rights of its own: nobody
    const bool as_root = ::geteuid() == 0;
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // the state of the file at this path
        bool as_other_user;                         // the file is root's, and another user opens it
        std::string expected;                       // "locked <mode>" or the error after "<path>: "
    };
    const auto file = [](const fs::path& path, mode_t mode) {
        std::ofstream(path) << "";
        fs::permissions(path, static_cast<fs::perms>(mode));
    };
    const auto fifo = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, false, "locked 600"},
        {"this user's, 0644", [&](const fs::path& p) { file(p, 0644); }, false, "locked 600"},
        {"this user's, 0666", [&](const fs::path& p) { file(p, 0666); }, false, "locked 600"},
        {"root's, 0644", [&](const fs::path& p) { file(p, 0644); }, true, "locked 644"},
        {"missing in root's folder", [](const fs::path&) {}, true, "Permission denied"},
        {"a link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "target", p); },
         false, "Too many levels of symbolic links"},
        {"a pipe", fifo, false, "not a regular file"},
        {"root's pipe", fifo, true, "not a regular file"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false, "Is a directory"},
    };
    int skipped = 0;
    int index = 0;
    for (const Case& c : cases) {
        if (c.as_other_user && !as_root) {
            ++skipped;
            continue;
        }
        const fs::path folder = dir.path() / std::to_string(index++);
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms(0755));
        const fs::path path = folder / UPDATE_LOCK_FILE;
        c.make(path);
        const std::string expected =
            c.expected.starts_with("locked") ? c.expected : path.string() + ": " + c.expected;
        EXPECT_EQ(lock_in_child(path, c.as_other_user ? std::optional(other) : std::nullopt),
                  expected)
            << c.name;
        EXPECT_FALSE(fs::exists(folder / "target")) << c.name;
    }
    if (skipped > 0) GTEST_SKIP() << skipped << " rows need root to give a file to another user";
}

}  // namespace
}  // namespace corvanta::update
