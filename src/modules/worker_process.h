#pragma once

// One call in a process of its own: the program behind `program_fd` (a sealed memory file that
// holds an embedded program, embedded_module.h) is started with the socket as its standard input
// and output, reads `request` to its end and writes its answer. Nothing of the worker stays
// behind: it is waited for in every case, and killed first when it overruns.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvanta::modules {

// The descriptor on which a worker finds the file it was started from (it may close it).
inline constexpr int WORKER_PROGRAM_FD = 3;

struct WorkerCall {
    const char* name;  // the worker's process name, and the start of every error text
    std::string_view request;
    std::string_view request_tail;       // sent after `request` as it is (a large last field)
    std::size_t answer_limit;            // more answer than this is a failure
    std::size_t answer_reserve;          // room made for the answer before it comes
    std::chrono::milliseconds deadline;  // for the whole call, from the start of the worker
};

// The worker's whole answer once it has exited with status 0.
Result<std::string> run_worker(int program_fd, const WorkerCall& call);

}  // namespace corvanta::modules
