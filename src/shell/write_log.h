#pragma once

#include <string_view>

#include "core/write_log.h"
#include "shell/application.h"

namespace corvanta {

// Appends one stamped line to logs/corvanta.log in the program's local data folder (see
// append_log_line). Never fails visibly: without a folder, or when the file cannot take it, the
// line goes to standard error.
void write_log(const shell::Application& app, std::string_view message);

}  // namespace corvanta
