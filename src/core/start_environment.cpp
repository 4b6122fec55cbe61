/*
 * Copies the environment once under a mutex and returns that copy to later callers; when no copy
 * was taken, each call reads the live environment instead.
 */
#include "core/start_environment.h"

#include <mutex>
#include <optional>

extern char** environ;

namespace corvanta {

namespace {

std::mutex g_mutex;
std::optional<std::vector<std::string>> g_at_start;

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

}  // namespace

void remember_start_environment() {
    std::lock_guard lock(g_mutex);
    // Only the first call copies; later calls keep that first copy.
    if (!g_at_start) g_at_start = current_environment();
}

std::vector<std::string> start_environment() {
    {
        std::lock_guard lock(g_mutex);
        if (g_at_start) return *g_at_start;
    }
    return current_environment();
}

}  // namespace corvanta
