/*
 * Tests the shell event handlers by calling handle_tray_event, handle_menu_event and
 * handle_window_event directly on a fake app whose main window starts visible. Each test then
 * reads the result back from several places: the fake main window's visibility, focus, position
 * and list of calls; the app's emitted events; the shared settings; the saved window JSON; and the
 * log. The tray click and the "toggle" menu item are expected to run one shared action, and a
 * failure in any handler is expected to end up as one log line.
 */
#include "main/event_handlers.h"

#include <algorithm>

#include "window/settings.h"
#include "window/window_fixture.h"

namespace corvanta::testing {
namespace {

using shell::ButtonState;
using shell::MouseButton;
using shell::TrayEvent;

class EventHandlers : public WindowTest {
protected:
    // Registers default Settings before each test, so the close-request tests expect saved JSON
    // that differs from the defaults only in x and y.
    EventHandlers() { register_settings(app, Settings{}); }
    // Counts newline characters, so each logged message is taken to end with one line break; a log
    // that does not exist yet counts as 0.
    std::size_t log_lines() const {
        auto text = log();
        return text ? static_cast<std::size_t>(std::ranges::count(*text, '\n')) : 0;
    }
};

TEST_F(EventHandlers, OnlyALeftReleaseOnTheTrayIconToggles) {
    const std::pair<TrayEvent, bool> cases[] = {
        {{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Released}, true},
        {{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Pressed}, false},
        {{TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Released}, false},
        {{TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Released}, false},
        {{TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Released}, false},
        {{TrayEvent::Kind::Enter, MouseButton::Left, ButtonState::Released}, false},
        {{TrayEvent::Kind::Move, MouseButton::Left, ButtonState::Released}, false},
        {{TrayEvent::Kind::Leave, MouseButton::Left, ButtonState::Released}, false},
    };
    // Each case first resets main to visible, so a toggling event must leave it hidden and any
    // other event must leave it shown.
    for (const auto& [event, toggles] : cases) {
        main->visible = true;
        handle_tray_event(app, event);
        EXPECT_EQ(main->visible, !toggles);
    }
}

TEST_F(EventHandlers, APressAndReleaseTogglesOnceAndADoubleClickTwice) {
    const TrayEvent press{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Pressed};
    const TrayEvent release{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Released};
    const TrayEvent twice{TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Pressed};
    // Only the release toggles here, so this pair hides main once.
    for (const auto& e : {press, release}) handle_tray_event(app, e);
    EXPECT_FALSE(main->visible);
    // This sequence holds two releases, so main is shown and then hidden again, while the
    // DoubleClick press toggles nothing. That gives two hide calls and one show call across the
    // whole test.
    for (const auto& e : {press, release, twice, release}) handle_tray_event(app, e);
    EXPECT_FALSE(main->visible);
    EXPECT_EQ(std::ranges::count(main->calls, "hide"), 2);
    EXPECT_EQ(std::ranges::count(main->calls, "show"), 1);
}

TEST_F(EventHandlers, AHiddenWidgetShowsItselfWhenTheTrayGoesAway) {
    const TrayEvent gone{TrayEvent::Kind::TrayGone, MouseButton::Left, ButtonState::Released};
    // With no tray shown, TrayGone on a widget that is already visible makes no call to hide it.
    app.tray_shown = false;
    handle_tray_event(app, gone);  // shown: it stays as it is
    EXPECT_TRUE(main->visible);
    EXPECT_EQ(std::ranges::count(main->calls, "hide"), 0);

    // Main is hidden through the menu while the tray exists, then TrayGone arrives with tray_shown
    // false. Main must then be shown again and focused.
    app.tray_shown = true;
    handle_menu_event(app, "toggle");
    ASSERT_FALSE(main->visible);
    app.tray_shown = false;
    handle_tray_event(app, gone);
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
}

TEST_F(EventHandlers, TheTrayClickAndTheMenuItemRunTheSameAction) {
    // The menu item hides main; the tray's left release then shows it again and also focuses it.
    handle_menu_event(app, "toggle");
    EXPECT_FALSE(main->visible);
    handle_tray_event(app, {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Released});
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
}

TEST_F(EventHandlers, AFailedActionIsLoggedAsItsTextAlone) {
    // Making is_visible fail makes each toggle fail before main changes. The tray release and the
    // menu toggle log one line each, the malformed count-x id logs a third, and main stays
    // visible.
    main->failures["is_visible"] = "状態を読めません";
    handle_tray_event(app, {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Released});
    handle_menu_event(app, "toggle");
    handle_menu_event(app, "count-x");
    ASSERT_EQ(log_lines(), 3u);
    const std::string text = *log();
    // "YYYY-MM-DD HH:MM:SS " before each message.
    const auto first = text.substr(0, text.find('\n'));
    // A 19-character timestamp and a space give the 20-byte prefix, followed by the error text
    // alone with nothing added around it.
    EXPECT_EQ(first.size(), 20 + std::string("状態を読めません").size()) << first;
    EXPECT_TRUE(first.ends_with(" 状態を読めません"));
    EXPECT_TRUE(main->visible);
}

// Two of the three ids reach app.emitted, with reload first. count-2 also sets the shared count to
// 2, and none of the ids logs anything.
TEST_F(EventHandlers, TheMenuEventPassesTheIdOn) {
    handle_menu_event(app, "reload");
    handle_menu_event(app, "count-2");
    handle_menu_event(app, "unknown");
    ASSERT_EQ(app.emitted.size(), 2u);
    EXPECT_EQ(app.emitted[0].first, "reload");
    EXPECT_EQ(shared().count, 2);
    EXPECT_EQ(log_lines(), 0u);
}

TEST_F(EventHandlers, ACloseRequestOfAnyWindowSavesMainsSettings) {
    auto quality = app.add_window("quality");
    main->position = {11, 22};
    // A close request on any window, here quality, writes main's position into the saved JSON. The
    // handler itself does not close quality.
    handle_window_event(*quality, shell::WindowEvent::CloseRequested);
    EXPECT_EQ(window_json(), settings_to_pretty_json(Settings{.x = 11, .y = 22}));
    EXPECT_FALSE(quality->closed);  // the shell closes it after the handler

    main->position = {33, 44};
    // Closing main also updates x in the shared settings, not only in the file.
    handle_window_event(*main, shell::WindowEvent::CloseRequested);
    EXPECT_EQ(shared().x, 33);
    EXPECT_EQ(window_json(), settings_to_pretty_json(Settings{.x = 33, .y = 44}));
}

TEST_F(EventHandlers, OtherWindowEventsSaveNothing) {
    // None of these events writes window JSON or makes any call on main.
    for (auto event :
         {shell::WindowEvent::Destroyed, shell::WindowEvent::Resized, shell::WindowEvent::Moved,
          shell::WindowEvent::Focused, shell::WindowEvent::ScaleFactorChanged,
          shell::WindowEvent::ThemeChanged, shell::WindowEvent::DragDrop})
        handle_window_event(*main, event);
    EXPECT_FALSE(window_json());
    EXPECT_TRUE(main->calls.empty());
}

// The handler's side of a screen change: the event brings window `main` back into a work area
// and writes nothing; other windows are left alone. That a smaller screen reaches the handler at
// all (the GTK screen signals) only the end-to-end test of a shrinking screen shows.
TEST_F(EventHandlers, TheScreenChangedEventBringsMainBackIntoAWorkArea) {
    auto quality = app.add_window("quality");
    quality->position = {5000, 5000};
    main->inner = {244, 84};
    main->position = {1900, 1100};  // the 1920 × 1040 work area has just shrunk to this
    // ScreenChanged on a window other than main moves neither window.
    handle_window_event(*quality, shell::WindowEvent::ScreenChanged);
    EXPECT_EQ(quality->position, (shell::PhysicalPosition{5000, 5000}));
    EXPECT_EQ(main->position, (shell::PhysicalPosition{1900, 1100}));

    handle_window_event(*main, shell::WindowEvent::ScreenChanged);
    // With a 1920 × 1040 work area at the origin and an inner size of 244 × 84, main moves to
    // 1676, 956, so its right and bottom edges meet the work area's edges.
    EXPECT_EQ(main->position, (shell::PhysicalPosition{1920 - 244, 1040 - 84}));
    EXPECT_FALSE(window_json());
    EXPECT_EQ(log_lines(), 0u);

    // A failure to read the monitors is logged as a single line.
    main->failures["available_monitors"] = "モニターを読めません";
    handle_window_event(*main, shell::WindowEvent::ScreenChanged);
    EXPECT_EQ(log_lines(), 1u);
}

TEST_F(EventHandlers, AfterMainIsGoneACloseRequestWritesNothing) {
    auto quality = app.add_window("quality");
    // Once main is removed from app.windows, a close request finds no position to save and logs
    // nothing.
    app.windows.erase("main");
    handle_window_event(*quality, shell::WindowEvent::CloseRequested);
    EXPECT_FALSE(window_json());
    EXPECT_EQ(log_lines(), 0u);
}

TEST_F(EventHandlers, AFailedSaveOnCloseIsLogged) {
    // Blocking the config folder makes the save on close fail, which must leave exactly one log
    // line.
    block_config_folder();
    handle_window_event(*main, shell::WindowEvent::CloseRequested);
    EXPECT_EQ(log_lines(), 1u);
}

}  // namespace
}  // namespace corvanta::testing
