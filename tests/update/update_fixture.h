#pragma once

// Shared pieces of the updater's tests: a fake application with its folders, window `main` and
// `Busy`, a program file in a temporary folder, threads that the test runs when it chooses, and a
// manifest signer with a fixed key.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_shell.h"
#include "update/manifest.h"
#include "update/update_environment.h"
#include "update/update_state.h"

namespace corvanta::update::testing {

using corvanta::testing::FakeApplication;
using corvanta::testing::TempDir;

// Started threads wait here until the test runs them, one after another, on its own thread.
class HeldThreads {
public:
    Status start(std::function<void()> job);
    // Runs every held job, also those that running jobs start.
    void run_all();
    // Runs the job held longest; those it starts are held.
    void run_next();
    // Runs the job held last; those it starts are held.
    void run_newest();
    std::size_t count() const { return m_jobs.size(); }

    std::optional<std::string> refusal;  // set: starting fails with this text

private:
    std::vector<std::function<void()>> m_jobs;
};

// A file made executable, and the shell script "#!/bin/sh\necho $# > marker" that then reports
// on descriptor 3 that it came up.
void write_executable(const std::filesystem::path& path, std::string_view bytes);
std::string marker_script(const std::filesystem::path& marker);
// Waits as long as a started version has to come up for it to write its marker; its content or
// nullopt.
std::optional<std::string> wait_for_marker(const std::filesystem::path& marker);

// Signs like the publisher, with the private key of RFC 8032's first test vector.
std::string sign_message(std::string_view message);
// The public key of that signer, standard Base64.
std::string signer_public_key();
// A complete manifest for `exe_bytes`, signed over `version` and the lower-case digest.
Latest signed_latest(std::string_view version, std::string_view exe_bytes,
                     std::string_view path = "download/Widget-new.exe");
std::string latest_to_json(const Latest& latest);

class UpdateTest : public ::testing::Test {
protected:
    UpdateTest();

    UpdateEnvironment environment();
    void write_state(const State& state);
    void write_state_text(std::string_view text);
    std::optional<std::string> state_text() const;
    // The log's messages, without their time stamps.
    std::vector<std::string> log_lines() const;
    std::filesystem::path sibling(std::string_view tag) const;

    TempDir dir;
    FakeApplication app{dir.path()};
    std::shared_ptr<corvanta::testing::FakeWindow> main = app.add_window("main");
    std::filesystem::path program_dir = dir.path() / "program";
    std::filesystem::path exe = program_dir / "Widget";
    std::string base_url = "http://127.0.0.1:9/";  // refused at once, unless a test serves it
    HeldThreads threads;
};

}  // namespace corvanta::update::testing
