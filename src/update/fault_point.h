#pragma once

// Places in the swap and the roll-back where the end-to-end tests kill the process, to show that
// the program's file survives a crash at each of them. Only a test build (CORVANTA_TEST_SEAMS)
// looks at CORVANTA_TEST_UPDATE_KILL_AT; elsewhere this is nothing.

#include <string_view>

namespace corvanta::update {

#ifdef CORVANTA_TEST_SEAMS
// Ends the process with SIGKILL when CORVANTA_TEST_UPDATE_KILL_AT names `step`.
void fault_point(std::string_view step);
#else
inline void fault_point(std::string_view) {}
#endif

}  // namespace corvanta::update
