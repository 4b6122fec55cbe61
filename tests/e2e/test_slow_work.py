"""Quick commands while slow ones hang, end to end: the real program under Xvfb, its picture host a
local server that takes every request and never answers."""

import http.server
import json
import shutil
import tempfile
import threading
import time
import unittest
from pathlib import Path

from corvanta_e2e import START_PICTURE_CALLS, HangingServer, LocalServer, Session

# More downloads at once than any fixed pool of command threads should be sized for.
DOWNLOADS = 30
# How long each schedule source takes to fail in the slow-fetch case: several page ticks.
SLOW_SOURCE_SECONDS = 5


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

    def test_a_slow_timed_fetch_asks_for_one_update_check(self):
        # The schedule sources answer an error after some seconds each; the project page has no
        # manifest, so every check fails before it can record its time.
        release = threading.Event()
        manifest_requests = []

        class Schedule(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                release.wait(SLOW_SOURCE_SECONDS)
                self.send_error(500)

            def log_message(self, *args):
                pass

        class ProjectPage(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                manifest_requests.append(self.path)
                self.send_error(404)

            def log_message(self, *args):
                pass

        with LocalServer(Schedule) as schedule, LocalServer(ProjectPage) as page:
            env = {"CORVANTA_TEST_SPLA3_URL": schedule.prefix + "spla3",
                   "CORVANTA_TEST_INK_URL": schedule.prefix + "ink",
                   "CORVANTA_TEST_UPDATE_URL": page.prefix, "TMPDIR": self.temp}
            try:
                with Session(env=env) as s:
                    s.wait_for_window()
                    s.wait_for_page()
                    # The fetch at start has ended, and the check at start with it.
                    s.wait_until(lambda: s.eval("return nextAt !== Infinity && !busy"), 120,
                                 "the fetch at start did not end")
                    s.wait_until(lambda: s.log_text().count("更新を確かめられません") == 1, 30,
                                 "the check at start did not end")
                    self.assertEqual(manifest_requests, ["/latest.json"])

                    # The next fixed time comes now.
                    started = time.monotonic()
                    s.eval("nextAt = Date.now(); return null")
                    s.wait_until(lambda: s.eval("return busy"), 10, "the timed fetch did not start")
                    s.wait_until(lambda: not s.eval("return busy"), 120,
                                 "the timed fetch did not end")
                    took = time.monotonic() - started
                    time.sleep(3)
                    lines = s.log_text().count("更新を確かめられません")
                    print(f"\na timed fetch of {took:.1f} s: {len(manifest_requests) - 1} "
                          f"manifest requests, {lines - 1} check log lines", flush=True)
                    self.assertGreater(took, SLOW_SOURCE_SECONDS)
                    self.assertEqual(manifest_requests, ["/latest.json"] * 2)
                    self.assertEqual(lines, 2)
            finally:
                release.set()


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
