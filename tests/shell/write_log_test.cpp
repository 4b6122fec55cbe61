/*
 * Tests where write_log puts a line: into data/logs/corvanta.log under the application's local
 * data folder, or on standard error when that folder cannot be found.
 */
#include "shell/write_log.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"

namespace corvanta {
namespace {

using testing::FakeApplication;
using testing::TempDir;

// A program without a local data folder (no HOME) still shows its errors somewhere.
class NoFolderApplication : public FakeApplication {
public:
    using FakeApplication::FakeApplication;
    // Fails the lookup, so write_log must fall back to standard error.
    Result<std::filesystem::path> local_data_dir() const override {
        return fail("ホームフォルダが見つかりません");
    }
};

TEST(WriteLog, GoesToTheLogsFolderOfTheLocalData) {
    TempDir dir;
    FakeApplication app(dir.path());
    ::testing::internal::CaptureStderr();
    write_log(app, "予定を取得（Spla3 API）: 5件");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    auto text = testing::read_file(dir.path() / "data" / "logs" / "corvanta.log");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->ends_with(" 予定を取得（Spla3 API）: 5件\n")) << *text;
}

TEST(WriteLog, WithoutALocalDataFolderGoesToStandardError) {
    TempDir dir;
    NoFolderApplication homeless(dir.path());
    ::testing::internal::CaptureStderr();
    write_log(homeless, "line\nbreak");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The newline in the message is written as a backslash and n, keeping the entry on one line.
    EXPECT_TRUE(err.ends_with(" line\\nbreak\n")) << err;
    // The entry is a 19-character prefix, then the space and the message.
    EXPECT_EQ(err.size(), 19 + std::string(" line\\nbreak\n").size()) << err;
}

}  // namespace
}  // namespace corvanta
