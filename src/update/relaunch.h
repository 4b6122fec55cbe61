#pragma once

#include <filesystem>

#include "core/result.h"

namespace corvanta::shell {
class Application;
}

namespace corvanta::update {

// Starts `exe` as a new process without arguments and does not wait for it. The new process gets
// the environment this process was started with (start_environment), inherits the process group,
// and none of this process's descriptors but the standard three. The error is the system's text.
Status start_process(const std::filesystem::path& exe);

// Saves window `main`'s settings (a failure is logged as it is), starts `exe`, and asks the shell
// to exit with code 0; when the process cannot be started this is logged, the program keeps
// running and the result is false. Callable from the UI thread and from the updater's threads.
bool relaunch_app(shell::Application& app, const std::filesystem::path& exe);

}  // namespace corvanta::update
