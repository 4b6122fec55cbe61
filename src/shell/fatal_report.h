#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace corvanta::shell {

// The exit code of a start-up that failed: before the event loop ran, or during its setup.
inline constexpr int STARTUP_FAILURE_EXIT = 101;

// Writes `text` as one line to the error stream and ends the process at once with
// STARTUP_FAILURE_EXIT. Nothing is shown or logged, and no destructor runs: other threads (the web
// views' helpers, the pool) may still use what they would tear down.
[[noreturn]] inline void fatal_report(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::_Exit(STARTUP_FAILURE_EXIT);
}

}  // namespace corvanta::shell
