#include "capture/export_folder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>

#include "support/fake_shell.h"

namespace corvanta::capture {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

const std::vector<std::uint8_t> JPEG_BYTES{0xFF, 0xD8, 0xFF, 0xE0, 'j', 'p', 'g'};

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class SaveCapture : public ::testing::Test {
protected:
    fs::path folder() const { return export_folder_path(temp.path()); }

    void make_folder() {
        fs::create_directory(folder());
        fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);
    }

    // A file in the export folder written `age` minutes ago.
    void old_file(const std::string& name, int age) {
        std::ofstream(folder() / name) << name;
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
    auto path = save_capture(temp.path(), "Corvanta_0315-0100_アラマキ砦", JPEG_BYTES);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, folder() / "Corvanta_0315-0100_アラマキ砦.jpg");
    EXPECT_EQ(folder(), temp.path() / fmt::format("Corvanta-{}", ::geteuid()));
    EXPECT_EQ(read_file(*path), text_of(JPEG_BYTES));

    struct stat st {};
    ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(SaveCapture, MakesMissingParentsOfTheTemporaryFolder) {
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
    for (int n = 2; n <= 9; ++n) fs::create_directory(folder() / fmt::format("x.JPG_{}.jpg", n));
    auto path = save_capture(temp.path(), "x.JPG", JPEG_BYTES);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().text(), "JPEGの保存: Is a directory");
    EXPECT_FALSE(fs::exists(folder() / "x.JPG_10.jpg"));
}

TEST_F(SaveCapture, RefusesAFolderThatIsNotThisUsersAlone) {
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
             fs::create_directory_symlink(elsewhere, folder());
         }},
        {"a file", [&] { std::ofstream(folder()) << "x"; }},
        {"a folder others may enter",
         [&] {
             fs::create_directory(folder());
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

    auto path = save_capture(temp.path(), "new", JPEG_BYTES);
    ASSERT_TRUE(path) << path.error().text();

    std::set<std::string> expected{
        "new.jpg", "a.JPG",     "b.jpeg", "c.png",
        ".jpg",    "notes.txt", "d.jpg"};  // the folder cannot be removed as a file
    for (int i = 6; i < 25; ++i) expected.insert(fmt::format("old{:02}.jpg", i));
    EXPECT_EQ(names(), expected);
}

TEST_F(SaveCapture, ARewrittenNameCountsAsTheNewFile) {
    make_folder();
    for (int i = 0; i < 20; ++i) old_file(fmt::format("old{:02}.jpg", i), 100 - i);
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
    std::vector<ExportEntry> taken;
    while (auto e = next_old_export(rest, f / "new.jpg")) taken.push_back(*e);
    EXPECT_EQ(taken,
              (std::vector<ExportEntry>{{5, f / "a.jpg"}, {3, f / "..jpg"}, {7, f / "e.jpg"}}));
    EXPECT_TRUE(rest.empty());
}

TEST(Pruning, SortsNewestFirstAndKeepsTheListingOrderOfEqualTimes) {
    std::vector<ExportEntry> entries{{1, "a"}, {3, "b"}, {2, "c"}, {3, "d"}, {1, "e"}, {3, "f"}};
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
    listing.push_back({f / "oldest.jpg", 1});
    EXPECT_EQ(exports_to_remove(listing, f / "new.jpg"),
              (std::vector<fs::path>{f / "third.jpg", f / "oldest.jpg"}));
}

}  // namespace
}  // namespace corvanta::capture
