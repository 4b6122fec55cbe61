#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace corvanta {

struct ProgramStart {
    // A name without a slash is looked up on PATH.
    std::filesystem::path program = {};
    // The arguments after the program's own name.
    std::vector<std::string> arguments = {};
    // A descriptor of this process that the new one gets as its descriptor 3.
    std::optional<int> handed_fd = {};
};

// The one way the widget starts another program (its own new version, the browser). The new
// process starts with no signal blocked or ignored, whatever this process or the calling thread
// does; with the environment this process was started with (start_environment); with this
// process's standard descriptors 0–2 and `handed_fd` only. Does not wait: the caller reaps the
// returned process. A failure carries the system's errno and its text.
Result<pid_t> start_program(const ProgramStart& start);

// Opens /dev/null on each of the descriptors 0–2 that is closed, so that nothing the program opens
// later takes one of their numbers and is handed to a child as its input or output. Call first
// thing in main.
void open_standard_descriptors();

}  // namespace corvanta
