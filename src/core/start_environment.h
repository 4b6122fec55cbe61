#pragma once

#include <string>
#include <vector>

namespace corvanta {

// Takes a copy of the environment as the process was started, before the program changes its own
// for itself and the helper processes it inherits to. Call once, before any such change and before
// the program starts threads of its own. The process has more than one thread even then:
// JavaScriptCore starts one as its library loads, before `main`; that thread reads no variable.
void remember_start_environment();

// The environment to give the programs that the widget starts for the user (its own new version,
// the browser): the copy taken above, or today's environment when none was taken.
std::vector<std::string> start_environment();

}  // namespace corvanta
