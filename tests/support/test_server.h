#pragma once

// Real HTTP and HTTPS servers on 127.0.0.1 for the network tests, each a child process running
// http_test_server.py, and throwaway certificates for them.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/strict_json.h"
#include "support/fake_shell.h"

namespace corvanta::testing {

// A self-signed certificate for 127.0.0.1 with its key, made by the openssl tool.
class TestCertificate {
public:
    TestCertificate();
    std::filesystem::path cert() const { return m_dir.path() / "cert.pem"; }
    std::filesystem::path key() const { return m_dir.path() / "key.pem"; }

private:
    TempDir m_dir;
};

class TestServer {
public:
    // Plain HTTP, or HTTPS when `certificate` is given.
    explicit TestServer(const json::Value& routes, const TestCertificate* certificate = nullptr);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // "http://127.0.0.1:port" or "https://127.0.0.1:port".
    const std::string& base() const { return m_base; }
    std::string url(std::string_view path) const { return m_base + std::string(path); }

    // The routes take effect from the next request on.
    void set_routes(const json::Value& routes);
    // Every request so far: {"path": ..., "headers": {...}}.
    std::vector<json::Value> requests() const;
    // A file in the server's folder, for routes that serve files.
    std::filesystem::path file(std::string_view name) const { return m_dir.path() / name; }

private:
    TempDir m_dir;
    std::string m_base;
    pid_t m_pid = -1;
};

// Sets an environment variable for the life of the object and restores the old value after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvanta::testing
