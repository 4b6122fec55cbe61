#include "core/read_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvanta {
namespace {

namespace fs = std::filesystem;

TEST(ReadFile, TellsContentFromAbsenceFromFailure) {
    const fs::path folder = fs::temp_directory_path() / ("read-file-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string bytes("a\0b\xff\n", 5);
    std::ofstream(folder / "file", std::ios::binary) << bytes;
    std::ofstream(folder / "empty");

    const Result<std::optional<std::string>> absent = std::nullopt;
    EXPECT_EQ(read_file(folder / "file"), Result<std::optional<std::string>>(bytes));
    EXPECT_EQ(read_file(folder / "empty"), Result<std::optional<std::string>>(""));
    EXPECT_EQ(read_file(folder / "missing"), absent);
    EXPECT_EQ(read_file(folder / "missing" / "below"), absent);

    auto of_folder = read_file(folder);
    ASSERT_FALSE(of_folder);
    EXPECT_EQ(of_folder.error(), folder.string() + ": Is a directory");
    // A configuration home that is a file holds no window.json: the defaults apply, no error.
    EXPECT_EQ(read_file(folder / "file" / "below"), absent);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace corvanta
