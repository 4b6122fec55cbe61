/*
 * Exercises handle_menu_action against a fake application whose main window starts at 100, 200
 * with the default record registered. Each case sends an id, then inspects what the fakes
 * recorded: the shared record, broadcast events, the window.json file, opened URLs, created
 * windows, the exit code and the window's call list. For settings changes they pin down an order:
 * window operations, then the store, then the broadcast, then the file write. A failure at any
 * step therefore leaves every later step undone.
 */
#include "window/menu_actions.h"

#include <algorithm>

#include "window/settings.h"
#include "window/window_settings.h"
#include "window_fixture.h"

namespace corvanta::testing {
namespace {

class MenuAction : public WindowTest {
protected:
    // Registers the default record. Every case starts from count 1, zoom 100, top off and quality
    // 90 unless it stores another.
    MenuAction() { register_settings(app, Settings{}); }

    // Nothing stored, broadcast, written, opened or ended.
    void expect_untouched(const Settings& before, const std::string& what) {
        EXPECT_EQ(shared(), before) << what;
        EXPECT_TRUE(app.emitted.empty()) << what;
        EXPECT_FALSE(window_json()) << what;
        EXPECT_TRUE(app.opened_urls.empty()) << what;
        EXPECT_TRUE(app.created.empty()) << what;
        // exit_code is empty until quit asks to end, so any value set here fails the check.
        EXPECT_FALSE(app.exit_code) << what;
    }
    // Counts newline-terminated lines in the log file. A missing log counts as zero lines, which
    // is how the quit case shows that a good save logs nothing.
    std::size_t log_lines() const {
        auto text = log();
        return text ? static_cast<std::size_t>(std::ranges::count(*text, '\n')) : 0;
    }
};

TEST_F(MenuAction, WithoutWindowMainNoIdDoesAnything) {
    // With main removed from the app, every id returns success without touching anything,
    // including the menu's own ids and an unreadable count. The fixture still holds main, so its
    // call list shows that no operation reached it.
    app.windows.erase("main");
    for (const char* id : {"top", "count-3", "zoom-150", "quality", "reload", "schedule", "site",
                           "toggle", "quit", "count-x"}) {
        ASSERT_TRUE(handle_menu_action(app, id)) << id;
        expect_untouched(Settings{}, id);
    }
    EXPECT_TRUE(main->calls.empty());
}

TEST_F(MenuAction, AnUnknownIdDoesNothing) {
    // Ids match exactly and case-sensitively. A missing suffix, a missing dash, stray spaces or
    // another spelling all fall through to a silent success, not an error.
    for (const char* id : {"", "Top", "TOP", "count", "count3", "COUNT-1", "zoom", "zoom150",
                           "quality ", " quit", "exit", "toggle-1"}) {
        ASSERT_TRUE(handle_menu_action(app, id)) << id;
        expect_untouched(Settings{}, id);
    }
    EXPECT_TRUE(main->calls.empty());
}

TEST_F(MenuAction, AnUnreadableNumberFailsAndChangesNothing) {
    // The text after count- or zoom- must be a whole number that fits the field. 256 overflows the
    // 8-bit count and 65536 the 16-bit zoom. A bare sign, a second sign, a minus, trailing
    // letters, a space, a decimal point or full-width digits all fail, while a single leading plus
    // and leading zeros are accepted further down.
    for (const char* id :
         {"count-", "count-x", "count-+", "count--1", "count-1a", "count- 1", "count-256",
          "count-++1", "zoom-", "zoom-+", "zoom--", "zoom-65536", "zoom-1.5", "zoom-１５０"}) {
        auto r = handle_menu_action(app, id);
        ASSERT_FALSE(r) << id;
        EXPECT_FALSE(r.error().text().empty()) << id;
        expect_untouched(Settings{}, id);
        // Parsing fails before any resize is tried.
        EXPECT_EQ(std::ranges::count(main->calls, "set_size"), 0) << id;
    }
}

TEST_F(MenuAction, TopInvertsAndIsAppliedStoredBroadcastAndWritten) {
    ASSERT_TRUE(handle_menu_action(app, "top"));
    EXPECT_TRUE(main->always_on_top);
    const Settings on{.top = true, .x = 100, .y = 200};
    EXPECT_EQ(shared(), on);
    ASSERT_EQ(app.emitted.size(), 1u);
    // The broadcast payload has null x and y. The stored record and the file carry the window's
    // position 100, 200.
    EXPECT_EQ(app.emitted[0],
              (std::pair<std::string, std::string>{
                  "settings", R"({"count":1,"zoom":100,"top":true,"quality":90,"x":null,)"
                              R"("y":null,"width":244.0,"height":84.0})"}));
    // The file is written in pretty form from the same record that was stored.
    EXPECT_EQ(window_json(), settings_to_pretty_json(on));

    // A second top inverts again, broadcasts a second time and rewrites the file with top off.
    ASSERT_TRUE(handle_menu_action(app, "top"));
    EXPECT_FALSE(main->always_on_top);
    EXPECT_FALSE(shared().top);
    EXPECT_EQ(app.emitted.size(), 2u);
    EXPECT_EQ(window_json(), settings_to_pretty_json(Settings{.x = 100, .y = 200}));
}

TEST_F(MenuAction, CountChangesTheHeightByTheCountRatio) {
    // Count 1 to 3 scales the height by 3/1: 84 × 3 = 252, with width 244 unchanged. The minimum
    // becomes 220 by 74 × 3 = 222.
    ASSERT_TRUE(handle_menu_action(app, "count-3"));
    EXPECT_EQ(main->min_size, (shell::LogicalSize{220.0, 222.0}));
    EXPECT_EQ(main->size_set, (shell::LogicalSize{244.0, 252.0}));
    ASSERT_EQ(app.emitted.size(), 1u);
    EXPECT_EQ(app.emitted[0].second,
              R"({"count":3,"zoom":100,"top":false,"quality":90,"x":100,"y":200,)"
              R"("width":244.0,"height":252.0})");
    EXPECT_EQ(window_json(),
              settings_to_pretty_json(Settings{3, 100, false, 90, 100, 200, 244.0, 252.0}));

    // Going back to 1 scales by 1/3: 252 × 1 / 3 = 84, the starting height.
    ASSERT_TRUE(handle_menu_action(app, "count-1"));
    EXPECT_EQ(app.emitted.back().second,
              R"({"count":1,"zoom":100,"top":false,"quality":90,"x":100,"y":200,)"
              R"("width":244.0,"height":84.0})");
    EXPECT_EQ(main->size_set, (shell::LogicalSize{244.0, 84.0}));
}

TEST_F(MenuAction, ZoomScalesBothSidesAndComesBackExactly) {
    // Zoom 100 to 150 scales both sides by 1.5: 244 becomes 366 and 84 becomes 126. The minimum
    // goes from 220 × 74 to 330 × 111.
    ASSERT_TRUE(handle_menu_action(app, "zoom-150"));
    EXPECT_EQ(main->min_size, (shell::LogicalSize{330.0, 111.0}));
    EXPECT_EQ(main->size_set, (shell::LogicalSize{366.0, 126.0}));
    EXPECT_EQ(app.emitted.back().second,
              R"({"count":1,"zoom":150,"top":false,"quality":90,"x":100,"y":200,)"
              R"("width":366.0,"height":126.0})");

    // Scaling back by 100/150 gives exactly 244 × 84 again, with no rounding drift in the
    // broadcast.
    ASSERT_TRUE(handle_menu_action(app, "zoom-100"));
    EXPECT_EQ(main->size_set, (shell::LogicalSize{244.0, 84.0}));
    EXPECT_EQ(app.emitted.back().second,
              R"({"count":1,"zoom":100,"top":false,"quality":90,"x":100,"y":200,)"
              R"("width":244.0,"height":84.0})");
}

TEST_F(MenuAction, NumbersOutsideTheMenusAreKeptOrClampedAsTheActionsSay) {
    struct Case {
        const char* id;
        Settings before;
        std::uint8_t count;
        std::uint16_t zoom;
    };
    // Count 0 is raised to 1 and count 9 lowered to 5, while a plus sign and leading zeros both
    // read as 3. Zoom 0 and zoom 120, neither of them on the menu, are kept as given.
    const Case cases[] = {
        {"count-0", Settings{.count = 2, .height = 168.0}, 1, 100},
        {"count-9", Settings{}, 5, 100},
        {"count-+3", Settings{}, 3, 100},
        {"count-003", Settings{}, 3, 100},
        {"zoom-0", Settings{}, 1, 0},
        {"zoom-120", Settings{}, 1, 120},
    };
    for (const Case& c : cases) {
        store_settings(app, c.before);
        // Sets the real window height to 84 per entry, so each resize starts from the record's own
        // size.
        main->inner = {244, static_cast<std::uint32_t>(84 * c.before.count)};
        ASSERT_TRUE(handle_menu_action(app, c.id)) << c.id;
        EXPECT_EQ(shared().count, c.count) << c.id;
        EXPECT_EQ(shared().zoom, c.zoom) << c.id;
    }
}

TEST_F(MenuAction, TheStoredSizeIsTheWindowsRealOne) {
    // Shrunk by hand below the size that count 1 → 2 would compute from: the record doubles the
    // recorded height, the window takes at least the minimum, the save records the real size.
    main->inner = {230, 80};
    // The real 230 × 80 with its height doubled gives 230 × 160. That clears the count-2 minimum
    // of 220 × 148, so the window takes it unchanged and the record stores it.
    ASSERT_TRUE(handle_menu_action(app, "count-2"));
    EXPECT_EQ(app.emitted.back().second,
              R"({"count":2,"zoom":100,"top":false,"quality":90,"x":100,"y":200,)"
              R"("width":230.0,"height":160.0})");
    EXPECT_EQ(main->size_set, (shell::LogicalSize{230.0, 160.0}));
    EXPECT_EQ(shared().height, 160.0);

    // Below the minimum but within its tolerance: the window is raised to the minimum.
    main->inner = {219, 147};
    // Halving 147 gives 73.5 with width 219, and the broadcast carries those values. The window is
    // then set to the 220 × 74 minimum, and the stored record and file hold that real size.
    ASSERT_TRUE(handle_menu_action(app, "count-1"));
    EXPECT_EQ(app.emitted.back().second,
              R"({"count":1,"zoom":100,"top":false,"quality":90,"x":100,"y":200,)"
              R"("width":219.0,"height":73.5})");
    EXPECT_EQ(main->size_set, (shell::LogicalSize{220.0, 74.0}));
    EXPECT_EQ(shared().width, 220.0);
    EXPECT_EQ(shared().height, 74.0);
    EXPECT_EQ(window_json(), settings_to_pretty_json(shared()));
}

TEST_F(MenuAction, ResizingKeepsTheWindowOnScreen) {
    main->position = {1700, 900};
    // Count 5 makes the window 244 × 420, which at 1700, 900 sticks out of the 1920 × 1040 work
    // area. It is clamped to 1920 − 244 = 1676 and 1040 − 420 = 620, and the record keeps the new
    // x.
    ASSERT_TRUE(handle_menu_action(app, "count-5"));
    EXPECT_EQ(main->position, (shell::PhysicalPosition{1676, 1040 - 420}));
    EXPECT_EQ(shared().x, 1676);
}

TEST_F(MenuAction, AFailureBeforeTheStoreChangesNothing) {
    // Each pair names an id and a window operation it calls before storing. Failing that operation
    // returns its error text and leaves the record, broadcasts and file untouched.
    const std::pair<const char*, const char*> cases[] = {
        {"top", "set_always_on_top"},  {"count-2", "is_minimized"},
        {"count-2", "outer_position"}, {"count-2", "set_min_size"},
        {"count-2", "set_size"},       {"zoom-130", "available_monitors"},
        {"zoom-130", "set_position"},
    };
    for (auto [id, op] : cases) {
        // Assigning rather than adding clears the previous case's failure.
        main->failures = {{op, std::string(op) + " failed"}};
        auto r = handle_menu_action(app, id);
        ASSERT_FALSE(r) << id << " " << op;
        EXPECT_EQ(r.error().text(), std::string(op) + " failed");
        expect_untouched(Settings{}, std::string(id) + " " + op);
    }
}

TEST_F(MenuAction, AFailedBroadcastStoresButWritesNoFile) {
    app.failures["emit"] = "no pages";
    // With the broadcast failing, each action still stores its change, so the record ends up
    // holding all three. None reaches the file, since the write comes after the broadcast.
    for (const char* id : {"top", "count-2", "zoom-115"}) {
        auto r = handle_menu_action(app, id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().text(), "no pages");
    }
    EXPECT_TRUE(shared().top);
    EXPECT_EQ(shared().count, 2);
    EXPECT_EQ(shared().zoom, 115);
    EXPECT_FALSE(window_json());
}

TEST_F(MenuAction, AFailedSaveStoresAndBroadcastsButKeepsTheOldFile) {
    // Puts a non-folder where the config folder belongs, so the save fails after the store and the
    // broadcast. The blocking file keeps its contents.
    block_config_folder();
    auto r = handle_menu_action(app, "top");
    ASSERT_FALSE(r);
    EXPECT_TRUE(shared().top);
    EXPECT_EQ(app.emitted.size(), 1u);
    EXPECT_EQ(read_file(dir.path() / "config"), "not a folder");
}

TEST_F(MenuAction, ToggleSavesAndHidesAVisibleWidget) {
    main->position = {321, 123};
    // With the tray icon shown, a visible widget is hidden after its position 321, 123 is saved.
    // Hiding sends no broadcast.
    ASSERT_TRUE(handle_menu_action(app, "toggle"));
    EXPECT_FALSE(main->visible);
    EXPECT_EQ(window_json(), settings_to_pretty_json(Settings{.x = 321, .y = 123}));
    EXPECT_TRUE(app.emitted.empty());
}

TEST_F(MenuAction, ToggleLeavesAShownWidgetWhileNoTrayShowsTheIcon) {
    app.tray_shown = false;
    // With no tray icon shown, toggle never hides: the visible widget gets no hide call and no
    // file is written.
    ASSERT_TRUE(handle_menu_action(app, "toggle"));
    EXPECT_TRUE(main->visible);
    EXPECT_EQ(std::ranges::count(main->calls, "hide"), 0);
    EXPECT_FALSE(window_json());

    // What can be shown still is: a hidden or minimized widget comes back.
    for (bool minimized : {false, true}) {
        // The first pass is a hidden widget, the second a visible but minimized one; both end
        // shown and not minimized.
        main->visible = minimized;
        main->minimized = minimized;
        ASSERT_TRUE(handle_menu_action(app, "toggle"));
        EXPECT_TRUE(main->visible);
        EXPECT_FALSE(main->minimized);
    }
}

TEST_F(MenuAction, ToggleShowsAndFocusesAHiddenWidgetWithoutWriting) {
    // Showing a hidden widget that is not parked keeps its place at 100, 200 and its size. It
    // writes and broadcasts nothing.
    main->visible = false;
    ASSERT_TRUE(handle_menu_action(app, "toggle"));
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    EXPECT_EQ(main->position, (shell::PhysicalPosition{100, 200}));
    EXPECT_EQ(std::ranges::count(main->calls, "set_size"), 0);
    EXPECT_FALSE(window_json());
    EXPECT_TRUE(app.emitted.empty());
}

TEST_F(MenuAction, ToggleRestoresAMinimizedWidgetRatherThanHidingIt) {
    // A minimized widget is brought back, not hidden, even though it counts as visible.
    main->minimized = true;
    ASSERT_TRUE(handle_menu_action(app, "toggle"));
    EXPECT_TRUE(main->visible);
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->focused);
    EXPECT_FALSE(window_json());
}

TEST_F(MenuAction, ToggleBringsAParkedWidgetBackToItsStoredSizeAndPlace) {
    // The stored record holds count 2 and a 300 × 170 size at 50, 60. The widget is hidden at
    // −32000, −32000 with a tiny 160 × 28 inner size.
    store_settings(app, Settings{.count = 2, .x = 50, .y = 60, .width = 300.0, .height = 170.0});
    main->visible = false;
    main->position = {-32000, -32000};
    main->inner = {160, 28};
    // Showing it sets the count-2 minimum of 220 × 148, the stored size and the stored place,
    // without writing the file.
    ASSERT_TRUE(handle_menu_action(app, "toggle"));
    EXPECT_EQ(main->min_size, (shell::LogicalSize{220.0, 148.0}));
    EXPECT_EQ(main->size_set, (shell::LogicalSize{300.0, 170.0}));
    EXPECT_EQ(main->position, (shell::PhysicalPosition{50, 60}));
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    EXPECT_FALSE(window_json());
}

TEST_F(MenuAction, ToggleBringsAParkedWidgetWithoutStoredPlaceToTheCorner) {
    main->visible = false;
    main->position = {-32000, -32000};
    // With the default record and no stored place, the widget goes to the primary work area's
    // corner with an 8-pixel margin: 1920 − 244 − 8 = 1668 and 1040 − 84 − 8 = 948.
    ASSERT_TRUE(handle_menu_action(app, "toggle"));
    EXPECT_EQ(main->position, (shell::PhysicalPosition{1920 - 244 - 8, 1040 - 84 - 8}));
    // At -29999 the widget counts as placed and is not moved.
    main->visible = false;
    main->position = {-29999, 10};
    ASSERT_TRUE(handle_menu_action(app, "toggle"));
    EXPECT_EQ(main->position, (shell::PhysicalPosition{-29999, 10}));
}

TEST_F(MenuAction, ToggleKeepsTheWidgetVisibleWhenTheSaveFails) {
    block_config_folder();
    // The save comes before the hide, so when the save fails the widget stays visible and the
    // error comes back.
    EXPECT_FALSE(handle_menu_action(app, "toggle"));
    EXPECT_TRUE(main->visible);
}

TEST_F(MenuAction, ToggleEndsAtAFailingWindowOperation) {
    // A visible widget goes through is_visible, is_minimized and hide. Each failure ends the
    // toggle with that operation's text.
    for (const char* op : {"is_visible", "is_minimized", "hide"}) {
        main->failures = {{op, op}};
        main->visible = true;
        auto r = handle_menu_action(app, "toggle");
        ASSERT_FALSE(r) << op;
        EXPECT_EQ(r.error().text(), op);
    }
    // A hidden, minimized widget goes through show, unminimize, outer_position and set_focus.
    for (const char* op : {"show", "unminimize", "outer_position", "set_focus"}) {
        main->failures = {{op, op}};
        main->visible = false;
        main->minimized = true;
        auto r = handle_menu_action(app, "toggle");
        ASSERT_FALSE(r) << op;
        EXPECT_EQ(r.error().text(), op);
    }
}

TEST_F(MenuAction, QuitSavesAndAsksToExitWithZero) {
    // Quit saves the record with the window's position and sets exit code 0. A good save logs
    // nothing.
    ASSERT_TRUE(handle_menu_action(app, "quit"));
    EXPECT_EQ(app.exit_code, 0);
    EXPECT_EQ(window_json(), settings_to_pretty_json(Settings{.x = 100, .y = 200}));
    EXPECT_EQ(log_lines(), 0u);
}

TEST_F(MenuAction, QuitLogsAFailedSaveAndStillExits) {
    block_config_folder();
    // Takes the exact error the blocked save produces, so the log line can be matched against it.
    const std::string error = save_window_settings(*main).error().text();
    // The failed save does not stop quit. It still succeeds, exits with 0 and logs one line ending
    // in that error.
    ASSERT_TRUE(handle_menu_action(app, "quit"));
    EXPECT_EQ(app.exit_code, 0);
    ASSERT_EQ(log_lines(), 1u);
    EXPECT_TRUE(log()->ends_with(" " + error + "\n")) << *log();
}

TEST_F(MenuAction, ReloadOnlyBroadcastsReload) {
    // Reload sends a single reload event with a null payload and touches neither the window nor
    // the file.
    ASSERT_TRUE(handle_menu_action(app, "reload"));
    EXPECT_EQ(app.emitted, (std::vector<std::pair<std::string, std::string>>{{"reload", "null"}}));
    EXPECT_FALSE(window_json());
    EXPECT_TRUE(main->calls.empty());

    // A failing broadcast is passed back as the result.
    app.failures["emit"] = "gone";
    auto r = handle_menu_action(app, "reload");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "gone");
}

TEST_F(MenuAction, ScheduleAndSiteOpenTheirPages) {
    // Each id opens its page in call order. A failure to open is returned with the shell's text
    // and writes nothing.
    ASSERT_TRUE(handle_menu_action(app, "schedule"));
    ASSERT_TRUE(handle_menu_action(app, "site"));
    EXPECT_EQ(app.opened_urls, (std::vector<std::string>{"https://spla3.yuu26.com/schedule/latest/",
                                                         "https://corvanta.github.io/"}));
    app.failures["open_url"] = "xdg-open: no handler";
    auto r = handle_menu_action(app, "site");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "xdg-open: no handler");
    EXPECT_FALSE(window_json());
}

TEST_F(MenuAction, QualityOpensTheQualityWindow) {
    // Quality creates a window labelled quality. When creating fails, that error is returned.
    ASSERT_TRUE(handle_menu_action(app, "quality"));
    ASSERT_EQ(app.created.size(), 1u);
    EXPECT_EQ(app.created[0].label, "quality");
    app.failures["create_window"] = "no window";
    app.windows.erase("quality");
    auto r = handle_menu_action(app, "quality");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no window");
}

}  // namespace
}  // namespace corvanta::testing
