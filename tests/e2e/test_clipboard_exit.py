"""The copied picture when the program ends: handed to the clipboard manager where one runs (here
a manager of the tests' own, clipboard_keeper.cpp), gone with the program where none runs."""

import os
import subprocess
import time
import unittest
import urllib.parse

from corvanta_e2e import _stop_group
from test_capture import (READ_CARDS, STAGES, TARGETS, ExportFolderCases, jpeg_size, png_size,
                          stamp, start_of)
from test_window import CONTEXT_WITHOUT_TRAY


class ClipboardAtExitTest(ExportFolderCases, unittest.TestCase):
    def xclip(self, s, target):
        return subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"],
                              env=s.x_env(), capture_output=True, timeout=20)

    def copy_then_quit(self, with_manager):
        """Copies the second card, quits from the context menu; returns what the clipboard offers
        after the program has ended ({target: bytes}, empty when nothing) and the JPEG's path."""
        keeper = None
        with self.session() as s:
            try:
                if with_manager:
                    keeper = subprocess.Popen([os.environ["CORVANTA_CLIPBOARD_KEEPER"]],
                                              env=s.x_env(), stdout=subprocess.PIPE, text=True,
                                              start_new_session=True)
                    self.assertEqual(keeper.stdout.readline().strip(), "ready")
                main = s.wait_for_window()
                s.wait_for_page()
                page = s.wait_until(lambda: s.eval(READ_CARDS), 20, "the cards were not drawn")
                card = page["cards"][1]
                s.click(main, 1, int((card["x"] + card["width"] / 2) / page["dpr"]),
                        int((card["y"] + card["height"] / 2) / page["dpr"]))
                path = self.export / f"Corvanta_{stamp(start_of(1))}_{STAGES[1]}.jpg"
                uri = "file://" + urllib.parse.quote(str(path)) + "\r\n"
                s.wait_until(lambda: self.xclip(s, "text/uri-list").stdout.decode() == uri, 20,
                             f"nothing copied: {s.log_text()}")

                s.click(main, 3, 100, 40)
                s.wait_until(s.popup_menus, 10, "no menu opened")
                for key in ["Down"] * (CONTEXT_WITHOUT_TRAY.index("終了") + 1) + ["Return"]:
                    s.x("xdotool", "key", key)
                    time.sleep(0.1)
                self.assertEqual(s.wait_exit(20), 0)
                if with_manager:
                    saved = keeper.stdout.readline().split()
                    self.assertEqual(saved[0], "saved")
                    for target in TARGETS:
                        self.assertIn(target, saved[1:])
                offered = {}
                if self.xclip(s, "TARGETS").returncode == 0:
                    offered = {t: self.xclip(s, t).stdout for t in TARGETS}
                return offered, path
            finally:
                _stop_group(keeper)
                if keeper:
                    keeper.stdout.close()

    def test_the_copy_outlives_the_program_only_with_a_clipboard_manager(self):
        offered, path = self.copy_then_quit(with_manager=True)
        self.assertEqual(offered["text/uri-list"].decode(),
                         "file://" + urllib.parse.quote(str(path)) + "\r\n")
        self.assertEqual(png_size(offered["image/png"]), jpeg_size(path.read_bytes()))
        self.assertEqual(offered["image/bmp"][:2], b"BM")

        offered, path = self.copy_then_quit(with_manager=False)
        self.assertEqual(offered, {})
        self.assertTrue(path.exists(), "the JPEG stays in the export folder")


if __name__ == "__main__":
    unittest.main()
