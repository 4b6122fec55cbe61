/*
 * Tests for `record_geometry` and `save_window_settings`. `record_geometry` copies a window's
 * place and its logical inner size (physical size divided by scale) into a record. It leaves the
 * record untouched when the window is minimized, parked at −30000 or smaller than a minimum that
 * grows with zoom and count, and it passes on any failing query. `save_window_settings` applies
 * this to the shared record and then writes window.json, and the tests check which failures still
 * leave the record stored.
 */
#include "window/window_settings.h"

#include "window/settings.h"
#include "window_fixture.h"

namespace corvanta::testing {
namespace {

class RecordGeometry : public WindowTest {};

TEST_F(RecordGeometry, TakesPlaceAndLogicalSize) {
    main->position = {-200, 1300};
    main->inner = {610, 211};
    main->scale = 2.0;
    Settings s{.count = 1, .top = true, .quality = 70};
    ASSERT_TRUE(record_geometry(*main, s));
    // At scale 2 the inner size 610 × 211 becomes 305 × 105.5, the place is copied unscaled, and
    // count, top and quality are kept.
    EXPECT_EQ(s, (Settings{1, 100, true, 70, -200, 1300, 305.0, 105.5}));
}

TEST_F(RecordGeometry, KeepsTheRecordWhereTheWindowGivesNoTruePlaceOrSize) {
    struct Case {
        const char* what;
        bool minimized;
        shell::PhysicalPosition position;
        shell::PhysicalSize inner;
        double scale;
        Settings record;
        bool recorded;
    };
    const Settings z150n5{.count = 5, .zoom = 150};
    // At count 1 and zoom 100, a size of 219 × 73 is taken, while one unit less in either
    // direction keeps the record. At zoom 150 and count 5, 329 × 554 is taken, while 328.9 or
    // 553.9 (physical size divided by scale 10) keeps it.
    const Case cases[] = {
        {"minimized", true, {10, 10}, {244, 84}, 1.0, Settings{}, false},
        {"x parked", false, {-30000, 10}, {244, 84}, 1.0, Settings{}, false},
        {"y parked", false, {10, -30000}, {244, 84}, 1.0, Settings{}, false},
        {"x at the limit", false, {-29999, -29999}, {244, 84}, 1.0, Settings{}, true},
        {"one unit below the minimum", false, {0, 0}, {219, 73}, 1.0, Settings{}, true},
        {"width too small", false, {0, 0}, {218, 84}, 1.0, Settings{}, false},
        {"height too small", false, {0, 0}, {244, 72}, 1.0, Settings{}, false},
        {"329 x 554 at zoom 150 count 5", false, {0, 0}, {329, 554}, 1.0, z150n5, true},
        {"328.9 wide at zoom 150 count 5", false, {0, 0}, {3289, 5540}, 10.0, z150n5, false},
        {"553.9 high at zoom 150 count 5", false, {0, 0}, {3290, 5539}, 10.0, z150n5, false},
    };
    for (const Case& c : cases) {
        main->minimized = c.minimized;
        main->position = c.position;
        main->inner = c.inner;
        main->scale = c.scale;
        Settings s = c.record;
        // These geometry values differ from anything a case records, so an untouched record is
        // detectable.
        s.x = 1;
        s.y = 2;
        s.width = 500.0;
        s.height = 600.0;
        const Settings before = s;
        ASSERT_TRUE(record_geometry(*main, s)) << c.what;
        if (c.recorded) {
            EXPECT_EQ(s.x, c.position.x) << c.what;
            EXPECT_EQ(s.width, c.inner.width / c.scale) << c.what;
        } else {
            EXPECT_EQ(s, before) << c.what;
        }
    }
}

TEST_F(RecordGeometry, PassesAFailingQueryOnAndChangesNothing) {
    for (const char* query : {"is_minimized", "outer_position", "inner_size", "scale_factor"}) {
        main->failures = {{query, std::string("broken ") + query}};
        Settings s;
        auto r = record_geometry(*main, s);
        ASSERT_FALSE(r) << query;
        EXPECT_EQ(r.error().text(), std::string("broken ") + query);
        // The record stays default whichever of the four queries fails.
        EXPECT_EQ(s, Settings{});
    }
}

class SaveWindowSettings : public WindowTest {};

TEST_F(SaveWindowSettings, StoresTheGeometryAndWritesWindowJson) {
    register_settings(app, Settings{.count = 2, .quality = 77});
    main->position = {30, 40};
    main->inner = {300, 200};
    ASSERT_TRUE(save_window_settings(*main));
    const Settings expected{2, 100, false, 77, 30, 40, 300.0, 200.0};
    EXPECT_EQ(shared(), expected);
    EXPECT_EQ(window_json(), settings_to_pretty_json(expected));
}

TEST_F(SaveWindowSettings, KeepsThePreviousGeometryOfAMinimizedWindow) {
    const Settings stored{.x = 5, .y = 6, .width = 250.0, .height = 90.0};
    register_settings(app, stored);
    main->minimized = true;
    main->position = {-32000, -32000};
    ASSERT_TRUE(save_window_settings(*main));
    // A minimized window keeps the earlier geometry, and the unchanged record is still written to
    // file.
    EXPECT_EQ(shared(), stored);
    EXPECT_EQ(window_json(), settings_to_pretty_json(stored));
}

TEST_F(SaveWindowSettings, AFailedQueryStoresAndWritesNothing) {
    register_settings(app, Settings{});
    main->failures["outer_position"] = "no position";
    auto r = save_window_settings(*main);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no position");
    EXPECT_EQ(shared(), Settings{});
    EXPECT_FALSE(window_json());
}

TEST_F(SaveWindowSettings, WithoutAConfigFolderTheRecordIsStoredButNoFileWritten) {
    register_settings(app, Settings{});
    // The record is stored before the folder is looked up, so only the write is lost.
    app.failures["roaming_data_dir"] = "no config folder";
    main->position = {7, 8};
    auto r = save_window_settings(*main);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no config folder");
    EXPECT_EQ(shared().x, 7);
    EXPECT_FALSE(window_json());
}

TEST_F(SaveWindowSettings, AFailedWriteLeavesTheRecordStored) {
    register_settings(app, Settings{});
    // With a file named config in place of the folder, the write fails after the record is stored.
    block_config_folder();
    main->position = {7, 8};
    EXPECT_FALSE(save_window_settings(*main));
    EXPECT_EQ(shared().x, 7);
}

TEST_F(SaveWindowSettings, ReplacesAnEarlierFileWhole) {
    // The old file is longer than the new content, so a match proves that no old bytes remain
    // after the write.
    write_window_json(std::string(4000, ' ') + "{}");
    register_settings(app, Settings{});
    ASSERT_TRUE(save_window_settings(*main));
    EXPECT_EQ(window_json(), settings_to_pretty_json(shared()));
}

}  // namespace
}  // namespace corvanta::testing
