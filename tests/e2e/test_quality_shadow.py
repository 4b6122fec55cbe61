"""The JPEG-quality window's shadow: drawn where a compositing manager lets a window be translucent
(xcompmgr here), absent where none runs, and never in the way of a click."""

import re
import subprocess
import time
import unittest

from corvanta_e2e import Session, _stop_group
from test_glyphs import WINDOW_JSON, schedule_json
from test_window import CONTEXT

SPREAD = 12  # the shadow's reach beyond each edge


def brightness(colour):
    return sum(int(colour[i:i + 2], 16) for i in (1, 3, 5))


class QualityShadowTest(unittest.TestCase):
    def open_quality(self, s, main):
        s.click(main, 3, 120, 30)
        s.wait_until(s.popup_menus, 10, "no menu opened")
        for key in ["Down"] * (CONTEXT.index("JPEG品質") + 1) + ["Return"]:
            s.x("xdotool", "key", key)
            time.sleep(0.1)
        quality = s.wait_for_window("JPEG品質", timeout=10)
        s.wait_for_page("quality")
        time.sleep(0.5)
        return quality

    def shadow_windows(self, s, g):
        """Top-level windows of exactly the shadow's place and size around the geometry `g`."""
        size = f"{g['width'] + 2 * SPREAD}x{g['height'] + 2 * SPREAD}"
        place = f"+{g['x'] - SPREAD}+{g['y'] - SPREAD}"
        tree = s.x("xwininfo", "-root", "-children")
        return re.findall(rf"^\s+0x[0-9a-f]+ .*\s{size}{re.escape(place)}\s", tree, re.M)

    def test_shadow_only_with_a_compositing_manager(self):
        files = {"../config/jp.corvanta.widget/window.json": WINDOW_JSON,
                 "../data/jp.corvanta.widget/schedule.json": schedule_json()}
        for composited in (True, False):
            with self.subTest(composited=composited), Session(files=files) as s:
                manager = None
                try:
                    if composited:
                        manager = subprocess.Popen(["xcompmgr"], env=s.x_env(),
                                                   start_new_session=True)
                        s.wait_until(lambda: "window id" in s.x(
                            "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False) or
                            s.x("xdotool", "search", "--name", "^xcompmgr$", check=False), 10,
                            "no compositing manager")
                    main = s.wait_for_window()
                    s.wait_for_page()
                    quality = self.open_quality(s, main)
                    g = s.geometry(quality)
                    # The widget (200, 200, 244 × 84) lies under the quality window's lower edge:
                    # a point just below that edge shows the widget, shaded or not.
                    below = (g["x"] + 60, g["y"] + g["height"] + 3)
                    shaded = s.pixel(*below)
                    shadows = self.shadow_windows(s, g)

                    # A click on the shadow reaches the widget under it: its menu opens.
                    s.x("xdotool", "mousemove", *map(str, below), "click", "3")
                    s.wait_until(s.popup_menus, 10, "the click did not pass the shadow")
                    s.x("xdotool", "key", "Escape")
                    s.wait_until(lambda: not s.popup_menus(), 10, "the menu stayed open")
                    if s.windows_named("JPEG品質", visible=False):
                        # The window closes on the key press, so the release that follows may find it gone.
                        s.x("xdotool", "key", "--window", str(quality), "Escape", check=False)
                    s.wait_until(lambda: not s.windows_named("JPEG品質", visible=False), 10,
                                 "the quality window stayed")
                    time.sleep(0.5)
                    self.assertEqual(self.shadow_windows(s, g), [], "the shadow stayed")
                    clear = s.pixel(*below)
                finally:
                    _stop_group(manager)
                if composited:
                    self.assertEqual(len(shadows), 1)
                    self.assertLess(brightness(shaded), brightness(clear) - 6, (shaded, clear))
                else:
                    self.assertEqual(shadows, [])
                    self.assertEqual(shaded, clear)


if __name__ == "__main__":
    unittest.main()
