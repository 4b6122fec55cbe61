/*
 * Finds the per-user folders for settings and for data under the XDG base-directory rules, each
 * ending in the application identifier. Both go through xdg_dir, which falls back on the home
 * folder from HOME or, when that is unset or empty, from the password database.
 */
#include "core/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace corvanta {
namespace {

Result<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return fail("ホームフォルダが見つかりません");
}

// The XDG base-directory rule: the variable when it holds an absolute path, else HOME + fallback.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
    // A relative value such as "cfg" is ignored as if it were unset.
    if (const char* value = std::getenv(variable); value && *value == '/')
        return std::filesystem::path(value) / APP_IDENTIFIER;
    return TRY(home_dir()) / fallback / APP_IDENTIFIER;
}

}  // namespace

Result<std::filesystem::path> roaming_data_dir() {
    return xdg_dir("XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> local_data_dir() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

}  // namespace corvanta
