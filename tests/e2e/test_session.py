"""The widget through a desktop session as a user lives it, with the real pointer, with no window
manager and under openbox: the session ends by a signal (logout, a closed terminal, Ctrl+C) after a
drag and a resize, or the X server ends after a drag; hide from the menu and show from the tray;
always on top stays as set through a hide and a show; the screen shrinks; drags and
resizes select nothing; weapon pictures appear only when they are there; a window.json that does
not read is kept aside; a desktop without a default browser.

The screen change runs in Xephyr nested in Xvfb: Xvfb's one RandR mode cannot change, Xephyr's
screen takes any of its listed modes (`xrandr --output default --mode 800x600`).

The screenshots stay in CORVANTA_E2E_SHOTS when that folder is given, for a person to look at."""

import http.server
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from corvanta_e2e import LocalServer, Session, _stop_group, colours, same_pixels, start_x_server
from test_capture import schedule_json as capture_schedule_json
from test_pointer import CARDS_DRAWN, WindowManagerSession
from test_widget_page import BACKGROUND, at, gear
from test_window import CONTEXT

PLACE = (300, 200)
SIZE = (244, 252)  # three cards at 100 %
WINDOW_JSON = json.dumps({"count": 3, "zoom": 100, "top": False, "quality": 90, "x": PLACE[0],
                          "y": PLACE[1], "width": float(SIZE[0]), "height": float(SIZE[1])})

SELECTION = "return getSelection().type"
PICTURES_LOADED = "return Array.from(document.images).every((i) => i.classList.contains('loaded'))"


def shots_folder():
    folder = os.environ.get("CORVANTA_E2E_SHOTS")
    if folder:
        Path(folder).mkdir(parents=True, exist_ok=True)
    return folder


def keep_shot(shot, name):
    folder = shots_folder()
    if folder:
        shutil.copy(shot, Path(folder) / name)


class NestedScreenSession(Session):
    """A session whose program runs on Xephyr inside Xvfb, so that the screen can change size."""

    def _start_xvfb(self):
        outer = super()._start_xvfb()
        self.outer_display = outer
        self.xephyr, display = start_x_server(
            ["Xephyr", "-screen", self.screen.rsplit("x", 1)[0], "-resizeable", "-nolisten", "tcp",
             "-noreset"], env=dict(os.environ, DISPLAY=outer))
        return display

    def stop(self):
        self._close_control()
        _stop_group(self.program)
        _stop_group(getattr(self, "xephyr", None))
        super().stop()

    def set_mode(self, mode):
        self.x("xrandr", "--output", "default", "--mode", mode, check=False)
        self.wait_until(lambda: f"dimensions:    {mode} " in self.x("xdpyinfo"), 10,
                        f"the screen did not become {mode}")


class NestedScreenUnderOpenbox(NestedScreenSession, WindowManagerSession):
    pass


class SessionCases:
    """The cases, run once per kind of session (`session_class`)."""

    session_class = Session

    def session(self, **kwargs):
        return self.session_class(**kwargs)

    def windows(self, s, embedded):
        """The program's windows named "Corvanta": the tray icon is the one embedded by XEmbed.
        Under a window manager neither is a child of the root window."""
        ids = s.windows_named("Corvanta", toplevel=False)
        return [w for w in ids
                if ("_XEMBED_INFO(" in s.x("xprop", "-id", str(w), "_XEMBED_INFO", check=False))
                == embedded]

    def main_window(self, s):
        def found():
            s.check_running()
            ids = self.windows(s, embedded=False)
            return ids[0] if ids else None
        return s.wait_until(found, 20, "window main did not appear")

    def tray_icon(self, s):
        return s.wait_until(lambda: self.windows(s, embedded=True), 20, "no tray icon")[0]

    def program_pid(self, s):
        return s.wait_until(lambda: s.processes_named("corvanta"), 10, "no program process")[0]

    def geometry(self, s, wid):
        g = s.geometry(wid)
        return (g["x"], g["y"]), (g["width"], g["height"])

    def settled(self, s, wid, expected, what):
        last = []

        def reached():
            last[:] = [self.geometry(s, wid)]
            return last[0] == expected
        try:
            s.wait_until(reached, 10, what)
        except TimeoutError:
            self.fail(f"{what}: expected {expected}, got {last[0]}")

    def window_json(self, s):
        return json.loads((s.config_dir / "window.json").read_text(encoding="utf-8"))

    def choose_in_context_menu(self, s, wid, text):
        s.click(wid, 3, 100, 40)
        s.wait_until(s.popup_menus, 10, "no context menu")
        for key in ["Down"] * (CONTEXT.index(text) + 1) + ["Return"]:
            s.x("xdotool", "key", key)
            time.sleep(0.1)
        s.wait_until(lambda: not s.popup_menus(), 10, "the menu stayed open")

    def above(self, s, wid):
        """Whether the window manager holds the window above the others (_NET_WM_STATE_ABOVE)."""
        return "_NET_WM_STATE_ABOVE" in s.x("xprop", "-id", str(wid), "_NET_WM_STATE", check=False)

    def moved_from_the_stored_place(self, s):
        """Waits for the widget at WINDOW_JSON's place, drags it by (110, 70) with the pointer and
        returns its window and the place it settled at."""
        wid = self.main_window(s)
        s.wait_for_page()
        self.settled(s, wid, (PLACE, SIZE), "start")
        s.drag((PLACE[0] + 120, PLACE[1] + 40), (110, 70))
        place = (PLACE[0] + 110, PLACE[1] + 70)
        self.settled(s, wid, (place, SIZE), "move")
        return wid, place

    # --- the cases

    def session_end_keeps_the_place(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name), self.session(
                    files={"../config/jp.corvanta.widget/window.json": WINDOW_JSON}) as s:
                wid, place = self.moved_from_the_stored_place(s)
                s.drag((place[0] + SIZE[0] - 2, place[1] + SIZE[1] - 2), (36, 28))
                size = (SIZE[0] + 36, SIZE[1] + 28)
                self.settled(s, wid, (place, size), "resize")

                os.kill(self.program_pid(s), sig)
                self.assertEqual(s.wait_exit(10), 0)
                stored = self.window_json(s)
                self.assertEqual((stored["x"], stored["y"], stored["width"], stored["height"]),
                                 (*place, *map(float, size)))

                s.launch()
                wid = self.main_window(s)
                self.settled(s, wid, (place, size), "the next start")

    def hide_and_show_keep_the_place(self):
        with self.session(tray=True) as s:
            wid = self.main_window(s)
            s.wait_for_page()
            # A size changed from the menu first, as a user does.
            s.click(wid, 3, 100, 40)
            s.wait_until(s.popup_menus, 10, "no context menu")
            for key in ["Down", "Right", "Down", "Down", "Return"]:  # 表示件数 → 3件
                s.x("xdotool", "key", key)
                time.sleep(0.1)
            s.wait_until(lambda: self.geometry(s, wid)[1] == SIZE, 10, "not three cards")
            (x, y), _ = self.geometry(s, wid)
            s.drag((x + 120, y + 40), (205 - x, 124 - y))
            self.settled(s, wid, ((205, 124), SIZE), "move")

            self.choose_in_context_menu(s, wid, "非表示")
            s.wait_until(lambda: not s.is_viewable(wid), 10, "the widget stayed visible")
            self.assertEqual((self.window_json(s)["x"], self.window_json(s)["y"]), (205, 124))

            s.click(self.tray_icon(s), 1)
            wid = self.main_window(s)
            s.wait_until(lambda: s.is_viewable(wid), 10, "the tray did not show the widget")
            time.sleep(0.5)  # what a window manager does after the map has happened by now
            (x, y), size = self.geometry(s, wid)
            self.assertLessEqual(abs(x - 205), 2, (x, y))
            self.assertLessEqual(abs(y - 124), 2, (x, y))
            self.assertEqual(size, SIZE)
            keep_shot(s.screenshot(), f"shown-again-{type(s).__name__}.png")

    def display_end_keeps_the_place(self):
        with self.session(files={"../config/jp.corvanta.widget/window.json": WINDOW_JSON}) as s:
            wid, place = self.moved_from_the_stored_place(s)

            _stop_group(s.xvfb)
            s.wait_exit(20)
            stored = self.window_json(s)
            self.assertEqual((stored["x"], stored["y"], stored["width"], stored["height"]),
                             (*place, *map(float, SIZE)))

    def smaller_screen_brings_the_widget_back(self):
        place = (1000, 650)
        stored = json.loads(WINDOW_JSON) | {"count": 1, "height": 84.0, "x": place[0], "y": place[1]}
        with self.session(files={"../config/jp.corvanta.widget/window.json": json.dumps(stored)}) as s:
            wid = self.main_window(s)
            s.wait_for_page()
            self.settled(s, wid, (place, (244, 84)), "start")
            began = time.monotonic()
            s.set_mode("800x600")
            self.settled(s, wid, ((800 - 244, 600 - 84), (244, 84)), "after the screen shrank")
            print(f"{type(s).__name__}: on screen {time.monotonic() - began:.2f} s after xrandr")
            keep_shot(s.screenshot(), f"smaller-screen-{type(s).__name__}.png")

    def drags_select_nothing(self):
        temp = Path(tempfile.mkdtemp(prefix="corvanta-e2e-tmp-"))
        self.addCleanup(shutil.rmtree, temp, ignore_errors=True)
        files = {"../config/jp.corvanta.widget/window.json": WINDOW_JSON,
                 "../data/jp.corvanta.widget/schedule.json": capture_schedule_json()}
        with self.session(files=files, env={"TMPDIR": str(temp)}) as s:
            wid = self.main_window(s)
            s.wait_for_page()
            self.settled(s, wid, (PLACE, SIZE), "start")
            s.wait_until(lambda: s.eval(CARDS_DRAWN), 20, "the cards were not drawn")
            s.wait_until(lambda: s.eval(PICTURES_LOADED), 60, "the pictures did not load")
            subprocess.run(["xclip", "-selection", "primary", "-i"], input="利用者の文字".encode(),
                           env=s.x_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=10, check=True)
            widget = f"{SIZE[0]}x{SIZE[1]}+{PLACE[0]}+{PLACE[1]}"
            before = s.steady_screenshot(lambda shot: True, widget)

            # A move there and back, then from each corner out and in again.
            s.drag((PLACE[0] + 120, PLACE[1] + 40), (60, 45))
            self.settled(s, wid, ((PLACE[0] + 60, PLACE[1] + 45), SIZE), "move")
            s.drag((PLACE[0] + 60 + 100, PLACE[1] + 45 + 130), (-60, -45))
            self.settled(s, wid, (PLACE, SIZE), "move back")
            corners = {(0, 0): (-1, -1), (1, 0): (1, -1), (0, 1): (-1, 1), (1, 1): (1, 1)}
            for (cx, cy), (ox, oy) in corners.items():
                for sign in (1, -1):
                    (x, y), (w, h) = self.geometry(s, wid)
                    start = (x + 1 + cx * (w - 3), y + 1 + cy * (h - 3))
                    s.drag(start, (sign * ox * 20, sign * oy * 15))
                    grown = (w + 20 * sign, h + 15 * sign)
                    placed = (x - (20 * sign if cx == 0 else 0), y - (15 * sign if cy == 0 else 0))
                    self.settled(s, wid, (placed, grown), f"resize at corner {cx},{cy} by {sign}")
                    self.assertIn(s.eval(SELECTION), ("None", "Caret"))
            self.settled(s, wid, (PLACE, SIZE), "after the resizes")
            after = s.steady_screenshot(lambda shot: True, widget)
            keep_shot(before, f"before-drags-{type(s).__name__}.bmp")
            keep_shot(after, f"after-drags-{type(s).__name__}.bmp")

            primary = subprocess.run(["xclip", "-selection", "primary", "-o"], env=s.x_env(),
                                     capture_output=True, timeout=10).stdout.decode()
            self.assertEqual(primary, "利用者の文字")
            # No highlight is left on the times or the pictures: no pixel differs by more than the
            # few units that a picture scaled anew after a resize may.
            differ = subprocess.run(["compare", "-metric", "AE", "-fuzz", "5%", str(before),
                                     str(after), "null:"], capture_output=True, text=True)
            self.assertEqual(differ.stderr.strip(), "0")

            # A click still copies a card (the capture tests check what is copied).
            s.x("xdotool", "mousemove", str(PLACE[0] + 120), str(PLACE[1] + 40), "click", "1")
            s.wait_until(lambda: s.clipboard_files(), 10, "a click copied nothing")


class SessionWithoutWindowManagerTest(SessionCases, unittest.TestCase):
    session_class = Session

    def test_a_session_end_keeps_the_dragged_place_and_size(self):
        self.session_end_keeps_the_place()

    def test_hide_and_show_keep_the_place(self):
        self.hide_and_show_keep_the_place()

    def test_drags_and_resizes_select_nothing_and_keep_primary(self):
        self.drags_select_nothing()

    def test_the_end_of_the_x_server_keeps_the_dragged_place(self):
        self.display_end_keeps_the_place()

    def test_an_unreadable_window_json_is_kept_aside(self):
        broken = '{"count": 3, "zoom": 115,'
        with self.session(files={"../config/jp.corvanta.widget/window.json": broken}) as s:
            self.main_window(s)
            s.wait_for_page()
            self.assertEqual(s.eval("return (await corvanta.invoke('settings', {})).count"), 1)
            bad = s.config_dir / "window.json.bad"
            self.assertEqual(bad.read_text(encoding="utf-8"), broken)
            self.assertFalse((s.config_dir / "window.json").exists())
            lines = [line for line in s.log_text().splitlines() if "window.json" in line]
            self.assertEqual(len(lines), 1, lines)
            self.assertIn(str(bad), lines[0])

    def test_a_window_json_that_is_no_small_regular_file_is_set_aside_without_waiting(self):
        # A pipe without a writer would hold the start before the window exists, for ever; an
        # endless device would fill the memory; a file far beyond any record is no record.
        cases = {
            "pipe": lambda path: os.mkfifo(path),
            "device": lambda path: os.symlink("/dev/zero", path),
            "huge": lambda path: path.write_bytes(b'{"count":3,"x":"' + b"0" * (16 << 20) + b'"}'),
        }
        with self.session() as s:
            self.main_window(s)
            for name, make in cases.items():
                with self.subTest(name):
                    _stop_group(s.program)
                    file, bad = s.config_dir / "window.json", s.config_dir / "window.json.bad"
                    for path in (file, bad):
                        path.unlink(missing_ok=True)
                    s.config_dir.mkdir(parents=True, exist_ok=True)
                    make(file)
                    kind = os.lstat(file).st_mode
                    lines_before = len(s.log_text().splitlines())
                    s.launch()
                    self.main_window(s)
                    s.wait_for_page()
                    self.assertEqual(s.eval("return (await corvanta.invoke('settings', {})).count"), 1)
                    # What was there is kept aside as it was, and the next save writes a record.
                    self.assertEqual(os.lstat(bad).st_mode, kind)
                    self.assertFalse(file.exists())
                    lines = [line for line in s.log_text().splitlines()[lines_before:]
                             if "window.json" in line]
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn(str(bad), lines[0])
                    print(f"\nwindow.json as a {name}: {lines[0][20:]}", flush=True)

    def test_without_a_default_browser_xdg_open_is_asked(self):
        # No handler that GIO knows (an empty data folder), and a stand-in xdg-open on PATH.
        with self.session() as s:
            tools = s.root / "bin"
            tools.mkdir()
            opened = s.root / "opened.txt"
            (tools / "xdg-open").write_text(f'#!/bin/sh\necho "$1" >> {opened}\n')
            (tools / "xdg-open").chmod(0o755)
            # The system's data without its applications: GIO then knows no https handler.
            shared = s.root / "share"
            shared.mkdir()
            for entry in Path("/usr/share").iterdir():
                if entry.name != "applications":
                    (shared / entry.name).symlink_to(entry)
            s.extra_env = {"PATH": f"{tools}:{os.environ['PATH']}", "XDG_DATA_DIRS": str(shared)}
            _stop_group(s.program)
            s.launch()
            wid = self.main_window(s)
            s.wait_for_page()
            self.choose_in_context_menu(s, wid, "スケジュールを開く")
            s.wait_until(opened.exists, 10, "xdg-open was not asked")
            self.assertEqual(opened.read_text().split(), ["https://spla3.yuu26.com/schedule/latest/"])

            (tools / "xdg-open").unlink()
            self.choose_in_context_menu(s, wid, "配布ページを開く")
            s.wait_until(lambda: "https://corvanta.github.io/" in s.log_text(), 10,
                         f"the failure does not name the URL: {s.log_text()!r}")
            self.assertIn("xdg-open", s.log_text())

    def test_weapon_pictures_show_nothing_until_they_are_there(self):
        picture = subprocess.run(["convert", "-size", "48x48", "xc:#e04040", "png:-"],
                                 capture_output=True, check=True).stdout
        asked = []
        answer = threading.Event()

        class Pictures(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                asked.append(self.path)
                # A host that answers once the test has seen the card without its pictures.
                answer.wait(120)
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(picture)))
                self.end_headers()
                self.wfile.write(picture)

            def log_message(self, *args):
                pass

        with LocalServer(Pictures) as server:
            prefix = server.prefix
            weapons = [gear(f"新ブキ{i}", 90000 + i, f"{prefix}img/{0xabc0 + i:064x}_0.png")
                       for i in range(4)]
            items = [{"startTime": at(-3), "endTime": at(5), "stage": "アラマキ砦",
                      "boss": gear("ヨコヅナ", 23), "weapons": weapons, "rule": "REGULAR"}]
            schedule = json.dumps({"fetched": at(-1), "source": "Spla3 API", "items": items},
                                  ensure_ascii=False)
            stored = json.loads(WINDOW_JSON) | {"count": 1, "height": 84.0, "x": 40, "y": 40}
            files = {"../config/jp.corvanta.widget/window.json": json.dumps(stored),
                     "../data/jp.corvanta.widget/schedule.json": schedule}
            widget = "244x84+40+40"
            try:
                with self.session(files=files,
                                  env={"CORVANTA_TEST_IMAGE_PREFIXES": prefix}) as s:
                    # The card is there and has asked for its four pictures, which the host holds.
                    # The program gives each download 12 s: the card is looked at well within that.
                    s.wait_until(lambda: len(asked) == 4, 60, "the pictures were not all asked for")
                    # The four weapon places, and the card's texts above them.
                    boxes = s.eval("""
                        return Array.from(document.querySelectorAll('.gear .icon:not(.boss)'), (e) => {
                          const r = e.getBoundingClientRect();
                          return [r.left, r.top, r.width, r.height].map(Math.round);
                        });""")
                    self.assertEqual(len(boxes), 4)
                    places = [f"{w}x{h}+{x}+{y}" for (x, y, w, h) in boxes]
                    texts = f"244x{boxes[0][1]}+0+0"
                    waiting = s.steady_screenshot(lambda shot: len(colours(shot, texts)) > 1, widget)

                    answer.set()
                    s.wait_until(lambda: s.eval(
                        "return Array.from(document.querySelectorAll('.icon img'))"
                        ".filter((i) => i.classList.contains('loaded')).length === 5"), 60,
                        "the pictures did not all load")
                    final = s.steady_screenshot(
                        lambda shot: all(colours(shot, p) != [BACKGROUND] for p in places), widget)
                    keep_shot(waiting, "pictures-waiting.bmp")
                    keep_shot(final, "pictures-final.bmp")

                    self.assertTrue(same_pixels(waiting, final, texts),
                                    "the card was not drawn while its pictures were on their way")
                    for place in places:
                        # Nothing there while the picture is on its way: never a mark or an outline.
                        self.assertEqual(colours(waiting, place), [BACKGROUND], place)
                        self.assertIn("#e04040", colours(final, place), place)
            finally:
                answer.set()


class SessionUnderOpenboxTest(SessionCases, unittest.TestCase):
    session_class = WindowManagerSession

    def test_a_session_end_keeps_the_dragged_place_and_size_under_openbox(self):
        self.session_end_keeps_the_place()

    def test_hide_and_show_keep_the_place_under_openbox(self):
        self.hide_and_show_keep_the_place()

    def test_drags_and_resizes_select_nothing_and_keep_primary_under_openbox(self):
        self.drags_select_nothing()

    def test_the_end_of_the_x_server_keeps_the_dragged_place_under_openbox(self):
        self.display_end_keeps_the_place()

    def test_always_on_top_follows_the_setting_after_hide_and_show(self):
        for top in (False, True):
            stored = json.loads(WINDOW_JSON) | {"top": top}
            with self.subTest(top_at_start=top), self.session(
                    tray=True, files={"../config/jp.corvanta.widget/window.json": json.dumps(stored)}) as s:
                wid = self.main_window(s)
                s.wait_for_page()
                s.wait_until(lambda: self.above(s, wid) == top, 10, "the start's state")
                self.choose_in_context_menu(s, wid, "常に手前に表示")
                s.wait_until(lambda: self.window_json(s)["top"] != top, 10, "the tick not stored")
                s.wait_until(lambda: self.above(s, wid) != top, 10, "the tick changed nothing")

                s.click(self.tray_icon(s), 1)
                s.wait_until(lambda: not s.is_viewable(wid), 10, "the tray did not hide the widget")
                s.click(self.tray_icon(s), 1)
                wid = self.main_window(s)
                s.wait_until(lambda: s.is_viewable(wid), 10, "the tray did not show the widget")
                time.sleep(0.5)  # what a window manager does after the map has happened by now
                self.assertEqual(self.above(s, wid), self.window_json(s)["top"])
                self.assertEqual(self.above(s, wid), not top)


class ScreenChangeWithoutWindowManagerTest(SessionCases, unittest.TestCase):
    session_class = NestedScreenSession

    def test_a_smaller_screen_brings_the_widget_back(self):
        self.smaller_screen_brings_the_widget_back()


class ScreenChangeUnderOpenboxTest(SessionCases, unittest.TestCase):
    session_class = NestedScreenUnderOpenbox

    def test_a_smaller_screen_brings_the_widget_back_under_openbox(self):
        self.smaller_screen_brings_the_widget_back()


if __name__ == "__main__":
    unittest.main()
