/*
 * Checks the menus the widget shows: build_context_menu from a record and a hiding choice,
 * build_tray_menu, and popup_context_menu. popup_context_menu rebuilds the context menu from the
 * shared record on each call and hands it to the shell over the calling window. describe renders
 * any menu as indented text with its check marks, so whole menus can be compared as strings.
 */
#include "window/menus.h"

#include <fmt/format.h>

#include "window_fixture.h"

namespace corvanta::testing {
namespace {

using Kind = shell::MenuItem::Kind;

// One line per entry: kind, id, text, check mark; submenu children indented.
std::string describe(const shell::Menu& menu, int depth = 0) {
    std::string out;
    const std::string indent(2 * depth, ' ');
    // Submenus recurse with depth plus one, indenting their children two more spaces. Check
    // entries show [x] or an empty box.
    for (const auto& item : menu) {
        switch (item.kind) {
            case Kind::Item:
                out += fmt::format("{}item {} {}\n", indent, item.id, item.text);
                break;
            case Kind::Check:
                out += fmt::format("{}check {} {} [{}]\n", indent, item.id, item.text,
                                   item.checked ? 'x' : ' ');
                break;
            case Kind::Submenu:
                out += fmt::format("{}submenu {}\n", indent, item.text);
                out += describe(item.children, depth + 1);
                break;
            case Kind::Separator:
                out += fmt::format("{}separator\n", indent);
                break;
        }
    }
    return out;
}

TEST(ContextMenu, ListsEveryEntryWithTheRecordsCheckMarks) {
    // Count 3, zoom 115 and top on each check exactly one entry. The toggle entry is present
    // because hiding is offered.
    EXPECT_EQ(describe(build_context_menu(Settings{.count = 3, .zoom = 115, .top = true},
                                          Hiding::Offered)),
              "submenu 表示件数\n"
              "  check count-1 1件 [ ]\n"
              "  check count-2 2件 [ ]\n"
              "  check count-3 3件 [x]\n"
              "  check count-4 4件 [ ]\n"
              "  check count-5 5件 [ ]\n"
              "submenu 表示倍率\n"
              "  check zoom-85 85% [ ]\n"
              "  check zoom-100 100% [ ]\n"
              "  check zoom-115 115% [x]\n"
              "  check zoom-130 130% [ ]\n"
              "  check zoom-150 150% [ ]\n"
              "check top 常に手前に表示 [x]\n"
              "item quality JPEG品質\n"
              "separator\n"
              "item reload 再読み込み\n"
              "item schedule スケジュールを開く\n"
              "item site 配布ページを開く\n"
              "item toggle 非表示\n"
              "item quit 終了\n");
}

TEST(ContextMenu, ChecksExactlyTheRecordsCountAndZoom) {
    // Every menu count from 1 to 5 is tried with every menu zoom, plus 120, which no entry
    // matches.
    for (std::uint8_t count = 1; count <= 5; ++count) {
        for (std::uint16_t zoom : {85, 100, 115, 130, 150, 120}) {
            const auto menu =
                build_context_menu(Settings{.count = count, .zoom = zoom}, Hiding::Offered);
            int counts = 0, zooms = 0;
            for (const auto& item : menu[0].children)
                if (item.checked) {
                    ++counts;
                    EXPECT_EQ(item.id, fmt::format("count-{}", count));
                }
            for (const auto& item : menu[1].children)
                if (item.checked) {
                    ++zooms;
                    EXPECT_EQ(item.id, fmt::format("zoom-{}", zoom));
                }
            EXPECT_EQ(counts, 1);
            // 120 is not a menu zoom, so no zoom entry is checked, while the count always checks
            // exactly one.
            EXPECT_EQ(zooms, zoom == 120 ? 0 : 1);
            // The top entry stays unchecked because these records leave top at its default, off.
            EXPECT_FALSE(menu[2].checked);
        }
    }
}

TEST(ContextMenu, LeavesOutOnlyHidingWhenItIsNotOffered) {
    for (const Settings& settings : {Settings{}, Settings{.count = 5, .zoom = 85, .top = true}}) {
        // Removing the toggle line from the offered menu must give exactly the menu without
        // hiding. This is checked for a default record and for one with every choice changed.
        std::string offered = describe(build_context_menu(settings, Hiding::Offered));
        const std::string toggle = "item toggle 非表示\n";
        ASSERT_NE(offered.find(toggle), std::string::npos);
        offered.erase(offered.find(toggle), toggle.size());
        EXPECT_EQ(describe(build_context_menu(settings, Hiding::NotOffered)), offered);
    }
}

TEST(TrayMenu, HoldsToggleReloadAndQuit) {
    // The tray menu has its own toggle text and no settings entries.
    EXPECT_EQ(describe(build_tray_menu()),
              "item toggle 表示・非表示\n"
              "item reload 再読み込み\n"
              "separator\n"
              "item quit 終了\n");
}

class PopupContextMenu : public WindowTest {};

TEST_F(PopupContextMenu, PopsUpAFreshMenuFromTheSharedRecordOverTheCallingWindow) {
    // The first popup reads count 2. After the record changes to count 4 with top on, the next
    // popup, over the quality window, shows the new record, so nothing is cached between popups.
    register_settings(app, Settings{.count = 2});
    auto quality = app.add_window("quality");
    ASSERT_TRUE(popup_context_menu(*main));
    store_settings(app, Settings{.count = 4, .top = true});
    ASSERT_TRUE(popup_context_menu(*quality));

    ASSERT_EQ(app.popups.size(), 2u);
    EXPECT_EQ(app.popups[0].first, "main");
    EXPECT_EQ(describe(app.popups[0].second),
              describe(build_context_menu(Settings{.count = 2}, Hiding::Offered)));
    EXPECT_EQ(app.popups[1].first, "quality");
    EXPECT_EQ(describe(app.popups[1].second),
              describe(build_context_menu(Settings{.count = 4, .top = true}, Hiding::Offered)));
}

TEST_F(PopupContextMenu, OffersHidingOnlyWhileTheTrayIconIsShown) {
    register_settings(app, Settings{});
    // Switching the tray on, off and on again shows that each popup follows the tray state at that
    // moment.
    for (bool shown : {true, false, true}) {
        app.tray_shown = shown;
        ASSERT_TRUE(popup_context_menu(*main));
        EXPECT_EQ(
            describe(app.popups.back().second),
            describe(build_context_menu(Settings{}, shown ? Hiding::Offered : Hiding::NotOffered)));
    }
}

TEST_F(PopupContextMenu, PassesTheShellsErrorOn) {
    register_settings(app, Settings{});
    // The shell's popup error comes back unchanged.
    app.failures["popup_menu"] = "no pointer";
    auto r = popup_context_menu(*main);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no pointer");
}

}  // namespace
}  // namespace corvanta::testing
