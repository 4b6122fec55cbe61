#include "core/start_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "core/file_io.h"
#include "core/start_environment.h"

namespace corvanta {

namespace {

constexpr int HANDED_FD_NUMBER = 3;

// posix_spawn's attribute and action objects, destroyed on every path.
struct SpawnSettings {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSettings() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
};

}  // namespace

Result<pid_t> start_program(const ProgramStart& start) {
    SpawnSettings settings;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&settings.attributes, &none);
    posix_spawnattr_setsigdefault(&settings.attributes, &all);
    posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The web view's sockets, the log, the lock and the like stay with this process.
    int first_closed = HANDED_FD_NUMBER;
    if (start.handed_fd) {
        if (int error = posix_spawn_file_actions_adddup2(&settings.actions, *start.handed_fd,
                                                         HANDED_FD_NUMBER);
            error != 0)
            return fail_errno(error);
        first_closed = HANDED_FD_NUMBER + 1;
    }
    posix_spawn_file_actions_addclosefrom_np(&settings.actions, first_closed);

    std::string program = start.program.string();
    std::vector<std::string> arguments = start.arguments;
    std::vector<char*> argv{program.data()};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The child starts as the user started this process: the settings this process made for
    // itself and its web views would otherwise pass for the user's own.
    std::vector<std::string> environment = start_environment();
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const bool on_path = program.find('/') == std::string::npos;
    const int error = on_path ? ::posix_spawnp(&pid, program.c_str(), &settings.actions,
                                               &settings.attributes, argv.data(), envp.data())
                              : ::posix_spawn(&pid, program.c_str(), &settings.actions,
                                              &settings.attributes, argv.data(), envp.data());
    if (error != 0) return fail_errno(error);
    return pid;
}

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

}  // namespace corvanta
