"""Programs that the widget opens get the environment the widget was started with: the settings the
widget makes for itself and its web views (no JavaScript JIT, no OpenGL in GTK, no EGL vendors)
stay out of the default browser that the menu opens."""

import os
import time
import unittest
from unittest import mock

from corvanta_e2e import Session
from test_window import CONTEXT

OWN_SETTINGS = ["JSC_useJIT", "GDK_GL", "__EGL_VENDOR_LIBRARY_DIRS"]


class OpenedProgramTest(unittest.TestCase):
    def browser_environment(self, start_env):
        """Starts the widget with `start_env` added to a start environment without the widget's
        own settings, opens the schedule page from the context menu in a stand-in browser and
        returns the environment that browser ran with."""
        clean = {k: v for k, v in os.environ.items() if k not in OWN_SETTINGS}
        with mock.patch.dict(os.environ, clean, clear=True), Session(env=start_env) as s:
            seen = s.root / "browser-env.txt"
            s.use_browser(f"env -0 > {seen}.part && mv {seen}.part {seen}")

            main = s.wait_for_window()
            s.wait_for_page()
            s.click(main, 3, 100, 40)
            s.wait_until(s.popup_menus, 10, "no menu opened")
            for key in ["Down"] * (CONTEXT.index("スケジュールを開く") + 1) + ["Return"]:
                s.x("xdotool", "key", key)
                time.sleep(0.1)
            s.wait_until(seen.exists, 10, "the browser was not started")
            return self.parse(seen.read_bytes())

    @staticmethod
    def parse(data):
        return dict(entry.split("=", 1) for entry in data.decode().split("\0") if "=" in entry)

    def test_the_browser_gets_the_environment_the_widget_started_with(self):
        cases = [
            ("none of the variables given", {}),
            ("the user's own values", {"JSC_useJIT": "1", "GDK_GL": "gles"}),
        ]
        for name, given in cases:
            with self.subTest(name):
                browser = self.browser_environment(dict(given, PROBE_FROM_START="yes"))
                self.assertEqual(browser.get("PROBE_FROM_START"), "yes")
                self.assertEqual({k: browser.get(k) for k in OWN_SETTINGS},
                                 {k: given.get(k) for k in OWN_SETTINGS})


if __name__ == "__main__":
    unittest.main()
