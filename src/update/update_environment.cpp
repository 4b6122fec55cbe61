#include "update/update_environment.h"

#include "context/product.h"
#include "core/start_thread.h"
#include "update/manifest.h"
#include "update/program_identity.h"
#include "update/sibling_exe.h"
#include "update/version.h"

#ifdef CORVANTA_TEST_SEAMS
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#endif

namespace corvanta::update {
namespace {

#ifdef CORVANTA_TEST_SEAMS
const char* test_variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// A count of milliseconds, or nothing.
std::optional<std::chrono::milliseconds> test_milliseconds(const char* name) {
    const char* ms = test_variable(name);
    if (!ms) return std::nullopt;
    std::string_view text(ms);
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return std::chrono::milliseconds(value);
}

void apply_test_seams(UpdateEnvironment& env) {
    if (const char* url = test_variable("CORVANTA_TEST_UPDATE_URL")) env.base_url = url;
    if (const char* key = test_variable("CORVANTA_TEST_UPDATE_PUBLIC_KEY")) env.public_key = key;
    if (const char* version = test_variable("CORVANTA_TEST_UPDATE_VERSION"))
        env.running_version = version;
    if (auto ms = test_milliseconds("CORVANTA_TEST_UPDATE_CONFIRM_MS")) env.confirm_delay = *ms;
    if (auto ms = test_milliseconds("CORVANTA_TEST_UPDATE_LOCK_WAIT_MS")) env.lock_wait_bound = *ms;
    // A wrapper script that starts the program under another version stands in for the file
    // that it is; the updater then swaps and relaunches that file.
    if (const char* exe = test_variable("CORVANTA_TEST_UPDATE_EXE")) {
        std::filesystem::path path(exe);
        env.exe_path = [path]() -> Result<std::filesystem::path> { return path; };
        // The process runs another file than the one it stands for; what that file was when the
        // updater first looked stands for the file it started from.
        static const std::optional<FileId> started = file_id(path);
        env.started_exe_id = [] { return started; };
        env.prove_program = [](const std::filesystem::path&) -> Status { return {}; };
    }
}
#endif

}  // namespace

UpdateEnvironment update_environment() {
    UpdateEnvironment env{std::string(UPDATE_BASE_URL), std::string(UPDATE_PUBLIC_KEY),
                          std::string(RUNNING_VERSION), CONFIRM_DELAY, running_exe_path,
                          // The running program's own file, whatever name it has now.
                          [] { return file_id("/proc/self/exe"); }, start_detached_thread,
                          prove_running_program, HANDOVER_BOUND, LOCK_WAIT_BOUND};
#ifdef CORVANTA_TEST_SEAMS
    apply_test_seams(env);
#endif
    return env;
}

bool program_replaced(const std::filesystem::path& exe, const UpdateEnvironment& env) {
    if (!env.started_exe_id) return false;
    const auto started = env.started_exe_id();
    return started && file_id(exe) != started;
}

Status start_detached_thread(std::function<void()> job) {
    TRY(start_thread(std::move(job))).detach();
    return {};
}

}  // namespace corvanta::update
