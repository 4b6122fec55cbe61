#pragma once

// Starting the program's file anew: after a roll-back, as a plain relaunch; after an update, as a
// hand-over that waits until the new version has shown that it came up.

#include <chrono>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace corvanta::shell {
class Application;
}

namespace corvanta::update {

// How long a new version has to report that it came up.
inline constexpr std::chrono::milliseconds HANDOVER_BOUND{20'000};

// Saves window `main`'s settings (a failure is logged as it is), starts `exe`, and asks the shell
// to exit with code 0. When the process cannot be started this is logged as
// "新しい版を起動できません: {text}", the program keeps running and the text is the error.
// Callable from the UI thread and from the updater's threads.
Status relaunch_app(shell::Application& app, const std::filesystem::path& exe);

struct Handover {
    enum class Outcome {
        CameUp,     // the new version reported; this process is to end
        CannotRun,  // it could not be started, ended or stayed silent: the file cannot run here
        NotNow,     // the system had no room for a process at the moment (EAGAIN, ENOMEM, …)
    };
    Outcome outcome = Outcome::CannotRun;
    std::string reason;  // the system's text, or how the process ended
};

// Saves window `main`'s settings, starts `exe` with the came-up argument and a pipe as its
// descriptor 3, and waits up to `bound` for the word that it came up. A process that ends first
// is reaped; one that stays silent is killed and reaped. This process is not ended here. Blocks:
// for the update-check thread only.
Handover hand_over(shell::Application& app, const std::filesystem::path& exe,
                   std::chrono::milliseconds bound);

}  // namespace corvanta::update
