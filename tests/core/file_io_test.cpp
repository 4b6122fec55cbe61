#include "core/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "core/unique_fd.h"

namespace corvanta {
namespace {

struct Pipe {
    UniqueFd read_end, write_end;
};

Pipe make_pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

TEST(WriteAll, WritesMoreThanOneWriteTakes) {
    // Larger than a pipe's buffer, so the writes are partial while the reader drains it.
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    Pipe pipe = make_pipe();
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipe.read_end.get(), buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(n));
    });
    const Status written = write_all(pipe.write_end.get(), bytes);
    pipe.write_end.reset();
    reader.join();
    EXPECT_EQ(written, Status());
    EXPECT_EQ(received, bytes);
}

TEST(WriteAll, AFailureIsTheSystemsNumberAndText) {
    // A pipe whose reader is gone; SIGPIPE is ignored so that the write itself reports it.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    Pipe pipe = make_pipe();
    pipe.read_end.reset();
    const Status broken = write_all(pipe.write_end.get(), "x");
    ::sigaction(SIGPIPE, &before, nullptr);
    EXPECT_EQ(broken, Status(fail_errno(EPIPE, "Broken pipe")));

    const UniqueFd read_only(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(write_all(read_only.get(), "x"), Status(fail_errno(EBADF, "Bad file descriptor")));
    // Nothing to write touches no descriptor.
    EXPECT_EQ(write_all(-1, ""), Status());
}

}  // namespace
}  // namespace corvanta
