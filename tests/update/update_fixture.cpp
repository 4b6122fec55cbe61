/*
 * Support code for the updater's tests. HeldThreads queues the jobs that the updater starts, so a
 * test runs them on its own thread in the order it picks. The free helpers write executable marker
 * scripts, poll for their output, and build manifests signed with a fixed Ed25519 key. UpdateTest
 * gives each test an environment whose public key matches that signer, and helpers to read the
 * state file and log under its temporary folder.
 */
#include "update_fixture.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "core/base64.h"
#include "core/strict_json.h"
#include "update/busy.h"
#include "update/signature.h"
#include "update/version.h"

namespace corvanta::update::testing {
namespace {

// RFC 8032, section 7.1, TEST 1: the secret key.
constexpr std::uint8_t SEED[32] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                   0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                   0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Builds a fresh key from SEED on each call. The result is null if OpenSSL fails, and sign_message
// checks for that.
std::unique_ptr<EVP_PKEY, PkeyFree> signing_key() {
    return std::unique_ptr<EVP_PKEY, PkeyFree>(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, SEED, sizeof SEED));
}

}  // namespace

// When refusal is set, the job is dropped and nothing is queued; otherwise it is only stored,
// never run here.
Status HeldThreads::start(std::function<void()> job) {
    if (refusal) return fail(*refusal);
    m_jobs.push_back(std::move(job));
    return {};
}

// The job is moved out and erased before it runs, because a running job may call start and grow
// m_jobs. The loop re-checks emptiness, so jobs queued meanwhile run too, first-in first-out.
void HeldThreads::run_all() {
    while (!m_jobs.empty()) {
        auto job = std::move(m_jobs.front());
        m_jobs.erase(m_jobs.begin());
        job();
    }
}

// ASSERT_FALSE in a void function records a fatal failure and returns, so an empty queue runs
// nothing.
void HeldThreads::run_next() {
    ASSERT_FALSE(m_jobs.empty());
    auto job = std::move(m_jobs.front());
    m_jobs.erase(m_jobs.begin());
    job();
}

void HeldThreads::run_newest() {
    ASSERT_FALSE(m_jobs.empty());
    auto job = std::move(m_jobs.back());
    m_jobs.pop_back();
    job();
}

// The temporary stream is closed at the end of its statement, so the bytes are on disk before
// chmod makes the file executable.
void write_executable(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), 0755);
}

std::string marker_script(const std::filesystem::path& marker) {
    // The script writes its argument count to the marker, then "up" to descriptor 3. Its stderr is
    // discarded, so a closed descriptor 3 does not fail the script.
    return "#!/bin/sh\necho $# > '" + marker.string() + "'\nprintf up >&3 2>/dev/null\n";
}

// An empty marker counts as not yet written, since the script may have created the file before
// echo finished. It polls every 25 ms until HANDOVER_BOUND has passed.
std::optional<std::string> wait_for_marker(const std::filesystem::path& marker) {
    const auto deadline = std::chrono::steady_clock::now() + HANDOVER_BOUND;
    for (;;) {
        if (auto text = corvanta::testing::read_file(marker); text && !text->empty()) return text;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// Ed25519 signs the whole message in one pass, so no digest is named. A failure adds a non-fatal
// test failure.
std::string sign_message(std::string_view message) {
    auto key = signing_key();
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    std::uint8_t signature[64];
    std::size_t length = sizeof signature;
    if (!key || !md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(md.get(), signature, &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        ADD_FAILURE() << "signing failed";
    return base64_encode(std::span<const std::uint8_t>(signature, length));
}

// Derived from the same seed, so signatures from sign_message verify against it.
std::string signer_public_key() {
    auto key = signing_key();
    std::uint8_t raw[32];
    std::size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key.get(), raw, &length);
    return base64_encode(std::span<const std::uint8_t>(raw, length));
}

// The signature covers signed_message(version, digest), the exact text that verification must
// rebuild from the manifest.
Latest signed_latest(std::string_view version, std::string_view exe_bytes, std::string_view path) {
    Latest latest;
    latest.version = version;
    latest.path = path;
    latest.sha256 = sha256_hex(exe_bytes).value();
    latest.size = exe_bytes.size();
    latest.signature = sign_message(signed_message(latest.version, latest.sha256));
    return latest;
}

std::string latest_to_json(const Latest& latest) {
    json::Ordered v = json::Ordered::object();
    v["version"] = latest.version;
    v["path"] = latest.path;
    v["sha256"] = latest.sha256;
    v["size"] = latest.size;
    v["signature"] = latest.signature;
    return json::dump_pretty(v);
}

// Busy is registered with the app before any test body runs.
UpdateTest::UpdateTest() {
    app.manage(std::make_shared<Busy>());
    std::filesystem::create_directories(program_dir);
}

UpdateEnvironment UpdateTest::environment() {
    UpdateEnvironment env;
    env.base_url = base_url;
    env.public_key = signer_public_key();
    env.running_version = std::string(RUNNING_VERSION);
    env.confirm_delay = std::chrono::milliseconds(0);
    // The init-capture copies exe now, so later changes to the member do not reach this
    // environment.
    env.exe_path = [path = exe]() -> Result<std::filesystem::path> { return path; };
    // This captures this, so the environment must not outlive the fixture. Jobs wait in threads
    // until the test runs them.
    env.start_thread = [this](std::function<void()> job) { return threads.start(std::move(job)); };
    // The program here is a script that stands for this program.
    env.prove_program = [](const std::filesystem::path&) -> Status { return {}; };
    // The hand-over keeps the program's own bound: a busy machine may start a script slowly.
    return env;
}

void UpdateTest::write_state(const State& state) {
    ASSERT_TRUE(save_update_state(app, state));
}

void UpdateTest::write_state_text(std::string_view text) {
    std::filesystem::create_directories(dir.path() / "config");
    std::ofstream(dir.path() / "config" / "update.json", std::ios::binary) << text;
}

std::optional<std::string> UpdateTest::state_text() const {
    return corvanta::testing::read_file(dir.path() / "config" / "update.json");
}

std::vector<std::string> UpdateTest::log_lines() const {
    const std::string text =
        corvanta::testing::read_file(dir.path() / "data" / "logs" / "corvanta.log").value_or("");
    std::vector<std::string> lines;
    constexpr std::size_t STAMP = 20;  // "YYYY-MM-DD HH:MM:SS "
    std::size_t start = 0;
    // The first 20 characters of each line are dropped, and shorter lines are kept whole. Text
    // after the last newline is not returned.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(end - start >= STAMP ? text.substr(start + STAMP, end - start - STAMP)
                                             : text.substr(start, end - start));
    return lines;
}

// For example, tag "old" gives program_dir/Widget.old.exe.
std::filesystem::path UpdateTest::sibling(std::string_view tag) const {
    return program_dir / ("Widget." + std::string(tag) + ".exe");
}

}  // namespace corvanta::update::testing
