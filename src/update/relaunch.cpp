#include "update/relaunch.h"

#include <fmt/format.h>
#include <spawn.h>

#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/start_environment.h"
#include "core/write_log.h"
#include "shell/application.h"
#include "window/window_settings.h"

namespace corvanta::update {

Status start_process(const std::filesystem::path& exe) {
    posix_spawn_file_actions_t actions;
    if (int error = posix_spawn_file_actions_init(&actions); error != 0)
        return fail(system_text(error));
    // The web view's sockets, the log and the like stay with this process.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string program = exe.string();
    char* argv[] = {program.data(), nullptr};
    // The new version starts as the user started this one: the settings this process made for
    // itself and its web views would otherwise pass for the user's own.
    std::vector<std::string> environment = start_environment();
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return fail(system_text(error));
    return {};
}

bool relaunch_app(shell::Application& app, const std::filesystem::path& exe) {
    if (auto main = app.window("main")) {
        if (auto saved = save_window_settings(*main); !saved) write_log(app, saved.error());
    }
    if (auto started = start_process(exe); !started) {
        write_log(app, fmt::format("新しい版を起動できません: {}", started.error()));
        return false;
    }
    app.exit(0);
    return true;
}

}  // namespace corvanta::update
