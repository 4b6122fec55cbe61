#include "core/write_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <thread>

#include "support/fake_shell.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

const std::regex STAMP(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "text after the last line feed";
    return lines;
}

TEST(WriteLog, FirstLineMakesTheFoldersAndEveryLineIsStampedAndWhole) {
    TempDir dir;
    const fs::path logs = dir.path() / "data" / "logs";
    append_log_line(logs, "予定を取得（Spla3 API）: 5件");
    append_log_line(logs, "");
    append_log_line(logs, "first\nsecond");

    const fs::path file = logs / "corvanta.log";
    auto text = read_file(file);
    ASSERT_TRUE(text);
    auto lines = lines_of(*text);
    ASSERT_EQ(lines.size(), 3u);
    const std::pair<std::size_t, std::string> expected[] = {
        {0, " 予定を取得（Spla3 API）: 5件"}, {1, " "}, {2, " first\\nsecond"}};
    for (const auto& [i, rest] : expected) {
        ASSERT_GE(lines[i].size(), 19u);
        EXPECT_TRUE(std::regex_match(lines[i].substr(0, 19), STAMP)) << lines[i];
        EXPECT_EQ(lines[i].substr(19), rest);
    }
}

// Outside text reaches the log (a manifest's path, URLs, servers' error texts): none of it may
// start a line of its own or put terminal controls into the file.
TEST(WriteLog, ControlCharactersAreEscapedSoEveryEntryIsOneLine) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"取得先が想定外です: download/a.exe\n2026-01-01 00:00:00 v9.9.9 に更新しました",
         "取得先が想定外です: download/a.exe\\n2026-01-01 00:00:00 v9.9.9 に更新しました"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"nul\0byte"s, "nul\\x00byte"},
        {"\x7f\x01\x1f", "\\x7f\\x01\\x1f"},
        {"next\u0085line", "next\\u0085line"},     // C1 NEL
        {"a\u2028b\u2029c", "a\\u2028b\\u2029c"},  // Unicode line and paragraph separators
        {"broken \xe3\x81 utf-8 \xff", "broken \\xe3\\x81 utf-8 \\xff"},
        {"plain 日本語 text, a path C:\\x and ~!@#$%^&*()",
         "plain 日本語 text, a path C:\\x and ~!@#$%^&*()"},
        {"", ""},
    };
    for (const auto& [message, written] : cases) EXPECT_EQ(log_line_text(message), written);

    TempDir dir;
    for (const auto& [message, written] : cases) append_log_line(dir.path(), message);
    auto lines = lines_of(*read_file(dir.path() / "corvanta.log"));
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i].substr(0, 19), STAMP)) << lines[i];
        EXPECT_EQ(lines[i].substr(20), cases[i].second);
    }
}

TEST(WriteLog, LinesFromManyThreadsStayWhole) {
    TempDir dir;
    constexpr int THREADS = 8, LINES = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < LINES; ++i)
                append_log_line(dir.path(),
                                std::string(300, static_cast<char>('a' + t)) + std::to_string(i));
        });
    for (auto& th : threads) th.join();

    auto lines = lines_of(*read_file(dir.path() / "corvanta.log"));
    ASSERT_EQ(lines.size(), std::size_t{THREADS * LINES});
    for (const auto& line : lines) {
        ASSERT_GT(line.size(), 320u);
        const char c = line[20];
        EXPECT_EQ(line.substr(20, 300), std::string(300, c)) << line;
    }
}

TEST(WriteLog, UsesTheLocalTimeZoneInForceAtEachLine) {
    TempDir dir;
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    // 26 hours apart, so the two stamps differ whatever the moment.
    for (const char* zone : {"Etc/GMT+12", "Etc/GMT-14"}) {
        setenv("TZ", zone, 1);
        append_log_line(dir.path(), zone);
    }
    old ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
    tzset();

    auto lines = lines_of(*read_file(dir.path() / "corvanta.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].substr(0, 13), lines[1].substr(0, 13));  // date and hour differ
}

// A log that cannot be written must not hide the program's errors: the line goes to standard
// error, and the next line tries the file again. Tests run as root, which ignores permissions, so
// the unwritable places are ones no permission opens: a folder where the file should be, and a
// folder below a regular file.
TEST(WriteLog, LineTheFileCannotTakeGoesToStandardErrorAndTheNextTriesAgain) {
    TempDir dir;
    const fs::path logs = dir.path() / "data" / "logs";
    const fs::path blocker = dir.path() / "plain";
    std::ofstream(blocker) << "a file, not a folder";
    fs::create_directories(logs / "corvanta.log");
    const std::pair<fs::path, const char*> unwritable[] = {
        {logs, "file is a folder"},
        {blocker / "logs", "folder below a file"},
    };
    for (const auto& [folder, message] : unwritable) {
        ::testing::internal::CaptureStderr();
        append_log_line(folder, message);
        const std::string err = ::testing::internal::GetCapturedStderr();
        auto lines = lines_of(err);
        ASSERT_EQ(lines.size(), 1u) << err;
        EXPECT_TRUE(std::regex_match(lines[0].substr(0, 19), STAMP)) << lines[0];
        EXPECT_EQ(lines[0].substr(19), std::string(" ") + message);
    }
    EXPECT_FALSE(fs::exists(blocker / "logs"));

    fs::remove(logs / "corvanta.log");
    ::testing::internal::CaptureStderr();
    append_log_line(logs, "kept");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    auto lines = lines_of(*read_file(logs / "corvanta.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(19), " kept");
}

}  // namespace
}  // namespace corvanta
