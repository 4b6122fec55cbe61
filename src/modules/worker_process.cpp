#include "modules/worker_process.h"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_io.h"

extern char** environ;

namespace corvanta::modules {

namespace {

using Clock = std::chrono::steady_clock;

// Sends the request and takes the answer at once, so a worker that starts answering before it has
// read everything never stalls. A worker that ends early makes the sending stop (EPIPE, with no
// signal); what it said, or that it said nothing, tells the rest. Empty when all went well.
std::string exchange(int fd, std::string_view request, std::string_view tail, std::string& answer,
                     std::size_t limit, Clock::time_point deadline) {
    bool sending = true;
    char buffer[64 * 1024];
    for (;;) {
        if (sending && request.empty()) std::swap(request, tail);
        if (sending && request.empty()) {
            ::shutdown(fd, SHUT_WR);
            sending = false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return "no answer in time";
        pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        const int ready =
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) return system_text(errno);
        if (ready <= 0) continue;
        if (sending && (p.revents & (POLLOUT | POLLERR))) {
            const ssize_t n =
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                request.remove_prefix(static_cast<std::size_t>(n));
            } else if (errno == EPIPE || errno == ECONNRESET) {
                request = tail = {};
            } else if (errno != EINTR && errno != EAGAIN) {
                return system_text(errno);
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return {};
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return system_text(errno);
            }
            if (answer.size() + static_cast<std::size_t>(n) > limit) {
                return fmt::format("answer longer than {} bytes", limit);
            }
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

Result<std::string> run_worker(int program_fd, const WorkerCall& call) {
    const auto deadline = Clock::now() + call.deadline;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return fail(fmt::format("{}: socket: {}", call.name, system_text(errno)));
    }
    const int ours = pair[0];
    const int theirs = pair[1];

    // Only the socket goes with it, as its standard input and output, and the program's own file
    // as descriptor 3, from which the kernel starts it through its /proc name (every other
    // descriptor is closed before the exec); its error output is ours.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, program_fd, WORKER_PROGRAM_FD);
    posix_spawn_file_actions_addclosefrom_np(&actions, WORKER_PROGRAM_FD + 1);
    const std::string path = fmt::format("/proc/self/fd/{}", WORKER_PROGRAM_FD);
    char* argv[] = {const_cast<char*>(call.name), nullptr};
    pid_t pid = 0;
    // A fresh signal state, whatever the calling thread blocks or the program ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    if (spawned != 0) {
        ::close(ours);
        return fail(fmt::format("{}: {}", call.name, system_text(spawned)));
    }

    std::string answer;
    answer.reserve(std::min(call.answer_reserve, call.answer_limit));
    const std::string trouble =
        exchange(ours, call.request, call.request_tail, answer, call.answer_limit, deadline);
    ::close(ours);
    if (!trouble.empty()) ::kill(pid, SIGKILL);
    const int status = wait_for(pid);
    if (!trouble.empty()) return fail(fmt::format("{}: {}", call.name, trouble));
    if (WIFSIGNALED(status)) {
        return fail(fmt::format("{}: ended by signal {}", call.name, WTERMSIG(status)));
    }
    if (WEXITSTATUS(status) != 0) {
        return fail(fmt::format("{}: ended with status {}", call.name, WEXITSTATUS(status)));
    }
    return answer;
}

}  // namespace corvanta::modules
