#include "core/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvanta {
namespace {

namespace fs = std::filesystem;

using Read = Result<std::optional<std::string>>;

class ReadFile : public ::testing::Test {
protected:
    ReadFile() { fs::create_directories(folder); }
    ~ReadFile() override { fs::remove_all(folder); }

    fs::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    }

    const fs::path folder = fs::temp_directory_path() / ("read-file-" + std::to_string(::getpid()));
};

TEST_F(ReadFile, TellsContentFromAbsenceFromFailure) {
    const std::string bytes("a\0b\xff\n", 5);
    write("file", bytes);
    write("empty", "");

    const Read absent = std::nullopt;
    EXPECT_EQ(read_file(folder / "file", 5), Read(bytes));
    EXPECT_EQ(read_file(folder / "empty", 0), Read(""));
    EXPECT_EQ(read_file(folder / "missing", 5), absent);
    EXPECT_EQ(read_file(folder / "missing" / "below", 5), absent);

    auto of_folder = read_file(folder, 5);
    ASSERT_FALSE(of_folder);
    EXPECT_EQ(of_folder.error(), Error(folder.string() + ": Is a directory", EISDIR));
    // A configuration home that is a file holds no window.json: the defaults apply, no error.
    EXPECT_EQ(read_file(folder / "file" / "below", 5), absent);
}

// What a user's own link leads to is read when it is a small regular file; nothing that is not
// one is read or waited for: a pipe without a writer, an endless device, a file beyond the limit.
TEST_F(ReadFile, ReadsOnlyRegularFilesWithinTheLimit) {
    write("record", "{}");
    fs::create_symlink(folder / "record", folder / "linked");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "zero");
    fs::create_symlink(folder / "pipe", folder / "linked-pipe");
    write("long", std::string(1025, 'x'));
    write("at-limit", std::string(1024, 'x'));

    struct Case {
        const char* name;
        Read expected;
    };
    const std::string at = folder.string() + "/";
    const Case cases[] = {
        {"record", Read("{}")},
        {"linked", Read("{}")},
        {"at-limit", Read(std::string(1024, 'x'))},
        {"pipe", fail(at + "pipe: not a regular file")},
        {"linked-pipe", fail(at + "linked-pipe: not a regular file")},
        {"zero", fail(at + "zero: not a regular file")},
        {"long", fail_errno(EFBIG, at + "long: File too large")},
    };
    for (const Case& c : cases) EXPECT_EQ(read_file(folder / c.name, 1024), c.expected) << c.name;
}

}  // namespace
}  // namespace corvanta
