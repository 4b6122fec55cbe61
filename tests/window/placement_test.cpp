/*
 * Exercises start-up placement and the helpers behind it. restore_window reads window.json from
 * the config folder, falling back to defaults and setting unreadable files aside. It then brings
 * values into range, sizes the window, keeps it on a screen, registers the shared record and only
 * then shows the window. apply_window_size and keep_on_screen are also tried alone, the latter
 * over many monitor layouts. The fake window records each call and fails any named operation on
 * request.
 */
#include "window/placement.h"

#include <algorithm>

#include "window/window_geometry.h"
#include "window_fixture.h"

namespace corvanta::testing {
namespace {

class RestoreWindow : public WindowTest {
protected:
    // Starts the window hidden at 300, 300, so a case can tell whether restore moved or showed it.
    RestoreWindow() {
        // As the shell creates it: hidden, at its configured size, somewhere on the screen.
        main->visible = false;
        main->position = {300, 300};
    }
    // The expected corner place is the primary work area's bottom-right minus the outer size
    // (inner plus frame) and an 8-pixel margin. With a 244 × 84 window and no frame this is 1668,
    // 948.
    shell::PhysicalPosition corner() const {
        return {static_cast<std::int32_t>(1920 - (main->inner.width + main->frame_width) - 8),
                static_cast<std::int32_t>(1040 - (main->inner.height + main->frame_height) - 8)};
    }
};

TEST_F(RestoreWindow, WithoutWindowJsonUsesTheDefaultsAtThePrimaryCorner) {
    // A 2 × 30 frame makes the outer size 246 × 114, so the corner is 1666, 918. The inner size
    // stays at the default 244 × 84.
    main->frame_width = 2;
    main->frame_height = 30;
    ASSERT_TRUE(restore_window(app));
    EXPECT_EQ(main->min_size, (shell::LogicalSize{220.0, 74.0}));
    EXPECT_EQ(main->size_set, (shell::LogicalSize{244.0, 84.0}));
    EXPECT_EQ(main->position, (shell::PhysicalPosition{1920 - 246 - 8, 1040 - 114 - 8}));
    EXPECT_FALSE(main->always_on_top);
    EXPECT_TRUE(main->visible);
    // Restoring shows the window without focusing it, and creates neither the file nor the config
    // folder.
    EXPECT_FALSE(main->focused);
    EXPECT_EQ(shared(), Settings{});
    EXPECT_FALSE(window_json());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config"));
}

// A file that does not read gives the defaults and is kept aside as window.json.bad, replacing an
// older one, with one log line that names both; the next save then cannot destroy it.
TEST_F(RestoreWindow, AnyUnreadableFileGivesTheDefaultsAndIsKeptAside) {
    // Cases cover an empty file, extra bytes before the object, trailing text, a negative or
    // non-integral count, a null zoom, a fractional x, a number for top and a repeated key.
    const std::string_view files[] = {
        "",
        "\xEF\xBB\xBF{}",
        R"({"count":3} trailing)",
        R"({"count":-1})",
        R"({"count":2.0})",
        R"({"zoom":null,"count":3})",
        R"({"x":1.5})",
        R"({"top":1})",
        R"({"count":3,"count":3})",
    };
    const auto bad = window_json_path().string() + ".bad";
    std::size_t lines = 0;
    for (auto text : files) {
        write_window_json(text);
        // Each case restarts with a fresh app on the same folder and the fixture's monitors, so
        // the .bad file and the log carry over between cases.
        FakeApplication fresh(dir.path());
        auto w = fresh.add_window("main");
        w->monitors = main->monitors;
        w->primary = main->primary;
        ASSERT_TRUE(restore_window(fresh)) << text;
        EXPECT_EQ(current_settings(fresh), Settings{}) << text;
        EXPECT_EQ(w->size_set, (shell::LogicalSize{244.0, 84.0})) << text;
        EXPECT_FALSE(window_json()) << text;
        // The .bad file holds the latest bad text, replacing the previous case's.
        EXPECT_EQ(read_file(bad), std::string(text));
        const std::string log_text = log().value_or("");
        // The log gains exactly one line per bad file, and its last line names the .bad path.
        EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(log_text, '\n')), ++lines) << text;
        EXPECT_NE(log_text.rfind(bad), std::string::npos) << log_text;
    }
}

TEST_F(RestoreWindow, AMissingFileIsNeitherKeptAsideNorLogged) {
    ASSERT_TRUE(restore_window(app));
    EXPECT_FALSE(std::filesystem::exists(window_json_path().string() + ".bad"));
    EXPECT_FALSE(log());
}

TEST_F(RestoreWindow, AFolderInPlaceOfTheFileGivesTheDefaultsAndIsKeptAside) {
    // A folder at the file's path is moved aside whole, contents included.
    std::filesystem::create_directories(window_json_path() / "inside");
    ASSERT_TRUE(restore_window(app));
    EXPECT_EQ(shared(), Settings{});
    EXPECT_TRUE(std::filesystem::is_directory(window_json_path().string() + ".bad/inside"));
    EXPECT_NE(log().value_or("").find(".bad"), std::string::npos);
}

TEST_F(RestoreWindow, AppliesAStoredRecord) {
    write_window_json(R"({"count":3,"zoom":115,"top":true,"quality":75,"x":40,"y":50,)"
                      R"("width":300.5,"height":290.0})");
    ASSERT_TRUE(restore_window(app));
    const double z = 1.15;
    // The minimum is 220 × 1.15 by 74 × 1.15 × 3, computed in this order so the floating-point
    // result compares equal.
    EXPECT_EQ(main->min_size, (shell::LogicalSize{220.0 * z, (z * 74.0) * 3.0}));
    EXPECT_EQ(main->size_set, (shell::LogicalSize{300.5, 290.0}));
    // The stored place lies on the monitor, so the window goes there unchanged.
    EXPECT_EQ(main->position, (shell::PhysicalPosition{40, 50}));
    EXPECT_TRUE(main->always_on_top);
    EXPECT_TRUE(main->visible);
    EXPECT_EQ(shared(), (Settings{3, 115, true, 75, 40, 50, 300.5, 290.0}));
    // Start-up never writes the file.
    EXPECT_EQ(window_json(), R"({"count":3,"zoom":115,"top":true,"quality":75,"x":40,"y":50,)"
                             R"("width":300.5,"height":290.0})");
}

TEST_F(RestoreWindow, BringsStoredValuesIntoRangeAndTestsTheSizeWithThem) {
    struct Case {
        std::string_view file;
        Settings shared;
        shell::LogicalSize window;
    };
    // A 251.9 width fails at zoom 115, so both sides take the zoomed defaults 244 × 1.15 =
    // 280.59999999999997 and 84 × 1.15 = 96.6. 5000 × 4000 is capped at 4096 × 3000. At count 5
    // the minimum height is 74 × 5 = 370, so 300 fails and 84 × 5 = 420 is used. Count 0 becomes 1
    // and qualities above 100 become 100. At zoom 85 and count 2, a 147.9 height clears 74 × 0.85
    // × 2 = 125.8.
    const Case cases[] = {
        // 218.9 is below 220 - 1: both sides go back to the default, although the height was fine.
        {R"({"width":218.9,"height":100.0})", Settings{}, {244.0, 84.0}},
        // 219.0 is within the tolerance: the record keeps it, the window gets the minimum.
        {R"({"width":219.0,"height":73.0})",
         Settings{.width = 219.0, .height = 73.0},
         {220.0, 74.0}},
        // 220 × 1.15 − 1 is 251.99999999999997, so 252 passes.
        {R"({"zoom":115,"width":252,"height":96.6})",
         Settings{.zoom = 115, .width = 252.0, .height = 96.6},
         {252.99999999999997, 96.6}},
        {R"({"zoom":115,"width":251.9,"height":96.6})",
         Settings{.zoom = 115, .width = 280.59999999999997, .height = 96.6},
         {280.59999999999997, 96.6}},
        {R"({"width":5000,"height":4000})",
         Settings{.width = 4096.0, .height = 3000.0},
         {4096.0, 3000.0}},
        // count 9 → 5, quality 5 → 60, zoom 120 → 100; a height of 300 fails at count 5.
        {R"({"count":9,"quality":5,"zoom":120,"width":244,"height":300})",
         Settings{.count = 5, .quality = 60, .width = 244.0, .height = 420.0},
         {244.0, 420.0}},
        {R"({"count":0,"quality":200})", Settings{.quality = 100}, {244.0, 84.0}},
        {R"({"count":2,"quality":101,"zoom":85,"height":147.9})",
         Settings{.count = 2, .zoom = 85, .quality = 100, .width = 244.0, .height = 147.9},
         {244.0, 147.9}},
    };
    for (const Case& c : cases) {
        write_window_json(c.file);
        FakeApplication fresh(dir.path());
        auto w = fresh.add_window("main");
        w->monitors = main->monitors;
        w->primary = main->primary;
        ASSERT_TRUE(restore_window(fresh)) << c.file;
        EXPECT_EQ(current_settings(fresh), c.shared) << c.file;
        EXPECT_EQ(w->size_set, c.window) << c.file;
    }
}

TEST_F(RestoreWindow, AParkedPositionIsDroppedAndTheWindowGoesToTheCorner) {
    write_window_json(R"({"x":-32000,"y":100})");
    // An x of −32000 marks a parked place. Both coordinates are dropped from the record, and the
    // window goes to the corner with a single set_position.
    ASSERT_TRUE(restore_window(app));
    EXPECT_FALSE(shared().x);
    EXPECT_FALSE(shared().y);
    EXPECT_EQ(main->position, corner());
    EXPECT_EQ(std::ranges::count(main->calls, "set_position"), 1);
}

TEST_F(RestoreWindow, AnXWithoutYKeepsTheCreatedPlaceInClampMode) {
    // With only x stored there is no place to apply. The window stays at 300, 300, where it was
    // created, and the record keeps x 100 and no y.
    write_window_json(R"({"x":100})");
    ASSERT_TRUE(restore_window(app));
    EXPECT_EQ(main->position, (shell::PhysicalPosition{300, 300}));
    EXPECT_EQ(shared().x, 100);
    EXPECT_FALSE(shared().y);
}

TEST_F(RestoreWindow, AStoredPlaceOffEveryScreenIsClampedIntoThePrimary) {
    write_window_json(R"({"x":5000,"y":-20000})");
    // 5000, −20000 overlaps no monitor, so the primary is used and the place is clamped to 1920 −
    // 244 = 1676 and y 0.
    ASSERT_TRUE(restore_window(app));
    EXPECT_EQ(main->position, (shell::PhysicalPosition{1920 - 244, 0}));
    // The record keeps what was stored; only the window moves.
    EXPECT_EQ(shared().x, 5000);
}

TEST_F(RestoreWindow, AFailingWindowOperationEndsItBeforeTheRecordIsRegistered) {
    // Each operation before registration is failed in turn. The error is returned, no
    // SharedSettings state is registered and the window stays hidden.
    for (const char* op : {"set_min_size", "set_size", "set_position", "outer_position",
                           "available_monitors", "primary_monitor", "set_always_on_top"}) {
        write_window_json(R"({"x":10,"y":10,"quality":70})");
        FakeApplication fresh(dir.path());
        auto w = fresh.add_window("main");
        w->monitors = main->monitors;
        w->primary = main->primary;
        w->failures[op] = std::string(op) + " failed";
        auto r = restore_window(fresh);
        ASSERT_FALSE(r) << op;
        EXPECT_EQ(r.error().text(), std::string(op) + " failed");
        EXPECT_FALSE(fresh.state<SharedSettings>()) << op;
        EXPECT_FALSE(w->visible) << op;
    }
}

TEST_F(RestoreWindow, AFailingShowLeavesTheRecordRegistered) {
    // Show comes after registration, so its failure leaves the record with quality 70 in place.
    write_window_json(R"({"quality":70})");
    main->failures["show"] = "cannot show";
    auto r = restore_window(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "cannot show");
    EXPECT_EQ(shared().quality, 70);
}

TEST_F(RestoreWindow, WithoutAConfigFolderNothingHappens) {
    // Without a config folder, restore fails before any window call or registration.
    app.failures["roaming_data_dir"] = "no home";
    auto r = restore_window(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no home");
    EXPECT_TRUE(main->calls.empty());
    EXPECT_FALSE(app.state<SharedSettings>());
}

TEST_F(RestoreWindow, WithoutWindowMainItFails) {
    app.windows.clear();
    EXPECT_FALSE(restore_window(app));
}

class ApplyWindowSize : public WindowTest {};

TEST_F(ApplyWindowSize, NeverGoesBelowTheMinimumAndHasNoCap) {
    // At zoom 100 the minimum is 220 × 74, so 100 × 10 is raised to it. 6144 × 4500 at zoom 150
    // stays, since this helper applies no upper cap. A 0 × 0 record at count 5 and zoom 150 gets
    // the minimum of 220 × 1.5 = 330 by 74 × 1.5 × 5 = 555.
    const std::pair<Settings, shell::LogicalSize> cases[] = {
        {Settings{}, {244.0, 84.0}},
        {Settings{.width = 100.0, .height = 10.0}, {220.0, 74.0}},
        {Settings{.zoom = 150, .width = 6144.0, .height = 4500.0}, {6144.0, 4500.0}},
        {Settings{.count = 5, .zoom = 150, .width = 0.0, .height = 0.0}, {330.0, 555.0}},
    };
    for (const auto& [record, size] : cases) {
        ASSERT_TRUE(apply_window_size(*main, record));
        EXPECT_EQ(main->size_set, size);
        EXPECT_EQ(main->min_size, min_inner_size(record));
    }
}

TEST_F(ApplyWindowSize, AFailedMinimumSetsNoSize) {
    // The minimum is set before the size, so a failed minimum stops before any set_size.
    main->failures["set_min_size"] = "no";
    EXPECT_FALSE(apply_window_size(*main, Settings{}));
    EXPECT_FALSE(main->size_set);
}

class KeepOnScreen : public WindowTest {};

TEST_F(KeepOnScreen, ChoosesTheMonitorAndThePlace) {
    // Each case gives a layout, a primary as an index, the window's place and size, the mode and
    // the expected place. In every case with a result, set_position is called exactly once, even
    // when the place is unchanged.
    struct Case {
        const char* what;
        std::vector<shell::Monitor> monitors;
        std::optional<std::size_t> primary;  // index into monitors
        shell::PhysicalPosition position;
        shell::PhysicalSize size;
        ScreenMode mode;
        std::optional<shell::PhysicalPosition> result;  // none: not moved
    };
    // Left and right sit side by side with 1920 × 1040 areas; upper lies directly above left.
    const auto left = monitor(0, 0, 1920, 1040);
    const auto right = monitor(1920, 0, 1920, 1040);
    const auto upper = monitor(0, -1080, 1920, 1080);
    // A window from 1820 to 2020 covers 100 pixels of each monitor, and the later monitor in the
    // list wins, giving 1920 or 1720. From 1800 to 2000 it covers 120 of left and 80 of right, so
    // left wins at 1920 − 200 = 1720. Outside every area the window is clamped into the primary,
    // right: 3840 − 244 = 3596 and 1040 − 84 = 956.
    const Case cases[] = {
        {"inside stays", {left}, 0, {100, 200}, {244, 84}, ScreenMode::Clamp, {{100, 200}}},
        {"sticking out right", {left}, 0, {1800, 200}, {244, 84}, ScreenMode::Clamp, {{1676, 200}}},
        {"sticking out top-left", {left}, 0, {-50, -20}, {244, 84}, ScreenMode::Clamp, {{0, 0}}},
        {"corner ignores the place",
         {left},
         0,
         {100, 200},
         {244, 84},
         ScreenMode::Corner,
         {{1668, 948}}},
        {"equal overlap: the later monitor",
         {left, right},
         0,
         {1820, 100},
         {200, 84},
         ScreenMode::Clamp,
         {{1920, 100}}},
        {"equal overlap, other order",
         {right, left},
         0,
         {1820, 100},
         {200, 84},
         ScreenMode::Clamp,
         {{1720, 100}}},
        {"larger overlap wins",
         {left, right},
         1,
         {1800, 100},
         {200, 84},
         ScreenMode::Clamp,
         {{1720, 100}}},
        {"outside every area: primary",
         {left, right},
         1,
         {5000, 5000},
         {244, 84},
         ScreenMode::Clamp,
         {{3596, 956}}},
        {"outside the only monitor: primary",
         {left},
         0,
         {-5000, 100},
         {244, 84},
         ScreenMode::Clamp,
         {{0, 100}}},
        {"lying in the upper monitor",
         {left, upper},
         0,
         {100, -84},
         {244, 84},
         ScreenMode::Clamp,
         {{100, -84}}},
        {"touching the only monitor: primary",
         {upper},
         std::nullopt,
         {100, 0},
         {244, 84},
         ScreenMode::Clamp,
         std::nullopt},
        {"outside without a primary",
         {left},
         std::nullopt,
         {5000, 100},
         {244, 84},
         ScreenMode::Clamp,
         std::nullopt},
        {"inside without a primary",
         {left},
         std::nullopt,
         {1800, 100},
         {244, 84},
         ScreenMode::Clamp,
         {{1676, 100}}},
        {"corner without a primary",
         {left},
         std::nullopt,
         {100, 100},
         {244, 84},
         ScreenMode::Corner,
         std::nullopt},
        {"no monitors, clamp: primary",
         {},
         std::nullopt,
         {100, 100},
         {244, 84},
         ScreenMode::Clamp,
         std::nullopt},
        {"wider than the area, clamp",
         {left},
         0,
         {500, 100},
         {2500, 84},
         ScreenMode::Clamp,
         {{0, 100}}},
        {"wider than the area, corner",
         {left},
         0,
         {500, 100},
         {2500, 84},
         ScreenMode::Corner,
         {{0, 948}}},
        {"higher than the area, corner",
         {left},
         0,
         {500, 100},
         {244, 1200},
         ScreenMode::Corner,
         {{1668, 0}}},
        {"far negative, 64-bit overlap",
         {left, right},
         0,
         {-2147483647, -2147483647},
         {4294967295u, 4294967295u},
         ScreenMode::Clamp,
         {{1920, 0}}},
    };
    // A window at y 0 only touches upper, which counts as no overlap, so without a primary it is
    // left alone. Corner mode also needs the primary. A window wider than the area goes to its
    // left edge, and a taller one to its top. The far-negative window spans past the 32-bit range,
    // covering both monitors equally, so the later one, right, gives 1920, 0.
    for (const Case& c : cases) {
        main->calls.clear();
        main->monitors = c.monitors;
        // Turns the primary index into a copy of that monitor, or none.
        main->primary = c.primary ? std::optional(c.monitors[*c.primary]) : std::nullopt;
        main->position = c.position;
        main->inner = c.size;
        ASSERT_TRUE(keep_on_screen(*main, c.mode)) << c.what;
        if (c.result) {
            EXPECT_EQ(main->position, *c.result) << c.what;
            EXPECT_EQ(std::ranges::count(main->calls, "set_position"), 1) << c.what;
        } else {
            EXPECT_EQ(std::ranges::count(main->calls, "set_position"), 0) << c.what;
        }
    }
}

TEST_F(KeepOnScreen, UsesTheWorkAreaNotTheScreen) {
    auto m = monitor(0, 0, 1920, 1080);
    // The work area starts 32 pixels down and is 1008 high. The corner y is therefore 32 + 1008 −
    // 84 − 8 = 948, and a window at y 0 is clamped down to 32.
    m.work_area = {0, 32, 1920, 1008};
    main->monitors = {m};
    main->primary = m;
    ASSERT_TRUE(keep_on_screen(*main, ScreenMode::Corner));
    EXPECT_EQ(main->position, (shell::PhysicalPosition{1668, 32 + 1008 - 84 - 8}));
    main->position = {10, 0};
    ASSERT_TRUE(keep_on_screen(*main, ScreenMode::Clamp));
    EXPECT_EQ(main->position, (shell::PhysicalPosition{10, 32}));
}

TEST_F(KeepOnScreen, PassesAFailingQueryOn) {
    // Every query keep_on_screen makes, and its final set_position, passes its error text straight
    // back.
    for (const char* query : {"outer_position", "outer_size", "available_monitors",
                              "primary_monitor", "set_position"}) {
        main->failures = {{query, query}};
        auto r = keep_on_screen(*main, ScreenMode::Clamp);
        ASSERT_FALSE(r) << query;
        EXPECT_EQ(r.error().text(), query);
    }
}

}  // namespace
}  // namespace corvanta::testing
