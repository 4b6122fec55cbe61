#include "modules/worker_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "modules/embedded_module.h"

namespace corvanta::modules {
namespace {

using std::chrono::milliseconds;

// A system program as a worker, from a sealed memory file as the program's own worker is.
int program_file(const std::vector<std::uint8_t>& bytes) {
    auto fd = sealed_memory_file({"corvanta-test", bytes});
    EXPECT_TRUE(fd) << fd.error();
    return fd ? *fd : -1;
}

std::vector<std::uint8_t> bytes_of(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every call waits for its worker, whatever happened: nothing is left to reap.
void expect_no_child_left() {
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// cat answers with what it reads while it is still being sent: a request much larger than the
// socket's buffers comes back whole, head then tail, without the two sides stalling each other.
TEST(WorkerProcess, SendsAndTakesTheAnswerAtOnce) {
    const int fd = program_file(bytes_of("/usr/bin/cat"));
    const std::string head = "head:";
    const std::string tail(8 * 1024 * 1024, 't');
    auto answer = run_worker(fd, {"corvanta-test", head, tail, 16 * 1024 * 1024, 0,
                                  milliseconds(20'000)});
    ::close(fd);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->size(), head.size() + tail.size());
    EXPECT_EQ(*answer, head + tail);
    expect_no_child_left();
}

// What the widget's threads block or ignore (GTK and WebKit set up signals of their own) must not
// reach a worker: one that ignores SIGPIPE or blocks SIGTERM cannot be ended as a program should.
TEST(WorkerProcess, StartsWithNoSignalBlockedOrIgnored) {
    const std::string script = "#!/bin/sh\ngrep -E '^Sig(Blk|Ign)' /proc/self/status\n";
    const int fd = program_file({script.begin(), script.end()});
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &before);
    auto* pipe_handler = ::signal(SIGPIPE, SIG_IGN);
    auto answer = run_worker(fd, {"corvanta-test", "", {}, 1024, 0, milliseconds(20'000)});
    ::signal(SIGPIPE, pipe_handler);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(fd);
    ASSERT_TRUE(answer) << answer.error();
    unsigned long long blocked = 0, ignored = 0;
    ASSERT_EQ(std::sscanf(answer->c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2)
        << *answer;
    // Bit n - 1 stands for signal n; the C library's own real-time signals (32, 33) are its own.
    const unsigned long long standard = (1ULL << 31) - 1;
    EXPECT_EQ(blocked & standard, 0u) << *answer;
    EXPECT_EQ(ignored & standard, 0u) << *answer;
}

TEST(WorkerProcess, AWorkerThatFailsOrOverrunsIsAFailureWithItsName) {
    const std::vector<std::uint8_t> not_a_program = {'n', 'o', 't', ' ', 'E', 'L', 'F'};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> program;
        std::size_t answer_limit;
        milliseconds deadline;
        std::string error;
    };
    const Case cases[] = {
        {"not a program", not_a_program, 1024, milliseconds(20'000),
         "corvanta-test: Exec format error"},
        {"exits with 1", bytes_of("/usr/bin/false"), 1024, milliseconds(20'000),
         "corvanta-test: ended with status 1"},
        {"says too much", bytes_of("/usr/bin/yes"), 1000, milliseconds(20'000),
         "corvanta-test: answer longer than 1000 bytes"},
        {"never ends", bytes_of("/usr/bin/yes"), std::size_t{1} << 40, milliseconds(300),
         "corvanta-test: no answer in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = program_file(c.program);
        auto answer = run_worker(fd, {"corvanta-test", "request", {}, c.answer_limit, 0,
                                      c.deadline});
        ::close(fd);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        expect_no_child_left();
    }
}

}  // namespace
}  // namespace corvanta::modules
