#include "core/start_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/start_environment.h"
#include "core/unique_fd.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

// Runs `script` through start_program with `start`'s other settings, waits for it and returns
// what it printed on descriptor 1 (a file handed as the standard output of this process).
std::string run_script(const std::string& script, ProgramStart start = {}) {
    const fs::path folder =
        fs::temp_directory_path() / ("start-program-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path program = folder / "program.sh";
    std::ofstream(program) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(program, fs::perms::owner_all);
    const fs::path output = folder / "output.txt";

    // The child's standard output is this process's descriptor 1 at the moment of the start.
    const int saved_stdout = ::dup(1);
    UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ::dup2(out.get(), 1);
    start.program = program;
    auto pid = start_program(start);
    ::dup2(saved_stdout, 1);
    ::close(saved_stdout);
    EXPECT_TRUE(pid) << pid.error().text();
    if (!pid) return {};
    int status = 0;
    ::waitpid(*pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::stringstream text;
    text << std::ifstream(output).rdbuf();
    fs::remove_all(folder);
    return text.str();
}

// The variables the program sets for itself and its web views after it started must not reach
// a program it starts, which would take them for the user's own.
TEST(StartProgram, GivesTheEnvironmentThisProcessWasStartedWith) {
    setenv("CORVANTA_USERS_OWN", "kept", 1);
    unsetenv("CORVANTA_SET_LATER");
    remember_start_environment();
    setenv("CORVANTA_SET_LATER", "0", 1);

    const std::string seen = run_script("env");
    EXPECT_NE(seen.find("CORVANTA_USERS_OWN=kept\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("CORVANTA_SET_LATER"), std::string::npos) << seen;
}

TEST(StartProgram, StartsWithNoSignalBlockedOrIgnored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGPIPE, &ignore, &previous);
    sigset_t term, old_mask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &old_mask);

    const std::string seen = run_script("exec grep -E '^Sig(Blk|Ign):' /proc/self/status");

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    // Bit n-1 of each mask stands for signal n.
    auto mask = [&](const std::string& name) {
        const auto at = seen.find(name + ":\t");
        EXPECT_NE(at, std::string::npos) << seen;
        return at == std::string::npos
                   ? ~0ULL
                   : std::stoull(seen.substr(at + name.size() + 2, 16), nullptr, 16);
    };
    EXPECT_EQ(mask("SigBlk") & (1ULL << (SIGTERM - 1)), 0U) << seen;
    EXPECT_EQ(mask("SigIgn") & (1ULL << (SIGPIPE - 1)), 0U) << seen;
}

TEST(StartProgram, HandsOnlyTheStandardDescriptorsAndTheHandedOne) {
    // An inheritable descriptor of this process that is not handed on.
    UniqueFd stray(::open("/dev/null", O_RDONLY));
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);

    // The shell keeps the script itself open above 9.
    const std::string script =
        "for fd in 0 1 2 3 4 5 6 7 8 9; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done; true";
    EXPECT_EQ(run_script(script), "0 1 2 ");
    EXPECT_EQ(run_script(script + "; echo handed >&3", {.handed_fd = write_end.get()}), "0 1 2 3 ");
    write_end.reset();
    char buffer[16] = {};
    EXPECT_EQ(::read(read_end.get(), buffer, sizeof buffer - 1), 7);
    EXPECT_STREQ(buffer, "handed\n");
}

TEST(StartProgram, FindsANameWithoutSlashOnPathAndFailsWithTheSystemsNumber) {
    auto started = start_program({.program = "true"});
    ASSERT_TRUE(started) << started.error().text();
    int status = -1;
    ::waitpid(*started, &status, 0);
    EXPECT_EQ(status, 0);

    auto missing = start_program({.program = "/nonexistent/corvanta-no-such-program"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), Error("No such file or directory", ENOENT));
}

// The number is what a caller tells one failure from another by, so it outlives the prefixes
// that the callers put before the text.
TEST(StartProgram, ARefusedStartKeepsItsNumberThroughTheCallersContext) {
    const fs::path folder =
        fs::temp_directory_path() / ("start-program-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path program = folder / "not-executable.sh";
    std::ofstream(program) << "#!/bin/sh\ntrue\n";
    // No execute bit at all: refused to root as well.
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);

    const auto start = [&]() -> Result<pid_t> {
        return TRY(with_context(start_program({.program = program}), "helper"));
    };
    auto refused = start();
    fs::remove_all(folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error("helper: " + system_text(EACCES), EACCES));
}

}  // namespace
}  // namespace corvanta
