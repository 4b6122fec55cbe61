/*
 * The test-build hooks read the environment at every call, so each run can pick its own step.
 */
#include "update/fault_point.h"

#ifdef CORVANTA_TEST_SEAMS
#include <charconv>
#include <csignal>
#include <cstdlib>

namespace corvanta::update {

void fault_point(std::string_view step) {
    const char* kill_at = std::getenv("CORVANTA_TEST_UPDATE_KILL_AT");
    if (kill_at && step == kill_at) std::raise(SIGKILL);
}

int injected_failure(std::string_view step) {
    const char* fail_at = std::getenv("CORVANTA_TEST_UPDATE_FAIL_AT");
    if (!fail_at) return 0;
    std::string_view text(fail_at);
    // Needs the exact step then "=": for step "exe.chmod", "exe.chmod=13" leaves "13", while
    // "exe.chmodx=1" yields 0.
    if (!text.starts_with(step) || text.substr(step.size(), 1) != "=") return 0;
    text.remove_prefix(step.size() + 1);
    int error = 0;
    auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), error);
    // Trailing text or a non-number means no injection.
    return failed == std::errc() && end == text.data() + text.size() ? error : 0;
}

}  // namespace corvanta::update
#endif
