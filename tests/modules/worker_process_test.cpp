#include "modules/worker_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
