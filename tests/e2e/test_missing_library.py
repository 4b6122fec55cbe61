"""A system library the widget opens on first use is missing, end to end: the real program under
Xvfb in a mount namespace of its own, where an empty file hides libcurl; then the file comes back."""

import ctypes.util
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from corvanta_e2e import HangingServer, Session, binary_path

PICTURE_CALL = """
try {
  await corvanta.invoke('gear_image', {url: %r});
  return 'answered';
} catch (e) {
  return String(e);
}
"""


def libcurl_path():
    for folder in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"):
        path = Path(folder) / "libcurl.so.4"
        if path.exists():
            return path.resolve()
    return None


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare") and shutil.which("nsenter"),
                     "hiding a system library takes a mount namespace (root, unshare, nsenter)")
class MissingLibraryTest(unittest.TestCase):
    def setUp(self):
        self.temp = Path(tempfile.mkdtemp(prefix="corvanta-e2e-missing-"))
        self.library = libcurl_path()
        if self.library is None:
            self.skipTest("libcurl.so.4 not found")
        (self.temp / "empty").write_bytes(b"")
        # The program starts in a private mount namespace in which libcurl's file is empty.
        self.wrapper = self.temp / "corvanta"
        self.wrapper.write_text(
            "#!/bin/sh\n"
            f"exec unshare --mount --propagation private sh -c "
            f"'mount --bind {self.temp / 'empty'} {self.library} && exec {binary_path()}'\n")
        self.wrapper.chmod(0o755)

    def tearDown(self):
        shutil.rmtree(self.temp, ignore_errors=True)

    def test_only_what_needs_the_library_fails_and_it_works_once_it_is_back(self):
        with HangingServer() as host, Session(binary=str(self.wrapper),
                                              env={"CORVANTA_TEST_IMAGE_PREFIXES": host.prefix,
                                                   "TMPDIR": str(self.temp)}) as s:
            s.wait_for_window()
            s.wait_for_page()
            # The schedule cannot be fetched: the page says so and the log names the library.
            s.wait_until(lambda: "予定を取得できません" in s.eval("return document.body.innerText"),
                         20, "the page does not show the offline message")
            s.wait_until(lambda: "libcurl.so.4 を読み込めません" in s.log_text(), 20,
                         "the log does not name the library")
            # A picture fails with the same text, without reaching its host.
            answer = s.eval(PICTURE_CALL % host.picture_url(1))
            self.assertIn("libcurl.so.4 を読み込めません", answer)
            self.assertEqual(host.connections, 0)
            # The menu still answers: only what needs libcurl failed.
            self.assertEqual(s.eval("return await corvanta.invoke('context_menu', {})"), None)

            [program] = s.processes_named("corvanta")
            subprocess.run(["nsenter", "--target", str(program), "--mount", "umount",
                            str(self.library)], check=True)
            # The next request opens the library and reaches the host (which never answers).
            s.eval("corvanta.invoke('gear_image', {url: %r}).catch(() => {}); return null"
                   % host.picture_url(2))
            s.wait_until(lambda: host.connections >= 1, 20,
                         "the request after the library came back did not reach the host")


if __name__ == "__main__":
    unittest.main()
