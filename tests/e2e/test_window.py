"""Window settings, placement, the context and tray menus and the JPEG-quality window, end to end:
the real program under Xvfb, driven with the mouse and keyboard through xdotool."""

import json
import time
import unittest

from corvanta_e2e import Session, _stop_group

SCREEN_W, SCREEN_H = 1280, 800  # the harness's Xvfb screen, no panel: the work area is all of it

# Context-menu entries in the order that the Down key walks them (the separator is skipped), while
# the tray icon is shown; without it nothing could show the widget again, and 非表示 is left out.
CONTEXT = ["表示件数", "表示倍率", "常に手前に表示", "JPEG品質", "再読み込み", "スケジュールを開く",
           "配布ページを開く", "非表示", "終了"]
CONTEXT_WITHOUT_TRAY = [text for text in CONTEXT if text != "非表示"]
TRAY = ["表示・非表示", "再読み込み", "終了"]

# Records the events that reach the widget page, beside the page's own listeners.
RECORD_EVENTS = """
window.__seen = [];
for (const name of ['settings', 'reload'])
  await corvanta.listen(name, (e) => window.__seen.push([e.event, e.payload]));
return true;
"""

DEFAULTS = {"count": 1, "zoom": 100, "top": False, "quality": 90, "x": None, "y": None,
            "width": 244.0, "height": 84.0}


class WindowTest(unittest.TestCase):
    def start(self, session):
        """Waits for the widget and its page; returns the X id of window `main`."""
        main = session.wait_for_window()
        session.wait_for_page()
        session.eval(RECORD_EVENTS)
        return main

    def window_json(self, s):
        path = s.config_dir / "window.json"
        return json.loads(path.read_text(encoding="utf-8")) if path.exists() else None

    def seen(self, s):
        return s.eval("return window.__seen")

    def open_menu(self, s, click):
        """Opens a menu with `click()` and waits until it shows."""
        self.assertEqual(s.popup_menus(), [])
        click()
        s.wait_until(s.popup_menus, 10, "no menu opened")

    def choose(self, s, items, path):
        """Walks the open menu by keyboard to the entry `path` (a text, or a submenu text and the
        text of an entry in it) and activates it."""
        first, *rest = path if isinstance(path, tuple) else (path,)
        keys = ["Down"] * (items.index(first) + 1)
        if rest:
            submenu = {"表示件数": [f"{i}件" for i in range(1, 6)],
                       "表示倍率": [f"{z}%" for z in (85, 100, 115, 130, 150)]}[first]
            keys += ["Right"] + ["Down"] * submenu.index(rest[0])
        for key in keys + ["Return"]:
            s.x("xdotool", "key", key)
            time.sleep(0.1)
        s.wait_until(lambda: not s.popup_menus(), 10, "the menu stayed open")

    def context_menu(self, s, main, path, at=(100, 40), items=CONTEXT):
        self.open_menu(s, lambda: s.click(main, 3, *at))
        self.choose(s, items, path)

    def context_menu_texts(self, s, main):
        """The entries of the context menu as it shows them now (submenus closed)."""
        self.open_menu(s, lambda: s.click(main, 3, 100, 40))
        texts = [label["text"] for label in s.labels() if label["mapped"]]
        s.x("xdotool", "key", "Escape")
        s.wait_until(lambda: not s.popup_menus(), 10, "the menu stayed open")
        return texts

    def tray_menu(self, s, path):
        icon = s.tray_icon()
        self.open_menu(s, lambda: s.click(icon, 3))
        self.choose(s, TRAY, path)

    def test_fresh_start_places_the_widget_at_the_corner_and_writes_nothing(self):
        with Session() as s:
            main = self.start(s)
            self.assertEqual(s.geometry(main), {"x": SCREEN_W - 244 - 8, "y": SCREEN_H - 84 - 8,
                                                "width": 244, "height": 84})
            self.assertEqual(s.eval("return await corvanta.invoke('settings', {})"), DEFAULTS)
            self.assertIsNone(self.window_json(s))

    def test_right_click_opens_the_context_menu_and_three_cards_resize_and_are_written(self):
        with Session() as s:
            main = self.start(s)
            # Room below for three cards, so that keeping the window on screen moves nothing.
            s.x("xdotool", "windowmove", str(main), "300", "200")
            s.wait_until(lambda: s.geometry(main)["x"] == 300, 10, "the window did not move")
            before = s.geometry(main)
            self.open_menu(s, lambda: s.click(main, 3, 100, 40))
            shot = s.screenshot()
            menu = s.geometry(s.popup_menus()[0])
            # The native menu opens at the pointer (to its left or above it where the screen ends
            # on the other side), with its light background over the dark widget.
            px, py = before["x"] + 100, before["y"] + 40
            self.assertTrue(any(abs(px - x) <= 2 for x in (menu["x"], menu["x"] + menu["width"])), menu)
            self.assertTrue(any(abs(py - y) <= 2 for y in (menu["y"], menu["y"] + menu["height"])), menu)
            self.assertNotEqual(s.pixel(menu["x"] + 10, menu["y"] + 10, shot), "#292d30")
            self.choose(s, CONTEXT, ("表示件数", "3件"))

            s.wait_until(lambda: s.geometry(main)["height"] == 252, 10, "not resized to three cards")
            self.assertEqual(s.geometry(main)["width"], 244)
            stored = dict(DEFAULTS, count=3, height=252.0, x=before["x"], y=before["y"])
            self.assertEqual(self.window_json(s), stored)
            self.assertEqual(s.eval("return await corvanta.invoke('settings', {})"), stored)
            self.assertEqual(self.seen(s), [["settings", stored]])
            self.assertEqual(s.eval("return document.querySelectorAll('article').length"), 0)

    def test_three_cards_from_the_corner_stay_inside_the_work_area_and_store_the_clamped_place(self):
        with Session() as s:
            main = self.start(s)
            corner = {"x": SCREEN_W - 244 - 8, "y": SCREEN_H - 84 - 8, "width": 244, "height": 84}
            self.assertEqual(s.geometry(main), corner)
            # The taller window would reach below the screen: it is pulled up to the bottom edge,
            # measured with the size just asked for, not the one the X server reported last.
            self.context_menu(s, main, ("表示件数", "3件"))
            placed = {"x": corner["x"], "y": SCREEN_H - 252, "width": 244, "height": 252}
            s.wait_until(lambda: s.geometry(main) == placed, 10,
                         f"not placed inside the screen: {s.geometry(main)}")
            stored = dict(DEFAULTS, count=3, height=252.0, x=placed["x"], y=placed["y"])
            self.assertEqual(self.window_json(s), stored)
            self.assertEqual(s.eval("return await corvanta.invoke('settings', {})"), stored)
            # The event goes out before the save and carries the place recorded before the move.
            self.assertEqual(self.seen(s), [["settings", dict(stored, y=corner["y"])]])

    def test_settings_survive_quit_and_restart(self):
        with Session() as s:
            main = self.start(s)
            s.x("xdotool", "windowmove", str(main), "300", "200")
            s.wait_until(lambda: s.geometry(main)["x"] == 300, 10, "the window did not move")
            self.context_menu(s, main, ("表示倍率", "130%"))
            s.wait_until(lambda: s.geometry(main)["width"] == round(244 * 1.3), 10, "no zoom")
            self.context_menu(s, main, "終了", items=CONTEXT_WITHOUT_TRAY)
            self.assertEqual(s.wait_exit(10), 0)
            stored = dict(DEFAULTS, zoom=130, x=300, y=200, width=317.0, height=109.0)
            self.assertEqual(self.window_json(s), stored)

            s.launch()
            main = self.start(s)
            self.assertEqual(s.geometry(main), {"x": 300, "y": 200, "width": 317, "height": 109})
            self.assertEqual(s.eval("return await corvanta.invoke('settings', {})"), stored)

    def test_context_menu_items_zoom_top_reload_pages_and_hide(self):
        with Session(tray=True) as s:
            # A default browser of our own that only writes down what it is asked to open.
            opened = s.root / "opened.txt"
            s.use_browser(f'echo "$1" >> {opened}')

            main = self.start(s)
            s.x("xdotool", "windowmove", str(main), "200", "100")
            s.wait_until(lambda: s.geometry(main)["x"] == 200, 10, "the window did not move")

            self.context_menu(s, main, ("表示倍率", "150%"))
            s.wait_until(lambda: s.geometry(main)["width"] == 366, 10, "no zoom to 150 %")
            self.assertEqual(s.geometry(main)["height"], 126)
            zoomed = dict(DEFAULTS, zoom=150, x=200, y=100, width=366.0, height=126.0)
            self.assertEqual(self.window_json(s), zoomed)

            self.context_menu(s, main, "常に手前に表示")
            s.wait_until(lambda: self.window_json(s)["top"], 10, "always-on-top not stored")
            self.assertEqual(self.seen(s)[-1], ["settings", dict(zoomed, top=True)])

            self.context_menu(s, main, "再読み込み")
            s.wait_until(lambda: self.seen(s)[-1] == ["reload", None], 10, "no reload event")

            self.context_menu(s, main, "スケジュールを開く")
            self.context_menu(s, main, "配布ページを開く")
            s.wait_until(lambda: opened.exists() and len(opened.read_text().split()) == 2, 10,
                         "the browser was not asked twice")
            self.assertEqual(opened.read_text().split(),
                             ["https://spla3.yuu26.com/schedule/latest/", "https://corvanta.github.io/"])

            s.x("xdotool", "windowmove", str(main), "250", "150")
            s.wait_until(lambda: s.geometry(main)["x"] == 250, 10, "the window did not move")
            self.context_menu(s, main, "非表示")
            s.wait_until(lambda: not s.is_viewable(main), 10, "the widget stayed visible")
            self.assertEqual(self.window_json(s), dict(zoomed, top=True, x=250, y=150))

    def test_tray_clicks_and_tray_menu(self):
        with Session(tray=True) as s:
            main = self.start(s)
            icon = s.tray_icon()
            s.click(icon, 1)
            s.wait_until(lambda: not s.is_viewable(main), 10, "a left click did not hide the widget")
            self.assertEqual(self.window_json(s), dict(DEFAULTS, x=SCREEN_W - 252, y=SCREEN_H - 92))
            s.click(icon, 1)
            s.wait_until(lambda: s.is_viewable(main), 10, "a left click did not show the widget")

            self.tray_menu(s, "表示・非表示")
            s.wait_until(lambda: not s.is_viewable(main), 10, "the tray menu did not hide the widget")
            self.tray_menu(s, "表示・非表示")
            s.wait_until(lambda: s.is_viewable(main), 10, "the tray menu did not show the widget")

            self.tray_menu(s, "再読み込み")
            s.wait_until(lambda: ["reload", None] in self.seen(s), 10, "no reload event")

            (s.config_dir / "window.json").unlink()
            self.tray_menu(s, "終了")
            self.assertEqual(s.wait_exit(10), 0)
            self.assertEqual(self.window_json(s), dict(DEFAULTS, x=SCREEN_W - 252, y=SCREEN_H - 92))

    def test_hiding_is_offered_only_while_the_tray_icon_is_shown(self):
        with Session() as s:  # no tray: nothing could show a hidden widget again
            main = self.start(s)
            self.assertEqual(self.context_menu_texts(s, main), CONTEXT_WITHOUT_TRAY)
            self.context_menu(s, main, "終了", items=CONTEXT_WITHOUT_TRAY)
            self.assertEqual(s.wait_exit(10), 0)

        with Session(tray=True) as s:
            main = self.start(s)
            s.tray_icon()
            s.wait_until(lambda: self.context_menu_texts(s, main) == CONTEXT, 10,
                         "the tray's icon brought no 非表示")
            # The panel goes away: its icon with it, and the item; a new panel takes the icon in.
            _stop_group(s.trayer)
            s.wait_until(lambda: self.context_menu_texts(s, main) == CONTEXT_WITHOUT_TRAY, 20,
                         "非表示 stayed without a tray")
            s.start_tray()
            s.wait_until(lambda: self.context_menu_texts(s, main) == CONTEXT, 20,
                         "非表示 did not come back with a new tray")
            self.context_menu(s, main, "非表示")
            s.wait_until(lambda: not s.is_viewable(main), 10, "the widget stayed visible")
            s.click(s.tray_icon(), 1)
            s.wait_until(lambda: s.is_viewable(main), 10, "the tray did not show the widget")
            # Hidden, then the panel goes away: nothing could show the widget, so it shows itself.
            self.context_menu(s, main, "非表示")
            s.wait_until(lambda: not s.is_viewable(main), 10, "the widget stayed visible")
            _stop_group(s.trayer)
            s.wait_until(lambda: s.is_viewable(main), 20, "the widget stayed hidden without a tray")

    def test_quality_window_opens_at_the_cursor_and_stores_its_value_when_it_closes(self):
        with Session() as s:
            main = self.start(s)
            s.x("xdotool", "windowmove", str(main), "400", "300")
            s.wait_until(lambda: s.geometry(main)["x"] == 400, 10, "the window did not move")
            self.context_menu(s, main, "JPEG品質")
            quality = s.wait_for_window("JPEG品質", timeout=10)
            s.wait_for_page("quality")
            # The menu was opened with the pointer at (500, 340), where it stays; the window opens
            # 24 left of it and 32 above it.
            g = s.geometry(quality)
            self.assertEqual(g, {"x": 476, "y": 308, "width": 208, "height": 64})
            s.wait_until(lambda: s.eval("return document.activeElement.id", "quality") == "quality",
                         10, "the slider did not take the focus")

            # A second request, from a part of the widget that the quality window leaves free,
            # focuses the open window and does not move it.
            self.context_menu(s, main, "JPEG品質", at=(20, 40))
            self.assertEqual(s.windows_named("JPEG品質"), [quality])
            self.assertEqual(s.geometry(quality)["x"], 476)

            s.x("xdotool", "key", "--window", str(quality), "Left", "Left", "Left")
            s.wait_until(lambda: s.eval("return document.getElementById('value').textContent",
                                        "quality") == "87", 10, "the slider did not move")
            # The window closes on the key press, so the release that follows may find it gone.
            s.x("xdotool", "key", "--window", str(quality), "Escape", check=False)
            s.wait_until(lambda: not s.windows_named("JPEG品質", visible=False), 10,
                         "Escape did not close the quality window")
            self.assertEqual(self.window_json(s)["quality"], 87)
            self.assertEqual(s.eval("return (await corvanta.invoke('settings', {})).quality"), 87)
            self.assertIn(["settings", dict(DEFAULTS, quality=87, x=400, y=300)], self.seen(s))

            # Focus taken elsewhere (a window manager does this on a click outside) stores and closes.
            self.context_menu(s, main, "JPEG品質")
            quality = s.wait_for_window("JPEG品質", timeout=10)
            s.wait_for_page("quality")
            s.wait_until(lambda: s.eval("return document.getElementById('value').textContent",
                                        "quality") == "87", 10, "the stored quality was not shown")
            s.x("xdotool", "key", "--window", str(quality), "Right")
            s.x("xdotool", "windowfocus", str(main))
            s.wait_until(lambda: not s.windows_named("JPEG品質", visible=False), 10,
                         "losing the focus did not close the quality window")
            self.assertEqual(self.window_json(s)["quality"], 88)

if __name__ == "__main__":
    unittest.main()
