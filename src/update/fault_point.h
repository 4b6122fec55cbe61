#pragma once

// Places in the swap and the roll-back where the end-to-end tests kill the process, to show that
// the program's file survives a crash at each of them, and places where they make a system call
// fail. Only a test build (CORVANTA_TEST_SEAMS) looks at CORVANTA_TEST_UPDATE_KILL_AT and
// CORVANTA_TEST_UPDATE_FAIL_AT; elsewhere these are nothing.

#include <cerrno>
#include <string_view>

namespace corvanta::update {

#ifdef CORVANTA_TEST_SEAMS
// Ends the process with SIGKILL when CORVANTA_TEST_UPDATE_KILL_AT names `step`.
void fault_point(std::string_view step);
// The errno that `step` is to fail with when CORVANTA_TEST_UPDATE_FAIL_AT is "{step}={errno}";
// otherwise 0.
int injected_failure(std::string_view step);
#else
inline void fault_point(std::string_view) {}
inline int injected_failure(std::string_view) {
    return 0;
}
#endif

// The errno with which `call`, a system call (-1 and errno on failure), fails, or 0; a failure
// injected at `step` stands in for the call.
template <class Call>
int system_call_error(std::string_view step, const Call& call) {
    if (const int injected = injected_failure(step)) return injected;
    return call() == 0 ? 0 : errno;
}

}  // namespace corvanta::update
