"""Moving, resizing and copying with the real pointer, press after press: X button and motion events
from xdotool (press, motion in small steps, release), with no window manager and under openbox.

A drag handed to the window manager (or to GDK's own move when none runs) kept the release of its
press from the web view, so the next press went astray: every later press must reach the page as a
press of its own."""

import json
import subprocess
import time
import unittest

from corvanta_e2e import Session, _stop_group
from test_capture import STAGES, ExportFolderCases, start_of, stamp
from test_window import CONTEXT_WITHOUT_TRAY

PLACE = (300, 200)          # where the widget starts, outer top-left
SIZE = (244, 252)           # three cards at 100 %
MOVES = [(120, 60), (-80, 90), (150, -40), (-60, -70)]
RESIZE = (36, 28)           # a drag from the bottom-right corner

WINDOW_JSON = json.dumps({"count": 3, "zoom": 100, "top": False, "quality": 90, "x": PLACE[0],
                          "y": PLACE[1], "width": float(SIZE[0]), "height": float(SIZE[1])})

CARDS_DRAWN = """
await document.fonts.ready;
return document.querySelectorAll('#shifts > article.shift').length === 3 &&
       !!document.querySelector('#shifts > .stale');
"""


class WindowManagerSession(Session):
    """A session whose X server runs openbox, started before the program and stopped after it."""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.openbox = None

    def launch(self):
        if self.openbox is None:
            self.openbox = subprocess.Popen(
                ["openbox", "--sm-disable"], env=self.x_env(), stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
            self.wait_until(self._wm_running, 10, "openbox did not start")
        super().launch()

    def _wm_running(self):
        return "window id" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False)

    def stop(self):
        self._close_control()
        _stop_group(self.program)
        _stop_group(self.openbox)
        super().stop()


class PointerCases(ExportFolderCases):
    """The cases, run once per kind of session (`session_class`)."""

    window_json = WINDOW_JSON

    # --- the pointer

    def main_window(self, s):
        """The X id of window `main`; under a window manager it is not a child of the root."""
        def found():
            s.check_running()
            ids = s.windows_named("Corvanta", toplevel=False)
            return ids[0] if ids else None
        return s.wait_until(found, 20, "window main did not appear")

    def place(self, s, wid):
        g = s.geometry(wid)
        return g["x"], g["y"]

    def size(self, s, wid):
        g = s.geometry(wid)
        return g["width"], g["height"]

    def settled(self, s, wid, read, expected, what):
        """Waits until `read(s, wid)` gives `expected`; fails with what it gave last."""
        last = []

        def reached():
            last[:] = [read(s, wid)]
            return last[0] == expected
        try:
            s.wait_until(reached, 5, what)
        except TimeoutError:
            self.fail(f"{what}: expected {expected}, got {last[0]}")

    def middle_of_card(self, s, wid, index):
        x, y = self.place(s, wid)
        w, h = self.size(s, wid)
        # The stale line takes 16 px at the bottom; the cards share the rest.
        card = (h - 16) / 3
        return x + w // 2, y + int(card * index + card / 2)

    # --- the clipboard

    def wait_for_copy(self, s, name):
        path = str(self.export / name)
        s.wait_until(lambda: s.clipboard_files() == [path], 10,
                     f"{name} was not offered; clipboard has {s.clipboard_files()}")

    # --- the cases

    def presses_after_drags(self):
        with self.session() as s:
            wid = self.main_window(s)
            s.wait_for_page()
            s.wait_until(lambda: s.eval(CARDS_DRAWN), 20, "the cards were not drawn")
            self.assertEqual(self.place(s, wid), PLACE)

            # Four moves in a row, each pressed in the middle of the top card.
            place = PLACE
            for n, distance in enumerate(MOVES, 1):
                start = self.middle_of_card(s, wid, 0)
                s.drag(start, distance)
                place = (place[0] + distance[0], place[1] + distance[1])
                self.settled(s, wid, self.place, place, f"move {n} by {distance}")

            # A resize from the bottom-right corner right after a move.
            x, y = self.place(s, wid)
            s.drag((x + SIZE[0] - 2, y + SIZE[1] - 2), RESIZE)
            self.settled(s, wid, self.size, (SIZE[0] + RESIZE[0], SIZE[1] + RESIZE[1]),
                         "resize right after a move")
            size = self.size(s, wid)

            # A single click right after a move copies the card under it.
            s.drag(self.middle_of_card(s, wid, 0), (40, 30))
            place = (place[0] + 40, place[1] + 30)
            self.settled(s, wid, self.place, place, "move before the click")
            s.x("xdotool", "mousemove", *map(str, self.middle_of_card(s, wid, 1)), "click", "1")
            self.wait_for_copy(s, f"Corvanta_{stamp(start_of(1))}_{STAGES[1]}.jpg")

            # A double click right after a move copies the whole widget.
            s.drag(self.middle_of_card(s, wid, 0), (-50, -20))
            place = (place[0] - 50, place[1] - 20)
            self.settled(s, wid, self.place, place, "move before the double click")
            s.x("xdotool", "mousemove", *map(str, self.middle_of_card(s, wid, 2)),
                "click", "--repeat", "2", "--delay", "120", "1")
            self.wait_for_copy(s, f"Corvanta_{stamp(start_of(0))}_3件.jpg")

            # The right click for the menu is one more press after a drag; quitting writes the
            # place of the last drag to window.json.
            s.x("xdotool", "mousemove", *map(str, self.middle_of_card(s, wid, 1)))
            time.sleep(0.2)
            s.x("xdotool", "mousedown", "3")
            time.sleep(0.1)
            s.x("xdotool", "mouseup", "3")
            s.wait_until(s.popup_menus, 60, "no context menu after a drag")
            for key in ["Down"] * (CONTEXT_WITHOUT_TRAY.index("終了") + 1) + ["Return"]:
                s.x("xdotool", "key", key)
                time.sleep(0.1)
            self.assertEqual(s.wait_exit(10), 0)
            stored = json.loads((s.config_dir / "window.json").read_text(encoding="utf-8"))
            self.assertEqual((stored["x"], stored["y"]), place)
            self.assertEqual((stored["width"], stored["height"]), tuple(float(v) for v in size))


class PointerWithoutWindowManagerTest(PointerCases, unittest.TestCase):
    session_class = Session

    def test_every_press_after_a_drag_reaches_the_page_without_a_window_manager(self):
        self.presses_after_drags()


class PointerUnderOpenboxTest(PointerCases, unittest.TestCase):
    session_class = WindowManagerSession

    def test_every_press_after_a_drag_reaches_the_page_under_openbox(self):
        self.presses_after_drags()


if __name__ == "__main__":
    unittest.main()
