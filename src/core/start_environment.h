#pragma once

#include <string>
#include <vector>

namespace corvanta {

// Takes a copy of the environment as the process was started, before the program changes its own
// for itself and the helper processes it inherits to. Call once, while the process has a single
// thread and before any such change.
void remember_start_environment();

// The environment to give the programs that the widget starts for the user (its own new version,
// the browser): the copy taken above, or today's environment when none was taken.
std::vector<std::string> start_environment();

}  // namespace corvanta
