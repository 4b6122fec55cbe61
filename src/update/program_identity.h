#pragma once

// Whether a file is this very program. The path the system gives for the running program is the
// file that was executed, which is the dynamic loader when the program was started through it
// ("ld-linux-x86-64.so.2 ./corvanta"); an update must never put itself in that file's place.

#include <filesystem>

#include "core/result.h"

namespace corvanta::update {

// Succeeds when the ELF file at `path` carries the same GNU build id as the program this process
// runs. Fails with a text that says why not (no build id, another build, not readable).
Status prove_running_program(const std::filesystem::path& path);

}  // namespace corvanta::update
