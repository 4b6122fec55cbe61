"""Every text a user reads is drawn with real glyphs, never as the boxes of a missing character: the
context menu, the tray menu, a tooltip, the widget page with its stale line and the quality page,
each checked with the fonts that the program really uses on this machine.

Menus and tooltips are GTK labels: the program reports, for each, how many of its glyphs Pango
found in no font. The pages are drawn by the web view: each character of each text is drawn into a
canvas in the element's own font and compared with the drawing of a character that no font has
(U+0378 is unassigned); the same picture means a box."""

import datetime
import json
import os
import shutil
import time
import unittest
from pathlib import Path

from corvanta_e2e import Session
from test_window import CONTEXT, TRAY

COUNTS = [f"{i}件" for i in range(1, 6)]
ZOOMS = [f"{z}%" for z in (85, 100, 115, 130, 150)]
WEAPONS = ["わかばシューター", "クマサン印のブラスター", "ジムワイパー", "オーバーフロッシャー"]
BOSS = "ヨコヅナ"
IDS = [40, 200, 2010, 6000]  # stored pictures

# The characters of each text node of the page that are drawn as the missing-glyph box.
PAGE_GLYPHS = r"""
await document.fonts.ready;
const probe = document.createElement('canvas');
probe.width = probe.height = 48;
const ctx = probe.getContext('2d', {willReadFrequently: true});
const draw = (font, ch) => {
  ctx.clearRect(0, 0, 48, 48);
  ctx.font = font;
  ctx.fillText(ch, 4, 36);
  return ctx.getImageData(0, 0, 48, 48).data.join(',');
};
const texts = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  if (!node.data.trim()) continue;
  const style = getComputedStyle(node.parentElement);
  const font = `${style.fontStyle} ${style.fontWeight} 32px ${style.fontFamily}`;
  const box = draw(font, '\u0378');
  const missing = [...new Set(node.data)].filter((ch) => ch.trim() && draw(font, ch) === box);
  texts.push({text: node.data, family: style.fontFamily, missing: missing.join('')});
}
return texts;
"""

STALE_AND_ICONS = """
const stale = document.querySelector('#shifts > .stale');
const icons = Array.from(document.querySelectorAll('#shifts .icon'));
if (!stale || icons.length < 5) return null;
return icons.map((i) => {
  const r = i.getBoundingClientRect();
  return {title: i.title, x: r.left + r.width / 2, y: r.top + r.height / 2};
});
"""

# Fonts of a machine without any Japanese font: the Latin ones that every Debian has.
LATIN_ONLY_FONTS = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>{cache}</cachedir>
</fontconfig>
"""


def schedule_json():
    now = datetime.datetime.now(datetime.timezone.utc).replace(minute=0, second=0, microsecond=0)
    start, end = now - datetime.timedelta(hours=2), now + datetime.timedelta(hours=6)
    item = {"startTime": start.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "endTime": end.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "stage": "アラマキ砦", "boss": {"name": BOSS, "id": 23, "image": None},
            "weapons": [{"name": name, "id": i, "image": None} for name, i in zip(WEAPONS, IDS)],
            "rule": "REGULAR"}
    return json.dumps({"fetched": start.strftime("%Y-%m-%dT%H:%M:%SZ"), "source": "Spla3 API",
                       "items": [item]}, ensure_ascii=False)


WINDOW_JSON = json.dumps({"count": 1, "zoom": 100, "top": False, "quality": 90, "x": 200,
                          "y": 200, "width": 244.0, "height": 84.0})


class GlyphTest(unittest.TestCase):
    def session(self, env=None):
        files = {"../config/jp.corvanta.widget/window.json": WINDOW_JSON,
                 "../data/jp.corvanta.widget/schedule.json": schedule_json()}
        return Session(files=files, env=env, tray=True)

    def keep(self, s, shot, name):
        """Keeps a screenshot under $CORVANTA_E2E_SHOTS, when set, for a person to look at."""
        folder = os.environ.get("CORVANTA_E2E_SHOTS")
        if folder:
            Path(folder).mkdir(parents=True, exist_ok=True)
            shutil.copy(shot, Path(folder) / name)

    def menu_labels(self, s, open_menu, shot_name):
        """Opens a menu, reads every label of the program while it shows, and closes it."""
        self.assertEqual(s.popup_menus(), [])
        open_menu()
        s.wait_until(s.popup_menus, 10, "no menu opened")
        time.sleep(0.3)
        self.keep(s, s.screenshot(), shot_name)
        labels = s.labels()
        s.x("xdotool", "key", "Escape")
        s.wait_until(lambda: not s.popup_menus(), 10, "the menu stayed open")
        return labels

    def read_everything(self, s):
        """{text: glyphs missing} of the menus' and a tooltip's labels, and the page texts of the
        widget and the quality window with the characters drawn as boxes."""
        main = s.wait_for_window()
        s.wait_for_page()
        icons = s.wait_until(lambda: s.eval(STALE_AND_ICONS), 20, "no stale line and pictures")
        shot = s.screenshot()
        self.keep(s, shot, "widget.png")

        labels = {}
        for label in self.menu_labels(s, lambda: s.click(main, 3, 120, 30), "context-menu.png"):
            labels[label["text"]] = label["unknown"]
        icon = s.tray_icon()
        for label in self.menu_labels(s, lambda: s.click(icon, 3), "tray-menu.png"):
            labels[label["text"]] = label["unknown"]

        # The tooltip of the first weapon: the pointer rests on its picture.
        s.x("xdotool", "mousemove", "--window", str(main), str(int(icons[0]["x"])),
            str(int(icons[0]["y"])))
        tooltip = s.wait_until(
            lambda: [l for l in s.labels() if l["mapped"] and l["text"] == icons[0]["title"]], 10,
            "no tooltip")
        self.keep(s, s.screenshot(), "tooltip.png")
        labels[tooltip[0]["text"]] = tooltip[0]["unknown"]

        page = s.eval(PAGE_GLYPHS)

        # The quality window, opened from the context menu (the fourth entry).
        s.click(main, 3, 120, 30)
        s.wait_until(s.popup_menus, 10, "no menu opened")
        for key in ["Down"] * (CONTEXT.index("JPEG品質") + 1) + ["Return"]:
            s.x("xdotool", "key", key)
            time.sleep(0.1)
        s.wait_for_window("JPEG品質", timeout=10)
        s.wait_for_page("quality")
        time.sleep(0.3)
        self.keep(s, s.screenshot(), "quality.png")
        quality = s.eval(PAGE_GLYPHS, "quality")
        return labels, page, quality

    def test_every_text_of_menus_tooltip_and_pages_has_its_glyphs(self):
        with self.session() as s:
            labels, page, quality = self.read_everything(s)

        for text in CONTEXT + COUNTS + ZOOMS + TRAY + [WEAPONS[0]]:
            self.assertIn(text, labels)
        self.assertEqual({t: n for t, n in labels.items() if n}, {}, "labels with boxes")

        texts = [t["text"] for t in page]
        self.assertTrue(any(t.startswith("前回取得 ") for t in texts), texts)
        self.assertIn("アラマキ砦", texts)
        self.assertEqual([t for t in page if t["missing"]], [], "widget texts with boxes")

        self.assertEqual([t["text"] for t in quality], ["JPEG品質", "90", "60", "100"])
        self.assertEqual([t for t in quality if t["missing"]], [], "quality texts with boxes")

    def test_without_a_japanese_font_the_boxes_are_seen(self):
        # The check above must be able to fail: on a machine whose only fonts are Latin ones, it
        # finds the boxes in every place where the issue was seen.
        cache = Path(os.environ.get("TMPDIR", "/tmp"))
        root = Path(__import__("tempfile").mkdtemp(prefix="corvanta-fonts-", dir=cache))
        try:
            config = root / "fonts.conf"
            config.write_text(LATIN_ONLY_FONTS.format(cache=root / "cache"))
            with self.session(env={"FONTCONFIG_FILE": str(config)}) as s:
                labels, page, quality = self.read_everything(s)
        finally:
            shutil.rmtree(root, ignore_errors=True)

        self.assertEqual(labels["終了"], 2)
        self.assertEqual(labels["表示・非表示"], 6)
        self.assertEqual(labels["JPEG品質"], 2)
        self.assertEqual(labels["100%"], 0)
        self.assertEqual(labels[WEAPONS[0]], len(WEAPONS[0]))
        stale = next(t for t in page if t["text"].startswith("前回取得 "))
        self.assertEqual(stale["missing"], "前回取得")
        self.assertEqual(next(t["missing"] for t in quality if t["text"] == "JPEG品質"), "品質")


if __name__ == "__main__":
    unittest.main()
