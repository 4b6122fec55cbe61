"""The shipped program (build/release, built without test seams) started and ended as a person does:
the widget shows, a right-click opens its menu, 終了 ends it with status 0 and its window.json
written.

A release build reads no test variable, so its sources are the real hosts: it runs in a network
namespace of its own, with no interface but a loopback that is down, so nothing it tries leaves
the machine. It also has no test control socket, so everything here is X input and what X shows.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from corvanta_e2e import Session

DEFAULTS = {"count": 1, "zoom": 100, "top": False, "quality": 90, "x": None, "y": None,
            "width": 244.0, "height": 84.0}


def release_binary():
    return os.environ.get("CORVANTA_RELEASE_BINARY")


@unittest.skipUnless(release_binary(), "the test build was configured without CORVANTA_RELEASE_DIR")
class ReleaseProgramTest(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="corvanta-release-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        # The session bus is started inside the namespace too: its socket may be an abstract one,
        # which a process in another network namespace cannot reach.
        self.wrapper = self.folder / "corvanta"
        self.wrapper.write_text(
            "#!/bin/sh\n"
            f'exec unshare --net -- dbus-run-session -- "{release_binary()}" "$@"\n')
        self.wrapper.chmod(0o755)

    @staticmethod
    def colours(s, window_id):
        """How many colours the window shows."""
        shot = s.screenshot(window_id=window_id)
        out = subprocess.run(["convert", str(shot), "-unique-colors", "-format", "%w", "info:"],
                             capture_output=True, text=True, check=True).stdout
        return int(out)

    def test_the_shipped_program_shows_its_widget_and_quits_from_its_menu(self):
        with Session(binary=str(self.wrapper)) as s:
            main = s.wait_for_window()
            s.x("xdotool", "windowmove", str(main), "300", "200")
            s.wait_until(lambda: s.geometry(main)["x"] == 300, 10, "the window did not move")
            self.assertEqual(s.geometry(main), {"x": 300, "y": 200, "width": 244, "height": 84})
            # The page has run and written its text (without a network, that no schedule could be
            # fetched): more than the window's plain background shows.
            s.wait_until(lambda: self.colours(s, main) > 1, 20, "the widget page shows nothing")

            self.assertEqual(s.popup_menus(), [])
            s.click(main, 3, 100, 40)
            menu = s.wait_until(s.popup_menus, 10, "no menu opened")[0]
            s.screenshot(s.root / "menu.png")
            box = s.geometry(menu)
            # 終了 is the last entry: a person moves onto it, then presses and releases there.
            s.x("xdotool", "mousemove", str(box["x"] + box["width"] // 2),
                str(box["y"] + box["height"] - 14))
            time.sleep(0.3)
            s.x("xdotool", "click", "1")

            self.assertEqual(s.wait_exit(20), 0, s.stderr())
            window_json = s.config_dir / "window.json"
            self.assertTrue(window_json.exists(), s.stderr())
            self.assertEqual(json.loads(window_json.read_text(encoding="utf-8")),
                             dict(DEFAULTS, x=300, y=200))
            self.assertEqual(s.windows_named("Corvanta"), [])


if __name__ == "__main__":
    unittest.main()
