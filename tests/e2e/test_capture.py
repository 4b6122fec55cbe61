"""Copying by click, end to end: the real program under Xvfb; a click on a card and a double click
on the widget each leave a JPEG in the export folder and put the file and its picture on the
clipboard, read back with xclip."""

import datetime
import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import urllib.parse
from pathlib import Path

from corvanta_e2e import Session, private_mounts

JST = datetime.timezone(datetime.timedelta(hours=9))
STAGES = ["アラマキ砦", "シェケナダム", "どんぴこ闘技場"]
WEAPONS = [40, 200, 2010, 6000]
TARGETS = ["text/uri-list", "x-special/gnome-copied-files", "image/png", "image/bmp"]


def start_of(index):
    now = datetime.datetime.now(datetime.timezone.utc).replace(minute=0, second=0, microsecond=0)
    return now + datetime.timedelta(hours=-3 + 8 * index)


def stamp(moment):
    return moment.astimezone(JST).strftime("%m%d-%H%M")


def rfc3339(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def schedule_json():
    items = [{"startTime": rfc3339(start_of(i)), "endTime": rfc3339(start_of(i) + datetime.timedelta(hours=8)),
              "stage": stage, "boss": {"name": "ヨコヅナ", "id": 23, "image": None},
              "weapons": [{"name": f"w{w}", "id": w, "image": None} for w in WEAPONS],
              "rule": "REGULAR"} for i, stage in enumerate(STAGES)]
    return json.dumps({"fetched": rfc3339(start_of(0)), "source": "Spla3 API", "items": items},
                      ensure_ascii=False)


WINDOW_JSON = json.dumps({"count": 3, "zoom": 100, "top": False, "quality": 90, "x": 40, "y": 40,
                          "width": 244.0, "height": 252.0}, indent=2)

# The cards' rectangles in physical pixels of the web view's picture, once drawn.
READ_CARDS = """
await document.fonts.ready;
const cards = Array.from(document.querySelectorAll('#shifts > article.shift'));
const images = cards.flatMap((c) => Array.from(c.querySelectorAll('img')));
if (cards.length === 0 || images.some((i) => !i.complete)) return null;
// The failed start-up fetch (no source is reachable here) adds the stale line, which takes room
// from the cards: measure only after it is there.
if (!document.querySelector('#shifts > .stale')) return null;
const dpr = window.devicePixelRatio;
return {
  dpr,
  view: [innerWidth * dpr, innerHeight * dpr],
  cards: cards.map((c) => {
    const r = c.getBoundingClientRect();
    return {stage: c.dataset.stage, x: r.left * dpr, y: r.top * dpr, width: r.width * dpr,
            height: r.height * dpr};
  }),
};
"""


def jpeg_size(data):
    """Width and height from the frame header of a JPEG."""
    at = 2
    while at < len(data):
        marker, length = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height, width = struct.unpack(">HH", data[at + 5:at + 9])
            return width, height
        at += 2 + length
    raise ValueError("no frame header")


def png_size(data):
    assert data.startswith(b"\x89PNG\r\n\x1a\n"), data[:8]
    return struct.unpack(">II", data[16:24])


def round_half_away(value):
    return int(value + 0.5) if value >= 0 else -int(-value + 0.5)


def crop_size(card, view):
    x0, y0 = max(0, round_half_away(card["x"])), max(0, round_half_away(card["y"]))
    x1 = min(view[0], round_half_away(card["x"] + card["width"]))
    y1 = min(view[1], round_half_away(card["y"] + card["height"]))
    return x1 - x0, y1 - y0


class ExportFolderCases:
    """Cases on the widget with its three seeded cards, whose copies go to an export folder in a
    temporary folder of the test's own (`self.export`)."""

    session_class = Session
    window_json = WINDOW_JSON

    def setUp(self):
        self.temp = Path(tempfile.mkdtemp(prefix="corvanta-e2e-tmp-"))
        self.export = self.temp / f"Corvanta-{os.geteuid()}"

    def tearDown(self):
        shutil.rmtree(self.temp, ignore_errors=True)

    def session(self):
        files = {"../config/jp.corvanta.widget/window.json": self.window_json,
                 "../data/jp.corvanta.widget/schedule.json": schedule_json()}
        return self.session_class(files=files, env={"TMPDIR": str(self.temp)})


class CaptureTest(ExportFolderCases, unittest.TestCase):

    def clipboard(self, s, target):
        result = subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"],
                                env=s.x_env(), capture_output=True, timeout=20)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def wait_for_export(self, s, name):
        path = self.export / name
        s.wait_until(lambda: path.exists() and s.clipboard_files() == [str(path)], 20,
                     f"{name} was not exported and offered; log: {s.log_text()}")
        return path

    def check_offer(self, s, path, size):
        targets = self.clipboard(s, "TARGETS").decode().split()
        for target in TARGETS:
            self.assertIn(target, targets)
        self.assertEqual(self.clipboard(s, "text/uri-list").decode(),
                         "file://" + urllib.parse.quote(str(path)) + "\r\n")
        self.assertEqual(self.clipboard(s, "x-special/gnome-copied-files").decode(),
                         "copy\nfile://" + urllib.parse.quote(str(path)))
        self.assertEqual(jpeg_size(path.read_bytes()), size)
        self.assertEqual(png_size(self.clipboard(s, "image/png")), size)
        bmp = self.clipboard(s, "image/bmp")
        self.assertEqual(bmp[:2], b"BM")
        self.assertEqual(struct.unpack("<I", bmp[2:6])[0], len(bmp))
        self.assertEqual(struct.unpack("<iiHH", bmp[18:30]), (size[0], size[1], 1, 24))

    def test_click_copies_one_card_and_double_click_the_whole_widget(self):
        with self.session() as s:
            wid = s.wait_for_window()
            s.wait_for_page()
            page = s.wait_until(lambda: s.eval(READ_CARDS), 20, "the cards were not drawn")
            self.assertEqual([c["stage"] for c in page["cards"]], STAGES)
            view = [round(v) for v in page["view"]]

            # One click on the second card: copied 500 ms later, alone.
            card = page["cards"][1]
            s.click(wid, 1, int((card["x"] + card["width"] / 2) / page["dpr"]),
                    int((card["y"] + card["height"] / 2) / page["dpr"]))
            single = self.wait_for_export(s, f"Corvanta_{stamp(start_of(1))}_{STAGES[1]}.jpg")
            self.check_offer(s, single, crop_size(card, view))
            self.assertEqual(os.stat(self.export).st_mode & 0o777, 0o700)

            # A double click: all three cards, named after the first one.
            s.x("xdotool", "mousemove", "--window", str(wid), "120", "200",
                "click", "--repeat", "2", "--delay", "120", "1")
            whole = self.wait_for_export(s, f"Corvanta_{stamp(start_of(0))}_3件.jpg")
            self.check_offer(s, whole, tuple(view))
            self.assertEqual(sorted(p.name for p in self.export.iterdir()),
                             sorted([single.name, whole.name]))
            self.assertNotIn("画像のコピーに失敗しました", s.log_text())

    def test_a_failed_copy_is_answered_and_logged(self):
        with self.session() as s:
            s.wait_for_window()
            s.wait_for_page()
            s.wait_until(lambda: s.eval(READ_CARDS), 20, "the cards were not drawn")
            # Another user's folder (here: a link) in place of the export folder is refused.
            self.export.symlink_to(self.temp)
            error = s.eval("""
                try { await corvanta.invoke('copy_image', {area: null, name: 'x'}); return null; }
                catch (e) { return e; }""")
            self.assertEqual(error, f"一時フォルダ: {self.export} はこのユーザーだけのフォルダではありません")
            self.assertIn(f" 画像のコピーに失敗しました: {error}\n", s.log_text())
            self.assertFalse((self.temp / "x.jpg").exists())


class SmallFolderCases(ExportFolderCases):
    """The export folder on a tmpfs of `size` that only this test process sees."""

    size = "40k"

    def setUp(self):
        private_mounts()
        super().setUp()
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={self.size}", "tmpfs", str(self.temp)],
                       check=True, capture_output=True)
        self.export.mkdir(mode=0o700)

    def tearDown(self):
        subprocess.run(["umount", "-l", str(self.temp)], capture_output=True)
        super().tearDown()

    def fill_leaving(self, room):
        """Takes everything of the file system but `room` bytes."""
        filler = os.open(self.temp / "filler", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        written = os.fstat(filler).st_size
        try:
            while True:
                written += os.write(filler, b"f" * 4096)
        except OSError:
            pass
        os.ftruncate(filler, max(0, written - room))
        os.close(filler)


class FullFolderTest(SmallFolderCases, unittest.TestCase):
    """The export folder on a file system with less room than a copy needs."""

    def setUp(self):
        super().setUp()
        # An earlier copy, then everything but 4 KiB taken.
        (self.export / "Corvanta_earlier.jpg").write_bytes(b"an earlier copy")
        self.fill_leaving(4096)

    def test_a_copy_that_does_not_fit_leaves_no_file(self):
        with self.session() as s:
            wid = s.wait_for_window()
            s.wait_for_page()
            s.wait_until(lambda: s.eval(READ_CARDS), 20, "the cards were not drawn")
            s.x("xdotool", "mousemove", "--window", str(wid), "120", "200",
                "click", "--repeat", "2", "--delay", "120", "1")
            s.wait_until(lambda: "画像のコピーに失敗しました" in s.log_text(), 30,
                         f"the copy did not fail; log: {s.log_text()}")
            self.assertIn(" 画像のコピーに失敗しました: JPEGの保存: No space left on device\n",
                          s.log_text())
            # No truncated picture under the copy's name, no empty numbered names.
            self.assertEqual(sorted(p.name for p in self.export.iterdir()),
                             ["Corvanta_earlier.jpg"])
            self.assertEqual(s.clipboard_files(), [])


class SameNameOnAFullFolderTest(SmallFolderCases, unittest.TestCase):
    """A copy of a shift copied before goes to the same name; when it does not fit, the earlier
    picture stays, and so does the clipboard's offer of it."""

    size = "1m"

    def test_a_copy_that_does_not_fit_keeps_the_earlier_copy_of_its_name(self):
        with self.session() as s:
            wid = s.wait_for_window()
            s.wait_for_page()
            page = s.wait_until(lambda: s.eval(READ_CARDS), 20, "the cards were not drawn")
            card = page["cards"][1]
            where = (int((card["x"] + card["width"] / 2) / page["dpr"]),
                     int((card["y"] + card["height"] / 2) / page["dpr"]))
            earlier = self.export / f"Corvanta_{stamp(start_of(1))}_{STAGES[1]}.jpg"
            s.click(wid, 1, *where)
            s.wait_until(lambda: earlier.exists() and s.clipboard_files() == [str(earlier)], 20,
                         f"the first copy was not made; log: {s.log_text()}")
            picture = earlier.read_bytes()

            # No room left: the same card at a higher quality needs more than the earlier one.
            self.fill_leaving(0)
            self.assertEqual(s.eval("return await corvanta.invoke('set_quality', {value: 100});"),
                             100)
            s.click(wid, 1, *where)
            s.wait_until(lambda: "画像のコピーに失敗しました" in s.log_text(), 30,
                         f"the copy did not fail; log: {s.log_text()}")
            self.assertIn(" 画像のコピーに失敗しました: JPEGの保存: No space left on device\n",
                          s.log_text())
            left = sorted(p.name for p in self.export.iterdir())
            print(f"\nearlier copy {len(picture)} bytes; the folder after the failed copy: {left}; "
                  f"the clipboard offers {s.clipboard_files()}", flush=True)
            self.assertEqual(left, [earlier.name])
            self.assertEqual(earlier.read_bytes(), picture)
            self.assertEqual(s.clipboard_files(), [str(earlier)])


if __name__ == "__main__":
    unittest.main()
