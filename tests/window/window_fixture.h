/*
 * Fixture shared by the window tests. Each test gets a temporary directory, a fake application
 * rooted in it, and a visible `main` window at (100, 200). That window sits on one monitor whose
 * work area covers the whole 1920 × 1040 screen. Helpers read and write window.json under config
 * and read the log under data/logs. `shared()` returns the record the application currently holds.
 */
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_shell.h"
#include "window/shared_settings.h"

namespace corvanta::testing {

inline shell::Monitor monitor(std::int32_t left, std::int32_t top, std::uint32_t width,
                              std::uint32_t height) {
    shell::Monitor m;
    m.name = fmt::format("m{},{}", left, top);
    m.position = {left, top};
    m.size = {width, height};
    m.work_area = {left, top, width, height};
    return m;
}

// An application with a visible window `main` on one 1920 × 1040 work area at (0, 0).
class WindowTest : public ::testing::Test {
protected:
    WindowTest() {
        main->monitors = {monitor(0, 0, 1920, 1040)};
        // The primary monitor is set from the first entry, so clamping and placement see the same
        // monitor.
        main->primary = main->monitors.front();
        main->visible = true;
        main->position = {100, 200};
    }

    std::filesystem::path window_json_path() const { return dir.path() / "config" / "window.json"; }
    std::optional<std::string> window_json() const { return read_file(window_json_path()); }
    void write_window_json(std::string_view text) const {
        std::filesystem::create_directories(window_json_path().parent_path());
        // Binary mode writes the text byte for byte, without line-ending translation.
        std::ofstream(window_json_path(), std::ios::binary) << text;
    }
    std::optional<std::string> log() const {
        return read_file(dir.path() / "data" / "logs" / "corvanta.log");
    }
    // Makes every write of window.json fail: its folder is taken by a file.
    void block_config_folder() const { std::ofstream(dir.path() / "config") << "not a folder"; }
    Settings shared() const { return current_settings(app); }

    // Declared before `app` and `main` because members are built in declaration order, and `app`
    // needs `dir.path()`.
    TempDir dir;
    FakeApplication app{dir.path()};
    std::shared_ptr<FakeWindow> main = app.add_window("main");
};

}  // namespace corvanta::testing
