/*
 * Runs the Python test server as a child process, which it talks to only through files in its
 * temporary folder and one line on the child's stdout. The constructor writes routes.json and an
 * empty log.jsonl, then spawns python3 with those paths, plus certificate and key for HTTPS. It
 * reads the "PORT n" line to build the base URL. While the server runs, `set_routes` and
 * `requests` rewrite and read the same files, and the destructor terminates and reaps the child.
 */
#include "support/test_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace corvanta::testing {
namespace {

void run_or_throw(const std::string& command) {
    // A failed launch or a nonzero exit status both throw with the full command text.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

TestCertificate::TestCertificate() {
    // Paths are wrapped in single quotes for the shell, so they must not themselves contain one.
    run_or_throw(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
        " -keyout '" +
        key().string() + "' -out '" + cert().string() + "' 2>/dev/null");
}

TestServer::TestServer(const json::Value& routes, const TestCertificate* certificate) {
    set_routes(routes);
    // The log starts empty so that `requests()` returns an empty list before the first request.
    write_file(file("log.jsonl"), "");

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and its copy of the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);

    std::vector<std::string> args = {"python3", CORVANTA_TEST_SERVER_SCRIPT,
                                     file("routes.json").string(), file("log.jsonl").string()};
    if (certificate) {
        args.push_back(certificate->cert().string());
        args.push_back(certificate->key().string());
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end at once, so `fgets` sees end of file instead of blocking if
    // the child exits without printing.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start python3");
    }

    FILE* from_server = fdopen(out[0], "r");
    char line[64] = {};
    int port = 0;
    // The first line must read like "PORT 8123"; any other text, or end of file, counts as a
    // failed start.
    if (!std::fgets(line, sizeof line, from_server) || std::sscanf(line, "PORT %d", &port) != 1) {
        std::fclose(from_server);
        throw std::runtime_error("the test server did not start");
    }
    std::fclose(from_server);
    m_base = std::string(certificate ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
}

TestServer::~TestServer() {
    // The child is reaped here, before the `TempDir` member removes the folder, because members
    // are destroyed after this body.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

void TestServer::set_routes(const json::Value& routes) {
    // Written beside and renamed, so the server never reads half a file.
    write_file(file("routes.json.new"), routes.dump());
    std::filesystem::rename(file("routes.json.new"), file("routes.json"));
}

std::vector<json::Value> TestServer::requests() const {
    std::vector<json::Value> out;
    std::ifstream in(file("log.jsonl"));
    // Blank lines are skipped, and every other line is parsed as one JSON value.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(json::Value::parse(line));
    return out;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    // The old value is copied before `setenv`, because the pointer from `getenv` need not stay
    // valid once the environment changes. When the variable was unset, `m_old` stays empty and the
    // destructor unsets it again.
    if (const char* old = std::getenv(name)) m_old = old;
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (m_old)
        setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

}  // namespace corvanta::testing
