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
        CameUp,  // the new version reported; this process is to end
        // What it did says something about the file: the system would not start it (no such
        // interpreter, no program for this machine), it exited with an error (a missing library
        // included) or it died of a fault of its own (SIGSEGV, SIGABRT, …).
        CannotRun,
        // It says nothing about the file: no room for a process or a file still being written
        // (EAGAIN, ENOMEM, ETXTBSY, …), stopped from outside (SIGKILL, SIGTERM), slower than the
        // bound, or gone without a word but without an error either.
        NotNow,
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
