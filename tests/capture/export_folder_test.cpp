/*
 * Checks `save_capture`, which writes JPEG bytes into a per-user export folder under a temporary
 * directory, and the pruning helpers that keep that folder small. Saving creates missing parents
 * and refuses a folder that is a link, a file, owned by another user or open to others. A failed
 * write leaves no partial file, failed names fall back to numbered ones, and older exports beyond
 * the new file plus the nineteen newest are removed along with leftover temporary files.
 * `PrivateTmpfs` and `fill_leaving` build a small, full file system to drive the out-of-space
 * path. The `Pruning` tests check entry selection, stable ordering and the cut-off on plain
 * listings.
 */
#include "capture/export_folder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>

#include "support/fake_shell.h"

namespace corvanta::capture {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Starts with the JPEG start marker. The content is never decoded, only compared back.
const std::vector<std::uint8_t> JPEG_BYTES{0xFF, 0xD8, 0xFF, 0xE0, 'j', 'p', 'g'};

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A tmpfs of `size` bytes that only this test sees: a child process mounts it over `where` in a
// mount namespace of its own (inside a user namespace of its own when not run as root) and holds
// it until the test ends; the test reaches it through the child's /proc entry. `skip_reason()`
// says why there is none, as in a container that allows no mount.
class PrivateTmpfs {
public:
    // Two close-on-exec pipes are made. The child reports a failed step on `ready`, then blocks
    // reading `hold` until the destructor closes the write end; this keeps the child, its mount
    // namespace and the tmpfs alive meanwhile.
    PrivateTmpfs(const fs::path& where, std::size_t size) {
        int ready[2];
        int hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
            m_skip_reason = fmt::format("pipe: {}", std::strerror(errno));
            return;
        }
        // Everything the child needs is made before the fork: the child only makes system calls.
        const std::string options = fmt::format("size={},mode=0700", size);
        // Maps only the caller's own user and group ids into the new user namespace, one id each.
        const std::string uid_map = fmt::format("{0} {0} 1", ::geteuid());
        const std::string gid_map = fmt::format("{0} {0} 1", ::getegid());
        const bool as_root = ::geteuid() == 0;
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const char* failed = nullptr;
            // As root, a new mount namespace is enough. Otherwise a new user namespace comes with
            // it, and inside it the child has the rights to mount.
            if (::unshare(CLONE_NEWNS | (as_root ? 0 : CLONE_NEWUSER)) != 0) {
                failed = "unshare";
            } else if (!as_root && (!write_to("/proc/self/setgroups", "deny") ||
                                    !write_to("/proc/self/uid_map", uid_map.c_str()) ||
                                    !write_to("/proc/self/gid_map", gid_map.c_str()))) {
                // Reached when any of the three writes fails. `setgroups` must be set to "deny"
                // before an unprivileged process may write its `gid_map`.
                failed = "user namespace map";
            } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                // Reached when marking every mount private fails. That step keeps the tmpfs mount
                // from propagating back to the parent's namespace.
                failed = "making the mounts private";
            } else if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
                failed = "mounting a tmpfs";
            }
            // errno is taken right away, before the writes below can change it; it is sent only
            // when a step failed.
            const int code = errno;
            // The report is the step's name followed by the raw int errno, so the parent can split
            // them at the last sizeof(int) bytes.
            if (failed) {
                (void)!::write(ready[1], failed, std::strlen(failed));
                (void)!::write(ready[1], &code, sizeof code);
            }
            ::close(ready[1]);
            char byte = 0;
            // Read returns 0 once the parent closes `hold[1]`. An EINTR only restarts the wait.
            while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        // Stored before the fork check, so the destructor closes it even when the fork failed.
        m_hold = hold[1];
        if (m_child < 0) {
            m_skip_reason = fmt::format("fork: {}", std::strerror(errno));
            ::close(ready[0]);
            return;
        }
        std::string report;
        char chunk[256];
        // Reads until end of file, which comes once the child closes `ready[1]`, the parent's copy
        // being closed already. On success the child sends nothing, so the report stays empty.
        for (ssize_t n; (n = ::read(ready[0], chunk, sizeof chunk)) != 0;) {
            if (n > 0)
                report.append(chunk, static_cast<std::size_t>(n));
            else if (errno != EINTR)
                break;
        }
        ::close(ready[0]);
        // More than sizeof(int) bytes means a step name plus its errno; an empty report means the
        // tmpfs is mounted.
        if (report.size() > sizeof(int)) {
            int code = 0;
            std::memcpy(&code, report.data() + report.size() - sizeof code, sizeof code);
            m_skip_reason =
                fmt::format("no private tmpfs here: {}: {}",
                            report.substr(0, report.size() - sizeof code), std::strerror(code));
            return;
        }
        // The child's root, seen through /proc, shows its mount namespace, so this path reaches
        // the tmpfs while the directory itself stays plain for everyone else.
        m_path = fs::path(fmt::format("/proc/{}/root", m_child)) / where.relative_path();
    }

    // Closing `hold` lets the child exit, and the tmpfs goes with its namespace. waitpid then
    // reaps the child, retrying on EINTR.
    ~PrivateTmpfs() {
        if (m_hold >= 0) ::close(m_hold);
        if (m_child > 0) {
            int status = 0;
            while (::waitpid(m_child, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    const fs::path& path() const { return m_path; }
    const std::string& skip_reason() const { return m_skip_reason; }

private:
    // Returns false if the file cannot be opened or the whole text is not written in a single
    // write.
    static bool write_to(const char* file, const char* text) {
        const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const auto length = static_cast<ssize_t>(std::strlen(text));
        const bool whole = ::write(fd, text, static_cast<std::size_t>(length)) == length;
        ::close(fd);
        return whole;
    }

    pid_t m_child = -1;
    int m_hold = -1;
    fs::path m_path;
    std::string m_skip_reason;
};

// Writes into `path` until the file system is full, then gives `room` bytes back.
void fill_leaving(const fs::path& path, off_t room) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'f');
    off_t total = 0;
    // Writes 4 KiB blocks until a write fails, which is expected to be with ENOSPC, and counts the
    // bytes written.
    for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) total += n;
    EXPECT_EQ(errno, ENOSPC);
    // Shrinks the file by `room` bytes, but never below zero, to free exactly that much space.
    EXPECT_EQ(::ftruncate(fd, std::max<off_t>(0, total - room)), 0);
    ::close(fd);
}

class SaveCapture : public ::testing::Test {
protected:
    fs::path folder() const { return export_folder_path(temp.path()); }

    void make_folder() {
        fs::create_directory(folder());
        // owner_all with replace gives mode 0700, the only mode shown here that the save accepts.
        fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);
    }

    // A file in the export folder written `age` minutes ago.
    void old_file(const std::string& name, int age) {
        std::ofstream(folder() / name) << name;
        // Back-dates the modification time so that pruning orders the files by `age`.
        fs::last_write_time(folder() / name,
                            fs::file_time_type::clock::now() - std::chrono::minutes(age));
    }

    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder())) out.insert(e.path().filename());
        return out;
    }

    TempDir temp;
};

TEST_F(SaveCapture, WritesTheCleanedNameIntoAFolderOnlyThisUserMayEnter) {
    // The name is given without an extension, and `.jpg` is appended.
    auto path = save_capture(temp.path(), "Corvanta_0315-0100_アラマキ砦", JPEG_BYTES);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, folder() / "Corvanta_0315-0100_アラマキ砦.jpg");
    EXPECT_EQ(folder(), temp.path() / fmt::format("Corvanta-{}", ::geteuid()));
    EXPECT_EQ(read_file(*path), text_of(JPEG_BYTES));

    struct stat st {};
    ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(SaveCapture, MakesMissingParentsOfTheTemporaryFolder) {
    // An empty name is replaced with a default base name.
    auto path = save_capture(temp.path() / "a" / "b", "", JPEG_BYTES);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, export_folder_path(temp.path() / "a" / "b") / "Corvanta.jpg");
}

TEST_F(SaveCapture, ReplacesAFileOfTheSameName) {
    make_folder();
    std::ofstream(folder() / "x.jpg") << "an older and longer picture";
    auto path = save_capture(temp.path(), "x", JPEG_BYTES);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, folder() / "x.jpg");
    EXPECT_EQ(read_file(*path), text_of(JPEG_BYTES));
    EXPECT_FALSE(fs::exists(folder() / "x_2.jpg"));
}

TEST_F(SaveCapture, TriesNumberedNamesWhenAWriteFails) {
    // A folder of the name makes the write fail, for root too.
    make_folder();
    // The name keeps its own `.jpg` and gains another. The first name and `photo_2.jpg` are
    // folders, so the third try, `photo_3.jpg`, is the one written; `_n` goes before the added
    // extension.
    fs::create_directory(folder() / "photo.jpg.jpg");
    fs::create_directory(folder() / "photo_2.jpg");
    auto path = save_capture(temp.path(), "photo.jpg", JPEG_BYTES);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, folder() / "photo_3.jpg");
    EXPECT_EQ(read_file(*path), text_of(JPEG_BYTES));
}

TEST_F(SaveCapture, FailsWithTheNinthErrorWhenNoNameCanBeWritten) {
    make_folder();
    fs::create_directory(folder() / "x.JPG.jpg");
    // Blocks the plain name and _2 through _9, nine names in all. The ninth failure's text is
    // returned, and no tenth name is tried.
    for (int n = 2; n <= 9; ++n) fs::create_directory(folder() / fmt::format("x.JPG_{}.jpg", n));
    auto path = save_capture(temp.path(), "x.JPG", JPEG_BYTES);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().text(), "JPEGの保存: Is a directory");
    EXPECT_FALSE(fs::exists(folder() / "x.JPG_10.jpg"));
}

TEST_F(SaveCapture, AFullFileSystemLeavesTheFolderAsItWasTheEarlierCopyOfTheNameIncluded) {
    // 40 KiB with 4 KiB free, and a picture larger than that: every write fails halfway.
    fs::create_directory(temp.path() / "small");
    PrivateTmpfs small(temp.path() / "small", 40 * 1024);
    if (small.path().empty()) GTEST_SKIP() << small.skip_reason();
    const fs::path exports = export_folder_path(small.path());
    ASSERT_TRUE(fs::create_directory(exports));
    fs::permissions(exports, fs::perms::owner_all, fs::perm_options::replace);
    // Earlier files exist under both the name and its first numbered variant, to show that a
    // failed save truncates neither of them.
    std::ofstream(exports / "x.jpg") << "an earlier copy of the same shift";
    std::ofstream(exports / "x_2.jpg") << "an earlier copy";
    // Leaves 4 KiB free, less than the 16 KiB picture.
    fill_leaving(small.path() / "filler", 4096);

    const std::vector<std::uint8_t> picture(16 * 1024, 0xAB);
    auto path = save_capture(small.path(), "x", picture);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().text(), "JPEGの保存: No space left on device");
    // The error keeps the errno, here ENOSPC, beside its text.
    EXPECT_EQ(path.error().code(), ENOSPC);
    // No truncated picture under any name, no temporary file, the earlier copies whole.
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(exports)) left.insert(e.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"x.jpg", "x_2.jpg"}));
    EXPECT_EQ(read_file(exports / "x.jpg"), "an earlier copy of the same shift");
    EXPECT_EQ(read_file(exports / "x_2.jpg"), "an earlier copy");

    // Once there is room again, the same name takes the new picture.
    fs::remove(small.path() / "filler");
    path = save_capture(small.path(), "x", picture);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, exports / "x.jpg");
    EXPECT_EQ(read_file(*path), text_of(picture));
}

TEST_F(SaveCapture, RefusesAFolderThatIsNotThisUsersAlone) {
    // Every refused case gives this same text, which names the folder's path.
    const std::string refusal = fmt::format(
        "一時フォルダ: {} はこのユーザーだけのフォルダではありません", folder().string());
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    fs::path elsewhere = temp.path() / "elsewhere";
    const Case cases[] = {
        {"a link to another folder",
         [&] {
             fs::create_directory(elsewhere);
             fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
             // The link points at a private folder of this user and is still refused. The check
             // after the save shows nothing was written through the link.
             fs::create_directory_symlink(elsewhere, folder());
         }},
        {"a file", [&] { std::ofstream(folder()) << "x"; }},
        {"a folder others may enter",
         [&] {
             fs::create_directory(folder());
             // Owner rights plus execute for others are enough to make the folder refused.
             fs::permissions(folder(), fs::perms::owner_all | fs::perms::others_exec,
                             fs::perm_options::replace);
         }},
        {"a folder others may write",
         [&] {
             fs::create_directory(folder());
             fs::permissions(folder(), fs::perms::all, fs::perm_options::replace);
         }},
    };
    for (const Case& c : cases) {
        // Both places are cleared before each case, so each case plants into an empty spot.
        fs::remove_all(folder());
        fs::remove_all(elsewhere);
        c.plant();
        auto path = save_capture(temp.path(), "x", JPEG_BYTES);
        ASSERT_FALSE(path) << c.what;
        EXPECT_EQ(path.error().text(), refusal) << c.what;
        EXPECT_FALSE(fs::exists(elsewhere / "x.jpg")) << c.what;
    }
}

TEST_F(SaveCapture, RefusesAFolderOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    fs::create_directory(folder());
    fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);
    // Gives the folder to user and group 65534, which differ from root's 0.
    ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
    auto path = save_capture(temp.path(), "x", JPEG_BYTES);
    ASSERT_FALSE(path);
    EXPECT_NE(path.error().text().find("このユーザーだけのフォルダではありません"),
              std::string::npos);
}

TEST_F(SaveCapture, KeepsTheNewFileAndTheNineteenNewestOtherExports) {
    make_folder();
    for (int i = 0; i < 25; ++i) old_file(fmt::format("old{:02}.jpg", i), 100 - i);  // old24 newest
    // Never exports: other extensions, other case, a name that is all extension, a folder.
    for (const char* name : {"a.JPG", "b.jpeg", "c.png", ".jpg", "notes.txt"}) old_file(name, 1000);
    fs::create_directory(folder() / "d.jpg");
    fs::last_write_time(folder() / "d.jpg",
                        fs::file_time_type::clock::now() - std::chrono::hours(99));
    // What a save cut short left: the newest file of all, yet no export, and removed.
    old_file(".tmpQ3xk9Z", 0);

    auto path = save_capture(temp.path(), "new", JPEG_BYTES);
    ASSERT_TRUE(path) << path.error().text();

    std::set<std::string> expected{
        "new.jpg", "a.JPG",     "b.jpeg", "c.png",
        ".jpg",    "notes.txt", "d.jpg"};  // the folder cannot be removed as a file
    // The new file plus old06 through old24 make the twenty kept exports. old00 through old05, the
    // six oldest, are removed together with the temporary file.
    for (int i = 6; i < 25; ++i) expected.insert(fmt::format("old{:02}.jpg", i));
    EXPECT_EQ(names(), expected);
}

TEST_F(SaveCapture, ARewrittenNameCountsAsTheNewFile) {
    make_folder();
    for (int i = 0; i < 20; ++i) old_file(fmt::format("old{:02}.jpg", i), 100 - i);
    // The rewritten file is left out of the count of others, so the twenty old files compete for
    // nineteen places and old00 goes, which leaves twenty names.
    old_file("same.jpg", 5000);  // the oldest of all, but it is the one written now
    auto path = save_capture(temp.path(), "same", JPEG_BYTES);
    ASSERT_TRUE(path) << path.error().text();
    const auto left = names();
    EXPECT_TRUE(left.contains("same.jpg"));
    EXPECT_FALSE(left.contains("old00.jpg"));
    EXPECT_EQ(left.size(), 20u);
}

TEST(Pruning, TakesOnlyReadableJpgEntriesOtherThanTheWrittenOne) {
    const fs::path f = "/t/Corvanta-0";
    // Each entry pairs a path with an optional time, and no time means unreadable. Only a.jpg,
    // ..jpg and e.jpg have a lower-case .jpg ending, more name than the extension alone, a time,
    // and a path other than the written one.
    const std::vector<ListedEntry> listing{
        {f / "a.jpg", 5},
        {f / "new.jpg", 9},
        {f / "b.JPG", 9},
        {f / ".jpg", 9},
        {f / "c.jpg", std::nullopt},
        {f / "..jpg", 3},
        {f / "d.jpg.png", 9},
        {f / "e.jpg", 7},
    };
    std::span<const ListedEntry> rest = listing;
    // `next_old_export` moves `rest` past every entry it looks at, so the listing ends up empty.
    std::vector<ExportEntry> taken;
    while (auto e = next_old_export(rest, f / "new.jpg")) taken.push_back(*e);
    EXPECT_EQ(taken,
              (std::vector<ExportEntry>{{5, f / "a.jpg"}, {3, f / "..jpg"}, {7, f / "e.jpg"}}));
    EXPECT_TRUE(rest.empty());
}

TEST(Pruning, RemovesTheTemporaryFilesOfSavesWithoutCountingThem) {
    const fs::path f = "/t";
    std::vector<ListedEntry> listing;
    for (int i = 0; i < 18; ++i) listing.push_back({f / fmt::format("n{}.jpg", i), 100});
    listing.push_back({f / "oldest.jpg", 1});
    // Only names that a save gives its temporary files go, newest or unreadable alike; of the
    // others only ".tmpQ3xk9Z.jpg" is an export (by its extension), the 20th, so the oldest goes.
    const std::pair<const char*, bool> names[] = {
        {".tmpQ3xk9Z", true},      {".tmp000000", true},   {".tmpQ3xk9", false},
        {".tmpQ3xk9Z.jpg", false}, {"x.tmpQ3xk9Z", false}, {".TMPQ3xk9Z", false},
    };
    std::vector<fs::path> expected;
    for (auto [name, removed] : names) {
        // Only the first removed name has no time, to show that an unreadable temporary file is
        // removed too. The others carry time 200, newer than every export.
        listing.push_back({f / name, removed && expected.empty()
                                         ? std::nullopt
                                         : std::optional<std::int64_t>(200)});
        if (removed) expected.push_back(f / name);
    }
    // With `.tmpQ3xk9Z.jpg`, the other exports number 18 + 1 + 1 = 20, one over nineteen. So the
    // oldest is removed, after the temporary files.
    expected.push_back(f / "oldest.jpg");
    EXPECT_EQ(exports_to_remove(listing, f / "new.jpg"), expected);
}

TEST(Pruning, SortsNewestFirstAndKeepsTheListingOrderOfEqualTimes) {
    std::vector<ExportEntry> entries{{1, "a"}, {3, "b"}, {2, "c"}, {3, "d"}, {1, "e"}, {3, "f"}};
    // The sort is stable by descending time: b, d and f at 3 keep their listing order, then c,
    // then a and e at 1.
    sort_exports_newest_first(entries);
    std::vector<std::string> order;
    for (const auto& e : entries) order.push_back(e.path);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "f", "c", "a", "e"}));
}

TEST(Pruning, AtTheBorderTheEntryListedFirstSurvives) {
    const fs::path f = "/t";
    std::vector<ListedEntry> listing;
    for (int i = 0; i < 17; ++i) listing.push_back({f / fmt::format("n{}.jpg", i), 100});
    listing.push_back({f / "second.jpg", 50});
    listing.push_back({f / "first.jpg", 60});
    listing.push_back({f / "third.jpg", 50});
    // Sorted: 17 × 100, first, then second and third, equal in time, in listing order.
    EXPECT_EQ(exports_to_remove(listing, f / "new.jpg"), (std::vector<fs::path>{f / "third.jpg"}));
    // One older export added to the listing is removed after third, in sorted order.
    listing.push_back({f / "oldest.jpg", 1});
    EXPECT_EQ(exports_to_remove(listing, f / "new.jpg"),
              (std::vector<fs::path>{f / "third.jpg", f / "oldest.jpg"}));
}

}  // namespace
}  // namespace corvanta::capture
