#include "update/relaunch.h"

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/start_program.h"
#include "shell/application.h"
#include "shell/write_log.h"
#include "window/window_settings.h"

namespace corvanta::update {

bool relaunch_app(shell::Application& app, const std::filesystem::path& exe) {
    if (auto main = app.window("main")) {
        if (auto saved = save_window_settings(*main); !saved) write_log(app, saved.error());
    }
    if (auto started = start_program({.program = exe}); !started) {
        write_log(app, fmt::format("新しい版を起動できません: {}", started.error()));
        return false;
    }
    app.exit(0);
    return true;
}

}  // namespace corvanta::update
