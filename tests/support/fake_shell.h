#pragma once

// In-memory stand-ins for the platform interfaces, for unit tests of the subsystems.
// Everything runs on the calling thread, which counts as the UI thread.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/application.h"

namespace corvanta::testing {

class FakeApplication;

// A window whose geometry is plain fields. Failures can be armed per operation name.
class FakeWindow : public shell::PageWindow {
public:
    FakeWindow(FakeApplication& app, std::string label) : m_app(app), m_label(std::move(label)) {}

    const std::string& label() const override { return m_label; }
    shell::Application& app() override;

    Status show() override {
        return op("show", [&] { visible = true; });
    }
    Status hide() override {
        return op("hide", [&] { visible = false; });
    }
    Status close() override;
    Status unminimize() override {
        return op("unminimize", [&] { minimized = false; });
    }
    Status set_focus() override {
        return op("set_focus", [&] { focused = true; });
    }
    Status set_always_on_top(bool on) override {
        return op("set_always_on_top", [&] { always_on_top = on; });
    }
    Status set_min_size(shell::LogicalSize s) override {
        return op("set_min_size", [&] { min_size = s; });
    }
    Status set_size(shell::LogicalSize s) override;
    Status set_position(shell::PhysicalPosition p) override {
        return op("set_position", [&] { position = p; });
    }

    Result<bool> is_visible() override { return query("is_visible", visible); }
    Result<bool> is_minimized() override { return query("is_minimized", minimized); }
    Result<shell::PhysicalPosition> outer_position() override {
        return query("outer_position", position);
    }
    Result<shell::PhysicalSize> inner_size() override { return query("inner_size", inner); }
    Result<shell::PhysicalSize> outer_size() override;
    Result<double> scale_factor() override { return query("scale_factor", scale); }
    Result<std::vector<shell::Monitor>> available_monitors() override {
        return query("available_monitors", monitors);
    }
    Result<std::optional<shell::Monitor>> primary_monitor() override {
        return query("primary_monitor", primary);
    }
    Result<shell::CursorPosition> cursor_position() override {
        return query("cursor_position", cursor);
    }
    void capture_picture(CaptureDone done) override { done(capture_result); }

    // State, public so that tests set and read it directly.
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool closed = false;
    bool always_on_top = false;
    shell::PhysicalPosition position;
    shell::PhysicalSize inner{244, 84};
    std::uint32_t frame_width = 0;  // outer = inner + frame
    std::uint32_t frame_height = 0;
    double scale = 1.0;
    std::optional<shell::LogicalSize> min_size;
    std::optional<shell::LogicalSize> size_set;  // the last logical size asked for, unrounded
    std::vector<shell::Monitor> monitors;
    std::optional<shell::Monitor> primary;
    shell::CursorPosition cursor;
    Result<RgbPicture> capture_result = fail("no capture");

    std::map<std::string, std::string> failures;  // operation name -> error text
    std::vector<std::string> calls;               // operation names in call order

private:
    template <typename F>
    Status op(const std::string& name, F apply) {
        calls.push_back(name);
        if (auto it = failures.find(name); it != failures.end()) return fail(it->second);
        apply();
        return {};
    }
    template <typename T>
    Result<T> query(const std::string& name, const T& value) {
        calls.push_back(name);
        if (auto it = failures.find(name); it != failures.end()) return fail(it->second);
        return value;
    }

    FakeApplication& m_app;
    std::string m_label;
};

class FakeApplication : public shell::Application {
public:
    // Folders live under `root` (a fresh temporary folder per test).
    explicit FakeApplication(std::filesystem::path folder) : root(std::move(folder)) {}

    std::shared_ptr<FakeWindow> add_window(const std::string& label);

    std::shared_ptr<shell::PageWindow> window(std::string_view label) override;
    Result<std::shared_ptr<shell::PageWindow>> create_window(
        const shell::WindowOptions& o) override;
    Status popup_menu(shell::PageWindow& w, const shell::Menu& menu) override;
    Status create_tray_icon(const shell::TrayIconOptions& o) override;
    bool tray_icon_shown() override { return tray_shown; }
    std::optional<shell::Icon> default_icon() const override { return icon; }
    Status emit(std::string_view event, const std::string& payload) override;
    Status open_url(const std::string& url) override;
    Result<std::filesystem::path> roaming_data_dir() const override;
    Result<std::filesystem::path> local_data_dir() const override { return root / "data"; }
    Result<std::filesystem::path> temp_dir() const override;
    Status set_clipboard(shell::ClipboardContent content) override;
    bool on_ui_thread() const override { return true; }
    void post_to_ui(std::function<void()> job) override {
        if (on_post)
            on_post(std::move(job));
        else
            job();
    }
    Status spawn(std::function<void()> job) override { return run_job(refused_tasks, job); }
    Status spawn_blocking(std::function<void()> job) override {
        return run_job(refused_blocking, job);
    }
    void exit(int code) override { exit_code = code; }

    std::filesystem::path root;
    std::map<std::string, std::shared_ptr<FakeWindow>> windows;
    std::vector<shell::WindowOptions> created;
    std::vector<std::pair<std::string, shell::Menu>> popups;  // window label, menu
    std::vector<shell::TrayIconOptions> trays;
    bool tray_shown = true;                                    // whether a tray shows the icon
    std::vector<std::pair<std::string, std::string>> emitted;  // event, payload JSON text
    std::vector<std::string> opened_urls;
    std::optional<shell::ClipboardContent> clipboard;  // what the last successful offer holds
    int clipboard_attempts = 0;
    int clipboard_refusals = 0;  // attempts still refused, as while another program holds it
    std::optional<shell::Icon> icon = shell::Icon{{0x89, 'P', 'N', 'G'}, 32};
    std::optional<int> exit_code;
    std::map<std::string, std::string> failures;  // "emit", "open_url", "create_window", …
    // Set: takes the jobs posted to the UI thread (from any thread) instead of running them at
    // once, as a UI loop that is busy or hung would.
    std::function<void(std::function<void()>)> on_post;
    // Called with each window that create_window builds, before it is returned (monitors, cursor).
    std::function<void(FakeWindow&)> on_create;
    // Set: the pool refuses the job's thread with this text, as the system does when out of them.
    std::optional<std::string> refused_tasks;
    std::optional<std::string> refused_blocking;

private:
    static Status run_job(const std::optional<std::string>& refusal,
                          const std::function<void()>& job) {
        if (refusal) return fail(*refusal);
        job();
        return {};
    }
};

// A fresh, empty folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The whole content of a file, or nullopt when it is missing or cannot be read: what a test
// compares with the text it expects.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace corvanta::testing
