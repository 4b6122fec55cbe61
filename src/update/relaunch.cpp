#include "update/relaunch.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "core/file_io.h"
#include "core/start_program.h"
#include "core/unique_fd.h"
#include "shell/application.h"
#include "shell/write_log.h"
#include "update/came_up.h"
#include "update/fault_point.h"
#include "window/window_settings.h"

namespace corvanta::update {
namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL{100};

void save_main_window(shell::Application& app) {
    if (auto main = app.window("main")) {
        if (auto saved = save_window_settings(*main); !saved) write_log(app, saved.error().text());
    }
}

// Failures of the start that say nothing about the file: the system lacked room for a process
// just now, or something still held the file open for writing.
bool is_transient(const Error& start_error) {
    return std::ranges::any_of(std::array{EAGAIN, ENOMEM, ENFILE, EMFILE, ETXTBSY},
                               [&](int error) { return start_error.code() == error; });
}

// The signals that a program raises through a fault of its own; any other one (SIGKILL from the
// OOM killer or a session's end, SIGTERM, SIGHUP) came from outside.
bool is_own_fault(int signal) {
    return std::ranges::any_of(
        std::array{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP},
        [&](int fault) { return signal == fault; });
}

Handover ended(int status) {
    if (WIFSIGNALED(status)) {
        return {is_own_fault(WTERMSIG(status)) ? Handover::Outcome::CannotRun
                                               : Handover::Outcome::NotNow,
                fmt::format("{} で終わりました", strsignal(WTERMSIG(status)))};
    }
    return {WEXITSTATUS(status) != 0 ? Handover::Outcome::CannotRun : Handover::Outcome::NotNow,
            fmt::format("終了コード {} で終わりました", WEXITSTATUS(status))};
}

// Waits for the word on `pipe`, the end of `pid` or the deadline, whichever comes first.
Handover wait_for_word(const UniqueFd& pipe, pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string heard;
    bool closed = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!closed) {
            pollfd entry{pipe.get(), POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(POLL_INTERVAL.count())) > 0) {
                std::array<char, 16> buffer;
                const ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
                if (n > 0) heard.append(buffer.data(), static_cast<std::size_t>(n));
                if (heard.find(CAME_UP_WORD) != std::string::npos)
                    return {Handover::Outcome::CameUp, {}};
                // Closed without the word: whatever still runs there has not come up.
                closed = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
            }
        } else {
            ::usleep(static_cast<useconds_t>(POLL_INTERVAL.count() * 1000));
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return ended(status);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {Handover::Outcome::NotNow,
            fmt::format("{} 秒のうちに起動しませんでした",
                        std::chrono::duration_cast<std::chrono::seconds>(bound).count())};
}

}  // namespace

Status relaunch_app(shell::Application& app, const std::filesystem::path& exe) {
    save_main_window(app);
    if (auto started = start_program({.program = exe}); !started) {
        write_log(app, fmt::format("新しい版を起動できません: {}", started.error().text()));
        return fail(started.error());
    }
    app.exit(0);
    return {};
}

Handover hand_over(shell::Application& app, const std::filesystem::path& exe,
                   std::chrono::milliseconds bound) {
    save_main_window(app);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {Handover::Outcome::NotNow, system_text(errno)};
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    // A failure injected by the tests stands in for the start's own, and is judged the same way.
    const int injected = injected_failure("relaunch.start");
    auto pid = injected ? fail_errno(injected)
                        : start_program({.program = exe,
                                         .arguments = {std::string(CAME_UP_ARGUMENT)},
                                         .handed_fd = write_end.get()});
    if (!pid) {
        return {
            is_transient(pid.error()) ? Handover::Outcome::NotNow : Handover::Outcome::CannotRun,
            pid.error().text()};
    }
    // Only the new process holds the write end now, so its end closes the pipe.
    write_end.reset();
    return wait_for_word(read_end, *pid, bound);
}

}  // namespace corvanta::update
