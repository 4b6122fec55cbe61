"""The log folder cannot be written, end to end: the real program in a mount namespace of its own,
where logs/ is a read-only bind mount (root ignores file modes, a read-only mount it does not)."""

import os
import re
import shutil
import tempfile
import unittest
from pathlib import Path

from corvanta_e2e import Session, binary_path

STAMPED_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S", re.M)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"),
                     "a read-only log folder takes a mount namespace (root, unshare)")
class UnwritableLogTest(unittest.TestCase):
    def setUp(self):
        self.temp = Path(tempfile.mkdtemp(prefix="corvanta-e2e-log-"))
        self.wrapper = self.temp / "corvanta"

    def write_wrapper(self, folders):
        """The program in a mount namespace of its own where each of `folders` (shell words) is
        made and then mounted read-only over itself."""
        self.wrapper.write_text(
            "#!/bin/sh\n"
            f"set -- {folders}\n"
            'mkdir -p "$@"\n'
            "exec unshare --mount --propagation private sh -c "
            "'for f in \"$@\"; do mount --bind -o ro \"$f\" \"$f\" || exit 1; done; exec \"$0\"' "
            f'{binary_path()} "$@"\n')
        self.wrapper.chmod(0o755)

    def tearDown(self):
        shutil.rmtree(self.temp, ignore_errors=True)

    def test_the_lines_go_to_standard_error(self):
        self.write_wrapper('"$XDG_DATA_HOME/jp.corvanta.widget/logs"')
        with Session(binary=str(self.wrapper)) as s:
            s.wait_for_window()
            s.wait_for_page()
            # The start-up fetch fails here (no source is reachable), and that is logged.
            s.wait_until(lambda: "予定を取得できません" in s.eval("return document.body.innerText"),
                         20, "the page does not show the offline message")
            s.wait_until(lambda: "予定の取得" in s.stderr(), 20,
                         "the failed fetch's log line did not reach standard error")
            lines = [line for line in s.stderr().splitlines() if "予定の取得" in line]
            self.assertTrue(all(STAMPED_LINE.match(line) for line in lines), lines)
            self.assertEqual(list((s.data_dir / "logs").iterdir()), [])

    def test_a_read_only_home_is_named_as_the_cause(self):
        """The update check cannot make its folder: the line names that folder and the system's
        reason, not the lock file that is then missing."""
        self.write_wrapper('"$XDG_CONFIG_HOME" "$XDG_DATA_HOME"')
        with Session(binary=str(self.wrapper)) as s:
            s.wait_until(lambda: "更新を確かめられません" in s.stderr(), 30,
                         f"the update check said nothing: {s.stderr()}")
            folder = s.root / "config" / "jp.corvanta.widget"
            self.assertIn(f" 更新を確かめられません: {folder}: Read-only file system\n", s.stderr())


if __name__ == "__main__":
    unittest.main()
