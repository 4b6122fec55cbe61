#pragma once

// Whether downloaded bytes are a program this system can start at all: a script with "#!", or an
// ELF file of the running program's own class, byte order and machine. A signed file of another
// kind (the manifest's format is shared with other systems' builds) would otherwise take the
// program's place and leave nothing that starts, should the process die before it can put the
// previous version back.

#include <string_view>

#include "core/result.h"

namespace corvanta::update {

// `own` is the start of the running program's file (at least its first 20 bytes).
bool is_startable_here(std::string_view bytes, std::string_view own);

// The same against the running program, read from /proc/self/exe; true when that cannot be read.
bool is_startable_here(std::string_view bytes);

}  // namespace corvanta::update
