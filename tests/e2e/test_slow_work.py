"""Quick commands while slow ones hang, end to end: the real program under Xvfb, its picture host a
local server that takes every request and never answers."""

import json
import shutil
import tempfile
import unittest
from pathlib import Path

from corvanta_e2e import START_PICTURE_CALLS, HangingServer, Session

# More downloads at once than any fixed pool of command threads should be sized for.
DOWNLOADS = 30


class SlowWorkTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="corvanta-e2e-tmp-")

    def tearDown(self):
        shutil.rmtree(self.temp, ignore_errors=True)

    def test_menu_and_copy_answer_while_every_download_hangs(self):
        with HangingServer() as host, Session(env={"CORVANTA_TEST_IMAGE_PREFIXES": host.prefix,
                                                   "TMPDIR": self.temp}) as s:
            s.wait_for_window()
            s.wait_for_page()
            s.eval(START_PICTURE_CALLS % json.dumps([host.picture_url(i) for i in range(DOWNLOADS)]))
            # Every download has reached the host, which holds it: all of them are blocked from
            # here until the download time-out ends them.
            s.wait_until(lambda: host.connections >= DOWNLOADS, 60,
                         "the downloads did not all start")
            self.assertEqual(s.eval("return await corvanta.invoke('context_menu', {})"), None)
            self.assertEqual(s.eval("return await corvanta.invoke('copy_image', {name: 'x'})"), None)
            # Both answered while every download was still hanging: none of them had ended, so
            # neither command waited for a download's thread.
            self.assertEqual(s.eval("return window.__pictures.settled"), 0)
            self.assertEqual(host.connections, DOWNLOADS)

    def test_downloads_start_no_process(self):
        # Every download runs in the widget's own threads: while three hang, the program has the
        # same child processes (the web view's) as before they started.
        with HangingServer() as host, Session(env={"CORVANTA_TEST_IMAGE_PREFIXES": host.prefix,
                                                   "TMPDIR": self.temp}) as s:
            s.wait_for_window()
            s.wait_for_page()
            [program] = s.processes_named("corvanta")
            before = children_of(program)
            self.assertTrue(before, "the web view's processes were not found")
            s.eval(START_PICTURE_CALLS % json.dumps([host.picture_url(i) for i in range(3)]))
            s.wait_until(lambda: host.connections >= 3, 60, "the downloads did not all start")
            self.assertEqual(children_of(program), before)


def children_of(pid):
    """{pid: name} of the processes whose parent is `pid`."""
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                found[int(entry.name)] = (entry / "comm").read_text().strip()
        except (OSError, IndexError, ValueError):
            continue
    return found


if __name__ == "__main__":
    unittest.main()
