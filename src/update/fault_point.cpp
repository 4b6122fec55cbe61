#include "update/fault_point.h"

#ifdef CORVANTA_TEST_SEAMS
#include <csignal>
#include <cstdlib>

namespace corvanta::update {

void fault_point(std::string_view step) {
    const char* kill_at = std::getenv("CORVANTA_TEST_UPDATE_KILL_AT");
    if (kill_at && step == kill_at) std::raise(SIGKILL);
}

}  // namespace corvanta::update
#endif
