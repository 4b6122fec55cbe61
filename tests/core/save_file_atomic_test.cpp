/*
 * Exercises save_file_atomic and remove_save_leftovers against real files in a temporary folder.
 * Most tests save, read the target back with read_file, and use leftovers() to check that no
 * ".tmp" name stayed beside it. Two tests race a save against something else: forked children
 * killed by SIGKILL in the middle of a save, and a reader thread. Each counts any read that is
 * neither the whole old nor the whole new content as torn. The read-only test runs its save in a
 * forked child so that root can give up its rights, and the child sends the result text back
 * through a pipe.
 */
#include "core/save_file_atomic.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/fake_shell.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Names in `folder` that a save may have left behind.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".tmp"))
            names.push_back(entry.path().filename().string());
    return names;
}

TEST(SaveFileAtomic, WritesWholeFilesInEveryCase) {
    TempDir dir;
    struct Case {
        const char* what;
        fs::path target;
        // An empty `before` means no file is written before the save, so each case also covers
        // creating a target that does not exist yet.
        std::string before;  // empty: no file before
        std::string bytes;
    };
    const Case cases[] = {
        {"missing folders are made", dir.path() / "a" / "b" / "c" / "new.json", "", "{\"x\":1}"},
        {"an existing file is replaced", dir.path() / "old.json", "old content that is longer",
         "new"},
        {"zero bytes make an empty file", dir.path() / "empty.json", "not empty", ""},
        {"zero bytes, no file before", dir.path() / "empty2.json", "", ""},
        {"binary bytes stay as they are", dir.path() / "pic.webp", "",
         std::string("\0\x01\xff\n\r", 5)},
    };
    for (const auto& c : cases) {
        // Each case uses its own target, so no case sees a file left by an earlier one.
        if (!c.before.empty()) std::ofstream(c.target, std::ios::binary) << c.before;
        auto r = save_file_atomic(c.target, c.bytes);
        ASSERT_TRUE(r) << c.what << ": " << r.error().text();
        EXPECT_EQ(read_file(c.target), c.bytes) << c.what;
        EXPECT_TRUE(leftovers(c.target.parent_path()).empty()) << c.what;
    }
}

TEST(SaveFileAtomic, RefusesTargetsWithoutFolder) {
    // The empty path, a bare file name and the root each lack a folder to put the file in, and all
    // three fail with the same fixed text.
    for (const char* target : {"", "schedule.json", "/"}) {
        auto r = save_file_atomic(target, "x");
        ASSERT_FALSE(r) << target;
        EXPECT_EQ(r.error().text(), "保存先がありません") << target;
    }
}

TEST(SaveFileAtomic, FailedRenameKeepsTargetAndRemovesTemporaryFile) {
    TempDir dir;
    // A non-empty folder cannot be replaced by a file, whoever runs the test.
    const fs::path target = dir.path() / "window.json";
    // Making the target a folder with something inside is what makes the final rename fail with
    // EISDIR.
    fs::create_directories(target / "inside");
    auto r = save_file_atomic(target, "{}");
    ASSERT_FALSE(r);
    // The expected text is the target's path, then ": failed to persist temporary file: ", then
    // the system's text for the number, and the number itself is kept as the error's code.
    EXPECT_EQ(r.error().text(),
              target.string() + ": failed to persist temporary file: " + system_text(EISDIR));
    EXPECT_EQ(r.error().code(), EISDIR);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(SaveFileAtomic, LeftoverTemporaryFilesAreNotTouched) {
    TempDir dir;
    // This name looks like one a save would make, but a save only cleans up its own temporary
    // file, so this one must survive with its content unchanged.
    std::ofstream(dir.path() / ".tmpQ3xk9Z") << "from a crash";
    ASSERT_TRUE(save_file_atomic(dir.path() / "update.json", "{}"));
    EXPECT_EQ(read_file(dir.path() / ".tmpQ3xk9Z"), "from a crash");
    EXPECT_EQ(leftovers(dir.path()).size(), 1u);
}

TEST(RemoveSaveLeftovers, RemovesOnlyRegularFilesNamedLikeTheTemporaryFiles) {
    TempDir dir;
    const fs::path folder = dir.path() / "config";
    fs::create_directories(folder);
    const std::pair<const char*, bool> files[] = {
        {".tmpQ3xk9Z", true},       {".tmp000000", true},         {".tmpAZaz09", true},
        {".tmpQ3xk9", false},       {".tmpQ3xk9Z0", false},       {".tmpQ3x-9Z", false},
        {".tmpQ3xk9Z.json", false}, {"x.tmpQ3xk9Z", false},       {".TMPQ3xk9Z", false},
        {"tmpQ3xk9Z0", false},      {".tmpQ3xk9\xc3\xa9", false}, {"window.json", false},
    };
    // Each file holds its own name as content, which lets the check at the end see that the link's
    // target kept "window.json".
    for (auto [name, removed] : files) std::ofstream(folder / name) << name;
    // Only files of ours: a folder or a link of that name stays, and so does the link's target.
    fs::create_directories(folder / ".tmpFolder" / "inside");
    fs::create_symlink(folder / "window.json", folder / ".tmpSymlnk");

    auto removed = remove_save_leftovers(folder);
    ASSERT_TRUE(removed) << removed.error().text();
    // By the table, the three removed names are ".tmp" followed by exactly six ASCII letters or
    // digits. Five or seven characters, a dash, a suffix, a prefix, upper-case "TMP" or a
    // non-ASCII byte each keep the file.
    EXPECT_EQ(*removed, 3u);
    for (auto [name, gone] : files) EXPECT_EQ(fs::exists(folder / name), !gone) << name;
    EXPECT_TRUE(fs::exists(folder / ".tmpFolder" / "inside"));
    EXPECT_TRUE(fs::is_symlink(folder / ".tmpSymlnk"));
    EXPECT_EQ(read_file(folder / "window.json"), "window.json");

    // Nothing left: nothing removed; no folder: nothing to remove.
    EXPECT_EQ(remove_save_leftovers(folder), 0u);
    EXPECT_EQ(remove_save_leftovers(dir.path() / "missing"), 0u);
    EXPECT_FALSE(remove_save_leftovers(folder / "window.json"));
}

// Saves killed at any moment leave the target whole and temporary files beside it; the removal
// takes every one of them and nothing else.
TEST(RemoveSaveLeftovers, TakesWhatKilledSavesLeft) {
    TempDir dir;
    const fs::path target = dir.path() / "schedule.json";
    // The two contents differ in length and in byte, so any mix of old and new bytes, or a cut-off
    // file, matches neither.
    const std::string a(1024 * 1024, 'a');
    const std::string b(512 * 1024, 'b');
    ASSERT_TRUE(save_file_atomic(target, a));
    constexpr int KILLS = 100;
    std::size_t torn = 0;
    for (int kill_no = 0; kill_no < KILLS; ++kill_no) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child saves forever and never returns into the test framework; only the SIGKILL
            // below ends it.
            for (int i = 0;; ++i) (void)save_file_atomic(target, i % 2 ? a : b);
        }
        // Kill at a different point of a save each time: a save of 1 MiB takes a few ms.
        usleep(static_cast<useconds_t>(2000 + (kill_no * 397) % 9000));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        auto content = read_file(target);
        if (!content || (*content != a && *content != b)) ++torn;
    }
    const std::size_t left = leftovers(dir.path()).size();
    std::printf("%d kills left %zu temporary files\n", KILLS, left);
    EXPECT_EQ(torn, 0u);
    auto removed = remove_save_leftovers(dir.path());
    ASSERT_TRUE(removed) << removed.error().text();
    // Every temporary file a killed save left must match the removal rule, or the count removed
    // would fall short of the count left.
    EXPECT_EQ(*removed, left);
    EXPECT_TRUE(leftovers(dir.path()).empty());
    auto content = read_file(target);
    EXPECT_TRUE(content && (*content == a || *content == b));
}

TEST(SaveFileAtomic, ReadOnlyFolderFailsWithTheSystemTextAndThePath) {
    TempDir dir;
    const fs::path folder = dir.path() / "ro";
    fs::create_directories(folder);
    std::ofstream(folder / "window.json") << "old";
    // The folder gets read and search rights but no write right for anyone, so a new file cannot
    // be created in it.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    // After the child gives up root it runs as another user, and that user needs read and search
    // rights on the parent folder to reach `folder` at all.
    fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::others_read,
                    fs::perm_options::add);

    // Root ignores folder permissions, so the save runs in a child that gives them up.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        // Exit code 3 marks a failure to give up root, and 4 a failed write to the pipe. Either
        // way the exit check below fails.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        auto r = save_file_atomic(folder / "window.json", "new");
        std::string text = r ? std::string("ok") : r.error().text();
        if (write(pipe_fds[1], text.data(), text.size()) < 0) _exit(4);
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string text;
    char buf[512];
    // read returns 0 only once the child has exited and closed its write end; the parent closed
    // its own write end above so that this happens.
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The file the user knows, not the temporary file that could not be made.
    EXPECT_EQ(text, (folder / "window.json").string() + ": Permission denied");
    EXPECT_EQ(read_file(folder / "window.json"), "old");
    EXPECT_TRUE(leftovers(folder).empty());
}

TEST(SaveFileAtomic, ReaderSeesWholeOldOrWholeNewWhileAnotherThreadSaves) {
    TempDir dir;
    const fs::path target = dir.path() / "schedule.json";
    const std::string a(64 * 1024, 'a');
    const std::string b(96 * 1024, 'b');
    ASSERT_TRUE(save_file_atomic(target, a));

    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            ASSERT_TRUE(save_file_atomic(target, i % 2 ? a : b));
            ++saves;
        }
    });
    int reads = 0, torn = 0;
    // The loop goes on until there are at least 3000 reads and at least 50 finished saves, so the
    // reads really do overlap many replacements.
    for (; reads < 3000 || saves < 50; ++reads) {
        auto content = read_file(target);
        if (!content || (*content != a && *content != b)) ++torn;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads during " << saves << " saves";
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

}  // namespace
}  // namespace corvanta
