#pragma once

#include <filesystem>

#include "core/result.h"

namespace corvanta::shell {
class Application;
}

namespace corvanta::update {

// Saves window `main`'s settings (a failure is logged as it is), starts `exe`, and asks the shell
// to exit with code 0; when the process cannot be started this is logged, the program keeps
// running and the result is false. Callable from the UI thread and from the updater's threads.
bool relaunch_app(shell::Application& app, const std::filesystem::path& exe);

}  // namespace corvanta::update
