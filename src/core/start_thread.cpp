/*
 * Wraps thread creation so that the std::system_error thrown when a start is refused becomes a
 * failed Result.
 */
#include "core/start_thread.h"

#include <system_error>

namespace corvanta {

Result<std::thread> start_thread(std::function<void()> job) {
    try {
        return std::thread(std::move(job));
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
}

}  // namespace corvanta
