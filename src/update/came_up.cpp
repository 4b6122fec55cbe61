#include "update/came_up.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>

#include "core/file_io.h"
#include "core/unique_fd.h"

namespace corvanta::update {
namespace {

std::mutex pipe_lock;
UniqueFd came_up_pipe;

}  // namespace

void take_came_up_pipe(int argc, char** argv) {
    bool asked = false;
    for (int i = 1; i < argc; ++i) asked = asked || argv[i] == CAME_UP_ARGUMENT;
    struct stat info;
    // Anything else on descriptor 3 (a shell's redirection) is none of the program's business.
    if (!asked || ::fstat(CAME_UP_FD, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
    ::fcntl(CAME_UP_FD, F_SETFD, FD_CLOEXEC);
    std::lock_guard lock(pipe_lock);
    came_up_pipe.reset(CAME_UP_FD);
}

void report_came_up() {
    std::lock_guard lock(pipe_lock);
    if (!came_up_pipe.valid()) return;
    // A starter that is gone must not end this process with SIGPIPE: the signal is held back on
    // this thread for the write, and one that the write raised is taken before it is let through.
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    if (!write_all(came_up_pipe.get(), CAME_UP_WORD)) {
        const timespec now{};
        while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    came_up_pipe.reset();
}

}  // namespace corvanta::update
