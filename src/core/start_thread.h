#pragma once

#include <functional>
#include <thread>

#include "core/result.h"

namespace corvanta {

// A new thread running `job`. The system may refuse one (EAGAIN: too many processes for the user,
// or no memory for a stack); that is a failure with the system's text, not an exception, so that
// whoever asked can still answer.
Result<std::thread> start_thread(std::function<void()> job);

// How the pools and the updater start their threads, so that a test can stand in for the system.
using ThreadStarter = std::function<Result<std::thread>(std::function<void()> job)>;

}  // namespace corvanta
