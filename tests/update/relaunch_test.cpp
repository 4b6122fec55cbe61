#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/start_environment.h"
#include "update/relaunch.h"

namespace corvanta::update {
namespace {

namespace fs = std::filesystem;

std::string read_when_written(const fs::path& path) {
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(path)) {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            if (text.str().find("END") != std::string::npos) return text.str();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// The variables the program sets for itself and its web views after it started must not reach
// the new version, which would take them for the user's own and pass them on to the browser.
TEST(StartProcess, TheNewVersionGetsTheEnvironmentThisOneWasStartedWith) {
    const fs::path folder = fs::temp_directory_path() / ("relaunch-env-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path record = folder / "env.txt";
    const fs::path program = folder / "program.sh";
    {
        std::ofstream out(program);
        out << "#!/bin/sh\nenv > '" << record.string() << ".part'\necho END >> '" << record.string()
            << ".part'\nmv '" << record.string() << ".part' '" << record.string() << "'\n";
    }
    fs::permissions(program, fs::perms::owner_all);

    setenv("CORVANTA_USERS_OWN", "kept", 1);
    unsetenv("CORVANTA_SET_LATER");
    remember_start_environment();
    setenv("CORVANTA_SET_LATER", "0", 1);

    ASSERT_TRUE(start_process(program));
    const std::string seen = read_when_written(record);
    ASSERT_FALSE(seen.empty()) << "the started program wrote nothing";
    EXPECT_NE(seen.find("CORVANTA_USERS_OWN=kept\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("CORVANTA_SET_LATER"), std::string::npos) << seen;
    fs::remove_all(folder);
}

}  // namespace
}  // namespace corvanta::update
