/*
 * Tests for opening, placing and refocusing the quality window, for `set_quality` and for
 * `close_quality`, all against the fake application from `WindowTest`. The fixture registers a
 * default `Settings` record. It also hooks window creation so that each new fake window gets the
 * main window's monitors, the primary monitor and a settable cursor, and is remembered in
 * `created_window`. Tests then steer placement through `cursor`, `cursor_fails`, the monitors and
 * `app.failures`. They check the resulting position, the visibility, the order of window calls and
 * the stored, broadcast and saved settings.
 */
#include "window/quality_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "window/settings.h"
#include "window_fixture.h"

namespace corvanta::testing {
namespace {

class QualityWindow : public WindowTest {
protected:
    QualityWindow() {
        register_settings(app, Settings{});
        // Runs for each window the app creates, so every assignment to `cursor` or `cursor_fails`
        // must happen before the open call it should affect.
        app.on_create = [this](FakeWindow& w) {
            w.monitors = main->monitors;
            w.primary = main->primary;
            w.cursor = cursor;
            w.position = {0, 0};
            if (cursor_fails) w.failures["cursor_position"] = "no pointer";
            created_window = &w;
        };
    }

    shell::CursorPosition cursor{500.7, 300.2};
    bool cursor_fails = false;
    FakeWindow* created_window = nullptr;
};

TEST_F(QualityWindow, IsBuiltWithItsOptions) {
    ASSERT_TRUE(open_quality_window(app));
    ASSERT_EQ(app.created.size(), 1u);
    const shell::WindowOptions& o = app.created[0];
    EXPECT_EQ(o.label, "quality");
    EXPECT_EQ(o.page, "/quality.html");
    EXPECT_EQ(o.title, "JPEG品質");
    EXPECT_EQ(o.inner_size, (shell::LogicalSize{208.0, 64.0}));
    EXPECT_FALSE(o.resizable);
    EXPECT_FALSE(o.visible);
    EXPECT_FALSE(o.decorations);
    EXPECT_TRUE(o.always_on_top);
    EXPECT_TRUE(o.skip_taskbar);
    EXPECT_TRUE(o.shadow);
    EXPECT_EQ(o.background_rgb, 0x292d30u);
}

TEST_F(QualityWindow, OpensAtTheCursorAndIsShownAndFocused) {
    ASSERT_TRUE(open_quality_window(app));
    FakeWindow& w = *created_window;
    // The cursor (500.7, 300.2) truncates to (500, 300), and the window lands 24 left and 32 above
    // it: 500 − 24 = 476 and 300 − 32 = 268.
    EXPECT_EQ(w.position, (shell::PhysicalPosition{476, 268}));
    EXPECT_TRUE(w.visible);
    EXPECT_TRUE(w.focused);
    // Placed before it is shown, so it never flashes at the shell's place.
    const auto at = [&](const char* op) {
        return std::ranges::find(w.calls, op) - w.calls.begin();
    };
    EXPECT_LT(at("set_position"), at("show"));
    EXPECT_LT(at("show"), at("set_focus"));
}

TEST_F(QualityWindow, IsKeptInsideTheWorkAreaNearItsCorner) {
    cursor = {1919.9, 1039.9};
    ASSERT_TRUE(open_quality_window(app));
    // The cursor truncates to (1919, 1039), giving (1895, 1007). A 208 × 64 window there would
    // pass the 1920 × 1040 work area, so it is pulled back to (1712, 976).
    EXPECT_EQ(created_window->position, (shell::PhysicalPosition{1920 - 208, 1040 - 64}));
}

TEST_F(QualityWindow, TruncatesTheCursorTowardZeroAndSaturates) {
    // Truncation goes toward zero, so −0.9 becomes 0 and gives (−24, −32), and −10.5 becomes −10
    // and gives −34. NaN counts as 0. Out-of-range values saturate to the int32 limits before the
    // offset is taken, and at the minimum the subtraction saturates too.
    const std::pair<shell::CursorPosition, shell::PhysicalPosition> cases[] = {
        {{-0.9, -0.9}, {-24, -32}},
        {{-10.5, 20.99}, {-34, -12}},
        {{std::nan(""), 1e12}, {-24, std::numeric_limits<std::int32_t>::max() - 32}},
        {{-1e12, std::numeric_limits<double>::infinity()},
         {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max() - 32}},
    };
    main->monitors.clear();
    main->primary.reset();  // no clamp: the first position stays
    for (const auto& [at, expected] : cases) {
        // Removes the previous window so that each pass creates a new one, because a second
        // request for an open window would only focus it.
        app.windows.erase("quality");
        cursor = at;
        ASSERT_TRUE(open_quality_window(app));
        EXPECT_EQ(created_window->position, expected) << at.x << "," << at.y;
    }
}

TEST_F(QualityWindow, WithoutACursorItIsOnlyClamped) {
    cursor_fails = true;
    ASSERT_TRUE(open_quality_window(app));
    // With no cursor, the one `set_position` call is the clamp, and (0, 0) already lies inside the
    // work area.
    EXPECT_EQ(std::ranges::count(created_window->calls, "set_position"), 1);
    EXPECT_EQ(created_window->position, (shell::PhysicalPosition{0, 0}));
    EXPECT_TRUE(created_window->visible);
}

TEST_F(QualityWindow, ASecondRequestFocusesTheOpenWindowWithoutMovingIt) {
    ASSERT_TRUE(open_quality_window(app));
    FakeWindow* first = created_window;
    first->focused = false;
    cursor = {900, 900};
    ASSERT_TRUE(open_quality_window(app));
    EXPECT_EQ(app.created.size(), 1u);
    EXPECT_TRUE(first->focused);
    // The window keeps the spot from the first opening even though the cursor has moved to (900,
    // 900).
    EXPECT_EQ(first->position, (shell::PhysicalPosition{476, 268}));
}

TEST_F(QualityWindow, ReturnsTheFirstFailingStep) {
    app.failures["create_window"] = "cannot build";
    auto r = open_quality_window(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "cannot build");
    app.failures.clear();

    for (const char* op : {"set_position", "outer_size", "show", "set_focus"}) {
        app.windows.erase("quality");
        // This hook leaves out the monitors, so no clamping takes place, and makes only the step
        // `op` fail, with its own name as the error text.
        app.on_create = [&, op](FakeWindow& w) {
            w.cursor = cursor;
            w.failures[op] = op;
            created_window = &w;
        };
        auto failed = open_quality_window(app);
        ASSERT_FALSE(failed) << op;
        EXPECT_EQ(failed.error().text(), op);
        // Only a failing `set_focus` comes after `show`, so that is the one case where the window
        // is left visible.
        EXPECT_EQ(created_window->visible, std::string_view(op) == "set_focus") << op;
    }
}

class SetQuality : public WindowTest {
protected:
    // Count 2 and height 168 make the broadcast and saved records below differ from the defaults.
    SetQuality() { register_settings(app, Settings{.count = 2, .height = 168.0}); }
};

TEST_F(SetQuality, KeepsTheValueWithin60To100) {
    // Values below 60 are raised to 60 and values above 100 are lowered to 100, and the returned
    // value equals the stored one.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {
        {0, 60}, {59, 60}, {60, 60}, {85, 85}, {100, 100}, {101, 100}, {255, 100},
    };
    for (auto [value, stored] : cases) {
        auto r = set_quality(app, value);
        ASSERT_TRUE(r) << int(value);
        EXPECT_EQ(*r, stored);
        EXPECT_EQ(shared().quality, stored);
    }
}

TEST_F(SetQuality, BroadcastsTheWholeRecordAndWritesWindowJson) {
    main->inner = {244, 168};
    ASSERT_TRUE(set_quality(app, 75));
    ASSERT_EQ(app.emitted.size(), 1u);
    EXPECT_EQ(app.emitted[0].first, "settings");
    // The broadcast carries the stored record, whose x and y are still null. window.json instead
    // gets the main window's place (100, 200) from the fixture and its inner size.
    EXPECT_EQ(app.emitted[0].second,
              R"({"count":2,"zoom":100,"top":false,"quality":75,"x":null,"y":null,)"
              R"("width":244.0,"height":168.0})");
    EXPECT_EQ(window_json(),
              settings_to_pretty_json(Settings{2, 100, false, 75, 100, 200, 244.0, 168.0}));
}

TEST_F(SetQuality, WithoutWindowMainOnlyStores) {
    app.windows.erase("main");
    auto r = set_quality(app, 70);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 70);
    EXPECT_EQ(shared().quality, 70);
    EXPECT_TRUE(app.emitted.empty());
    // Without a main window there is nothing to broadcast to or to measure, so no file is written.
    EXPECT_FALSE(window_json());
}

TEST_F(SetQuality, AFailedBroadcastOrSaveFailsAfterStoring) {
    app.failures["emit"] = "no pages";
    auto r = set_quality(app, 70);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no pages");
    // The new quality is stored before the broadcast, so it survives a failed emit, and the
    // failure stops the save.
    EXPECT_EQ(shared().quality, 70);
    EXPECT_FALSE(window_json());

    app.failures.clear();
    // A failing geometry query on the main window also comes after storing and before writing the
    // file.
    main->failures["is_minimized"] = "query failed";
    r = set_quality(app, 80);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "query failed");
    EXPECT_EQ(shared().quality, 80);
    EXPECT_FALSE(window_json());
}

class CloseQuality : public WindowTest {};

TEST_F(CloseQuality, ClosesTheOpenWindowAndIgnoresEverythingElse) {
    // With no quality window open, this does nothing and reports nothing.
    close_quality(app);  // none open
    auto quality = app.add_window("quality");
    quality->failures["close"] = "refused";
    close_quality(app);
    // A refused close leaves the window open, and it gets no retry until the next call.
    EXPECT_FALSE(quality->closed);
    quality->failures.clear();
    close_quality(app);
    EXPECT_TRUE(quality->closed);
    EXPECT_FALSE(app.window("quality"));
    EXPECT_FALSE(main->closed);
}

}  // namespace
}  // namespace corvanta::testing
