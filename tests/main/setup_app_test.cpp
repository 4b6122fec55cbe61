#include "main/setup_app.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <span>
#include <thread>

#include "support/fake_shell.h"
#include "update/busy.h"
#include "update/sibling_exe.h"

namespace corvanta {
namespace {

using testing::FakeApplication;
using testing::TempDir;

class SetupApp : public ::testing::Test {
protected:
    SetupApp() {
        shell::Monitor m;
        m.size = {1920, 1080};
        m.work_area = {0, 0, 1920, 1040};
        main->monitors = {m};
        main->primary = m;
    }

    TempDir dir;
    FakeApplication app{dir.path()};
    std::shared_ptr<testing::FakeWindow> main = app.add_window("main");
};

std::vector<std::string> ids_of(const shell::Menu& menu) {
    std::vector<std::string> ids;
    for (const auto& item : menu) ids.push_back(item.id);
    return ids;
}

TEST_F(SetupApp, ShowsTheWindowThenCreatesTheTrayIconWithItsMenu) {
    ASSERT_TRUE(setup_app(app));
    EXPECT_TRUE(main->visible);
    ASSERT_EQ(app.trays.size(), 1u);
    const shell::TrayIconOptions& tray = app.trays[0];
    EXPECT_EQ(tray.tooltip, "Corvanta");
    ASSERT_TRUE(tray.icon);
    EXPECT_EQ(tray.icon->png, app.icon->png);
    EXPECT_FALSE(tray.menu_on_left_click);
    EXPECT_EQ(ids_of(tray.menu), (std::vector<std::string>{"toggle", "reload", "", "quit"}));
    ASSERT_TRUE(tray.on_event);

    // A left release toggles the widget; a press does not.
    tray.on_event(
        {shell::TrayEvent::Kind::Click, shell::MouseButton::Left, shell::ButtonState::Pressed});
    EXPECT_TRUE(main->visible);
    tray.on_event(
        {shell::TrayEvent::Kind::Click, shell::MouseButton::Left, shell::ButtonState::Released});
    EXPECT_FALSE(main->visible);
}

// Reports on the error stream whether window `main` was shown when the icon was looked up.
class IconlessApplication : public FakeApplication {
public:
    using FakeApplication::FakeApplication;
    std::optional<shell::Icon> default_icon() const override {
        const bool shown = windows.at("main")->visible;
        std::fputs(shown ? "main shown\n" : "main hidden\n", stderr);
        return std::nullopt;
    }
};

TEST(SetupAppDeathTest, WithoutAnIconItEndsWith101AndTheTextAloneAfterTheWindowIsShown) {
    TempDir dir;
    IconlessApplication app{dir.path()};
    auto main = app.add_window("main");
    shell::Monitor m;
    m.work_area = {0, 0, 1920, 1040};
    main->monitors = {m};
    main->primary = m;
    // The first line is the test's own; the program's report is the second, with nothing around it.
    EXPECT_EXIT((void)setup_app(app), ::testing::ExitedWithCode(101),
                "^main shown\nアプリアイコン\n$");
}

TEST_F(SetupApp, AFailedTrayIconFailsTheSetup) {
    app.failures["create_tray_icon"] = "no tray";
    auto result = setup_app(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "no tray");
}

TEST_F(SetupApp, AFailedRestoreStopsBeforeTheTray) {
    main->failures["set_size"] = "cannot size";
    auto result = setup_app(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "cannot size");
    EXPECT_TRUE(app.trays.empty());
}

TEST_F(SetupApp, EndsWithTheUpdatersStartUpStep) {
    // A check already running keeps the forced check out; the step itself still clears what an
    // earlier update left beside the program when nothing awaits confirmation.
    auto busy = std::make_shared<Busy>();
    busy->busy = true;
    app.manage(busy);
    auto exe = update::running_exe_path();
    ASSERT_TRUE(exe) << exe.error().text();
    const auto leftover = update::sibling_exe_path(*exe, update::BAD_TAG);
    { std::ofstream(leftover) << "left over"; }
    ASSERT_TRUE(std::filesystem::exists(leftover));

    ASSERT_TRUE(setup_app(app));
    // The step's work runs on a thread of its own; removing the file is the last it does here.
    for (int i = 0; i < 1000 && std::filesystem::exists(leftover); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(busy->busy);
}

TEST_F(SetupApp, FirstRemovesWhatInterruptedSavesLeftBesideTheProgramsFiles) {
    namespace fs = std::filesystem;
    const fs::path roaming = dir.path() / "config";
    const fs::path local = dir.path() / "data";
    const fs::path leftovers[] = {roaming / ".tmpQ3xk9Z", roaming / ".tmp000000",
                                  local / ".tmpabcdef", local / "images" / ".tmpZZZZZZ"};
    // Not ours, or not left by a save: a log file, other names, a folder of another program.
    const fs::path kept[] = {roaming / "window.json",     local / "schedule.json",
                             local / "images" / "a.webp", local / "logs" / ".tmpQ3xk9Z",
                             local / ".tmpQ3xk9Z.json",   dir.path() / ".tmpQ3xk9Z"};
    for (const auto& files :
         {std::span<const fs::path>(leftovers), std::span<const fs::path>(kept)})
        for (const fs::path& path : files) {
            fs::create_directories(path.parent_path());
            // Text that reads as a record: a window.json that did not would be set aside.
            std::ofstream(path) << "{}";
        }
    // The removal comes before the window is restored, so also before anything is saved.
    main->failures["set_size"] = "cannot size";
    ASSERT_FALSE(setup_app(app));
    for (const fs::path& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
    for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(local / "logs" / "corvanta.log"));
}

}  // namespace
}  // namespace corvanta
