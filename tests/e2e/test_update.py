"""The self-update end to end: the real program reads a signed manifest from a local HTTPS project
page, downloads and verifies the new executable, swaps it in, relaunches, and the new version
confirms itself; a forged manifest is refused and logged; a version that never confirms itself
is rolled back at its third start; a signed file that is no program here is refused and one that
cannot start is put back at once; two programs started on the same files swap once; and a kill at
each step of a swap or a roll-back (test seam CORVANTA_TEST_UPDATE_KILL_AT) leaves a program that
starts.

The program runs from a copy in a temporary folder, since the update renames its file. The "new
version" is a small script that starts that copy under the version 0.3.1 (test seams
CORVANTA_TEST_UPDATE_VERSION and CORVANTA_TEST_UPDATE_EXE), so one binary plays both versions. The
manifests are signed by tools/sign-manifest with a key made for the test."""

import hashlib
import http.server
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from corvanta_e2e import MAIN_TITLE, Session, _stop_group, binary_path

ROOT = Path(__file__).resolve().parents[2]
SIGN_MANIFEST = ROOT / "tools" / "sign-manifest"
NEW_VERSION = "0.3.1"
EXE_PATH = f"download/corvanta-{NEW_VERSION}.exe"


def run(*args):
    subprocess.run(args, check=True, capture_output=True)


class ProjectPage:
    """An HTTPS server on 127.0.0.1 serving a folder, with a certificate made for it; it records
    the path and User-Agent of every request."""

    def __init__(self, folder, delays=None):
        """`delays`: {path: seconds} to wait before answering that path."""
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.cert = self.folder.parent / "cert.pem"
        key = self.folder.parent / "cert-key.pem"
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
            "-keyout", str(key), "-out", str(self.cert))
        requests = self.requests = []
        folder_path = self.folder
        delays = delays or {}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append((self.path, self.headers.get("User-Agent")))
                time.sleep(delays.get(self.path, 0))
                file = folder_path / self.path.lstrip("/")
                if not file.is_file():
                    self.send_error(404)
                    return
                body = file.read_bytes()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    @property
    def url(self):
        return f"https://127.0.0.1:{self.server.server_address[1]}/"

    def paths(self):
        return [path for path, _ in self.requests]


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="corvanta-update-e2e-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.program_dir = self.tmp / "program"
        self.program_dir.mkdir()
        self.exe = self.program_dir / "corvanta"
        shutil.copy2(binary_path(), self.exe)
        self.original = self.exe.read_bytes()
        # The file that the new version's script starts: the same program, elsewhere.
        self.stash = self.tmp / "stash" / "corvanta"
        self.stash.parent.mkdir()
        shutil.copy2(binary_path(), self.stash)
        self.key = self.tmp / "update-key.pem"
        run("openssl", "genpkey", "-algorithm", "ed25519", "-out", str(self.key))
        self.config_home = self.tmp / "config"
        self.data_home = self.tmp / "data"
        self.state_file = self.config_home / "jp.corvanta.widget" / "update.json"
        self.log_file = self.data_home / "jp.corvanta.widget" / "logs" / "corvanta.log"

    # --- pieces

    def public_key(self, key=None):
        out = subprocess.run([str(SIGN_MANIFEST), "--key", str(key or self.key), "--public-key"],
                             check=True, capture_output=True, text=True)
        return out.stdout.strip()

    def new_version_script(self, marker):
        """The new version: it notes its argument count and starts the program as 0.3.1, which
        takes the script's path for its own."""
        return (
            "#!/bin/sh\n"
            f"echo \"$#\" >> '{marker}'\n"
            f"CORVANTA_TEST_UPDATE_VERSION={NEW_VERSION} CORVANTA_TEST_UPDATE_EXE=\"$0\" "
            f"exec dbus-run-session -- '{self.stash}'\n").encode()

    def publish(self, page, program, key=None):
        """Puts `program` on the project page with a manifest signed by `key`."""
        exe_file = page.folder / EXE_PATH
        exe_file.parent.mkdir(parents=True, exist_ok=True)
        exe_file.write_bytes(program)
        manifest = subprocess.run(
            [str(SIGN_MANIFEST), "--key", str(key or self.key), "--version", NEW_VERSION,
             "--path", EXE_PATH, str(exe_file)], check=True, capture_output=True).stdout
        (page.folder / "latest.json").write_bytes(manifest)

    def session(self, page, confirm_ms, **env):
        env.update(
            XDG_CONFIG_HOME=str(self.config_home),
            XDG_DATA_HOME=str(self.data_home),
            CORVANTA_TEST_UPDATE_URL=page.url,
            CORVANTA_TEST_UPDATE_PUBLIC_KEY=self.public_key(),
            CORVANTA_TEST_UPDATE_CONFIRM_MS=str(confirm_ms),
            CORVANTA_TEST_CA_FILE=str(page.cert),
        )
        return Session(binary=str(self.exe), env=env)

    def state(self):
        try:
            return json.loads(self.state_file.read_text())
        except (OSError, ValueError):
            return None

    def write_state(self, **fields):
        state = {"last_check": None, "pending": None, "attempts": 0, "skip": None}
        state.update(fields)
        self.state_file.parent.mkdir(parents=True, exist_ok=True)
        self.state_file.write_text(json.dumps(state, indent=2))

    def log(self):
        text = self.log_file.read_text(encoding="utf-8") if self.log_file.exists() else ""
        return [line[20:] for line in text.splitlines()]  # without the time stamps

    def wait_for(self, condition, what, timeout=60):
        return Session.wait_until(condition, timeout, what)

    def sibling(self, tag):
        return self.program_dir / f"corvanta.{tag}.exe"

    def files(self, versions):
        """What lies under the program's name and its three siblings: a version's name from
        `versions` ({bytes: name}), "-" for no file."""
        names = {"exe": self.exe, "old": self.sibling("old"), "new": self.sibling("new"),
                 "bad": self.sibling("bad")}
        return {tag: versions.get(path.read_bytes(), "other") if path.exists() else "-"
                for tag, path in names.items()}

    def kill_then_start_again(self, step, page, versions, marker):
        """Starts the program with the kill seam at `step`, waits for the kill, notes the files
        and update.json, then starts it again without the seam, with no manifest to find, until
        the program that stays has made its check. Returns (files after the kill, update.json
        after the kill, the versions that the second start ran, in order)."""
        with self.session(page, confirm_ms=600000, CORVANTA_TEST_UPDATE_KILL_AT=step) as s:
            s.wait_exit(timeout=90)
            self.assertNotIn("更新を確かめられません", "\n".join(self.log()))
            after_kill = self.files(versions)
            state = self.state()
            self.assertIsNotNone(state, f"update.json unreadable after a kill at {step}")
            self.assertIn(after_kill["exe"], ("0.3.0", NEW_VERSION))

            (page.folder / "latest.json").unlink(missing_ok=True)
            lines_before = len(self.log())
            new_starts_before = marker.read_text().count("\n") if marker.exists() else 0
            del s.extra_env["CORVANTA_TEST_UPDATE_KILL_AT"]
            s.launch()
            self.wait_for(lambda: any("更新を確かめられません" in line
                                      for line in self.log()[lines_before:]),
                          "no program made its check after the second start", timeout=90)
            # After a roll-back the process that Session started has relaunched and ended.
            self.wait_for(lambda: s.windows_named(MAIN_TITLE), "no window after the second start")
            new_lines = self.log()[lines_before:]
            new_starts = (marker.read_text().count("\n") if marker.exists() else 0) \
                - new_starts_before
            started = [NEW_VERSION] * new_starts
            if after_kill["exe"] == "0.3.0" or any("前の版に戻します" in l for l in new_lines):
                started.append("0.3.0")
            print(f"\nkill at {step}: files {after_kill}, update.json {state}; second start ran "
                  f"{' then '.join(started)}; files then {self.files(versions)}, update.json "
                  f"{self.state()}", flush=True)
            self.assertIsNotNone(self.state())
            return after_kill, state, started

    def kill_during_swap(self, step):
        marker = self.tmp / "new-version-started"
        new_program = self.new_version_script(marker)
        versions = {self.original: "0.3.0", new_program: NEW_VERSION}
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, new_program)
            return self.kill_then_start_again(step, page, versions, marker)

    def kill_during_roll_back(self, step):
        """0.3.1 is installed and pending at its third start; the previous program waits as the
        old file."""
        marker = self.tmp / "new-version-started"
        new_program = self.new_version_script(marker)
        shutil.copy2(self.exe, self.sibling("old"))
        self.exe.write_bytes(new_program)
        os.chmod(self.exe, 0o755)
        self.write_state(pending=NEW_VERSION, attempts=2)
        versions = {self.original: "0.3.0", new_program: NEW_VERSION}
        with ProjectPage(self.tmp / "page") as page:
            return self.kill_then_start_again(step, page, versions, marker)

    # --- the three roads

    def test_a_signed_newer_version_is_installed_relaunched_and_confirmed(self):
        marker = self.tmp / "new-version-started"
        new_program = self.new_version_script(marker)
        with ProjectPage(self.tmp / "page") as page, self.session(page, confirm_ms=4000) as s:
            self.publish(page, new_program)
            # The forced check at start finds 0.3.1, installs it and ends this process with 0.
            self.assertEqual(s.wait_exit(timeout=60), 0)
            self.assertIn(f"v{NEW_VERSION} を取得しました。再起動します", self.log())
            self.assertEqual(self.exe.read_bytes(), new_program)
            self.assertTrue(os.access(self.exe, os.X_OK))
            self.assertEqual(hashlib.sha256(self.sibling("old").read_bytes()).digest(),
                             hashlib.sha256(self.original).digest())
            self.assertFalse(self.sibling("new").exists())

            # The new version was started without arguments, counts its start and, after the
            # confirmation delay, confirms itself and removes the previous program.
            self.wait_for(lambda: marker.exists() and marker.read_text() == "0\n", "no relaunch")
            self.wait_for(lambda: (self.state() or {}).get("attempts") == 1,
                          "the new version did not count its start", timeout=30)
            self.assertEqual(self.state()["pending"], NEW_VERSION)
            self.wait_for(lambda: f"v{NEW_VERSION} に更新しました" in self.log(),
                          "the new version did not confirm itself", timeout=60)
            self.assertEqual(self.state()["pending"], None)
            self.assertEqual(self.state()["attempts"], 0)
            self.assertFalse(self.sibling("old").exists())

            # Manifest and program were fetched once by the old version; the new one's forced
            # check found nothing newer than itself.
            self.wait_for(lambda: page.paths().count("/latest.json") == 2, "no second check")
            self.assertEqual(page.paths().count("/" + EXE_PATH), 1)
            for _, agent in page.requests:
                self.assertEqual(agent, "Corvanta/0.3.0 (+https://corvanta.github.io/)")
            self.assertNotIn("更新を確かめられません", "\n".join(self.log()))

    def test_a_manifest_signed_by_another_key_is_refused_and_logged(self):
        other_key = self.tmp / "other-key.pem"
        run("openssl", "genpkey", "-algorithm", "ed25519", "-out", str(other_key))
        with ProjectPage(self.tmp / "page") as page, self.session(page, confirm_ms=4000) as s:
            self.publish(page, self.new_version_script(self.tmp / "never"), key=other_key)
            s.wait_for_window()
            self.wait_for(lambda: "更新を確かめられません: 署名が一致しません" in self.log(),
                          "the forged manifest was not refused")
            self.assertEqual(page.paths(), ["/latest.json"], "nothing but the manifest fetched")
            self.assertEqual(self.exe.read_bytes(), self.original)
            self.assertFalse(self.sibling("new").exists())
            self.assertFalse(self.sibling("old").exists())
            state = self.state()
            self.assertIsNotNone(state["last_check"])
            self.assertIsNone(state["pending"])

            # The page's check answers null and, the manifest having been read moments ago,
            # starts no check.
            s.wait_for_page()
            self.assertIsNone(s.eval("return await corvanta.invoke('check_update', {})"))
            time.sleep(1)
            self.assertEqual(page.paths(), ["/latest.json"])
            s.check_running()

    def test_a_version_that_never_confirms_is_rolled_back_at_its_third_start(self):
        # The installed 0.3.1 replaced the program, which waits as the old file; its stand-in
        # notes that it was started.
        old_started = self.tmp / "previous-version-started"
        self.exe.write_bytes(self.new_version_script(self.tmp / "new-version-started"))
        self.sibling("old").write_text(f"#!/bin/sh\necho \"$#\" >> '{old_started}'\n")
        os.chmod(self.sibling("old"), 0o755)
        os.chmod(self.exe, 0o755)
        self.write_state(pending=NEW_VERSION, attempts=0)

        with ProjectPage(self.tmp / "page") as page, self.session(page, confirm_ms=600000) as s:
            self.publish(page, b"never fetched")  # offers 0.3.1: nothing newer for 0.3.1
            # Two starts that end before the confirmation: each is counted.
            for attempts in (1, 2):
                self.wait_for(lambda: (self.state() or {}).get("attempts") == attempts,
                              f"start {attempts} was not counted")
                _stop_group(s.program)
                s.launch()
            checks_before = page.paths().count("/latest.json")

            # The third start rolls back: the previous program is back under the name and is
            # started, this process ends with 0 and checks nothing.
            self.assertEqual(s.wait_exit(timeout=60), 0)
            self.assertEqual(self.log().count(f"v{NEW_VERSION} が起動できていないため、前の版に戻します"), 1)
            self.assertEqual(self.exe.read_text(), f"#!/bin/sh\necho \"$#\" >> '{old_started}'\n")
            self.assertTrue(self.sibling("bad").read_bytes().startswith(b"#!/bin/sh"))
            self.assertFalse(self.sibling("old").exists())
            self.assertEqual(self.state()["skip"], NEW_VERSION)
            self.assertIsNone(self.state()["pending"])
            self.assertEqual(self.state()["attempts"], 0)
            self.wait_for(lambda: old_started.exists() and old_started.read_text() == "0\n",
                          "the previous version was not started")
            time.sleep(1)
            self.assertEqual(page.paths().count("/latest.json"), checks_before)
            self.assertNotIn("/" + EXE_PATH, page.paths())

    # --- a kill at each step of a swap: the program's name always holds one of the versions

    def test_kill_after_the_new_file_is_written(self):
        files, state, started = self.kill_during_swap("swap.new-written")
        self.assertEqual(files, {"exe": "0.3.0", "old": "-", "new": NEW_VERSION, "bad": "-"})
        self.assertEqual(started, ["0.3.0"])

    def test_kill_after_the_old_file_is_removed(self):
        files, state, started = self.kill_during_swap("swap.old-removed")
        self.assertEqual(files, {"exe": "0.3.0", "old": "-", "new": NEW_VERSION, "bad": "-"})
        self.assertEqual(started, ["0.3.0"])

    def test_kill_after_the_running_program_is_kept(self):
        files, state, started = self.kill_during_swap("swap.old-kept")
        self.assertEqual(files, {"exe": "0.3.0", "old": "0.3.0", "new": NEW_VERSION, "bad": "-"})
        self.assertEqual(started, ["0.3.0"])

    def test_kill_after_the_new_version_is_recorded(self):
        files, state, started = self.kill_during_swap("install.state-saved")
        self.assertEqual(files, {"exe": "0.3.0", "old": "0.3.0", "new": NEW_VERSION, "bad": "-"})
        self.assertEqual((state["pending"], state["attempts"]), (NEW_VERSION, 0))
        self.assertEqual(started, ["0.3.0"])
        # A pending version that is not the running one is left alone, the kept copy included.
        self.assertEqual(self.files({self.original: "0.3.0"})["old"], "0.3.0")

    def test_kill_after_the_new_file_takes_the_name(self):
        files, state, started = self.kill_during_swap("swap.renamed")
        self.assertEqual(files, {"exe": NEW_VERSION, "old": "0.3.0", "new": "-", "bad": "-"})
        self.assertEqual((state["pending"], state["attempts"]), (NEW_VERSION, 0))
        self.assertEqual(started, [NEW_VERSION])
        # Counted, so it is rolled back should it never confirm itself; the previous one is kept.
        self.wait_for(lambda: (self.state() or {}).get("attempts") == 1, "the start was not counted")
        self.assertEqual(self.files({self.original: "0.3.0"})["old"], "0.3.0")

    def test_kill_after_the_folder_is_flushed(self):
        files, state, started = self.kill_during_swap("swap.flushed")
        self.assertEqual(files, {"exe": NEW_VERSION, "old": "0.3.0", "new": "-", "bad": "-"})
        self.assertEqual(state["pending"], NEW_VERSION)
        self.assertEqual(started, [NEW_VERSION])
        self.wait_for(lambda: (self.state() or {}).get("attempts") == 1, "the start was not counted")

    # --- a kill at each step of a roll-back

    def test_kill_in_the_roll_back_after_the_bad_file_is_removed(self):
        files, state, started = self.kill_during_roll_back("rollback.bad-removed")
        self.assertEqual(files, {"exe": NEW_VERSION, "old": "0.3.0", "new": "-", "bad": "-"})
        self.assertEqual((state["pending"], state["attempts"]), (NEW_VERSION, 2))
        self.assertEqual(started, [NEW_VERSION, "0.3.0"])  # rolled back again, then relaunched

    def test_kill_in_the_roll_back_after_the_failed_version_is_kept(self):
        files, state, started = self.kill_during_roll_back("rollback.bad-kept")
        self.assertEqual(files, {"exe": NEW_VERSION, "old": "0.3.0", "new": "-", "bad": NEW_VERSION})
        self.assertEqual(started, [NEW_VERSION, "0.3.0"])

    def test_kill_in_the_roll_back_after_the_previous_version_takes_the_name(self):
        files, state, started = self.kill_during_roll_back("rollback.renamed")
        self.assertEqual(files, {"exe": "0.3.0", "old": "-", "new": "-", "bad": NEW_VERSION})
        self.assertEqual(started, ["0.3.0"])

    def test_kill_in_the_roll_back_after_the_folder_is_flushed(self):
        files, state, started = self.kill_during_roll_back("rollback.flushed")
        self.assertEqual(files, {"exe": "0.3.0", "old": "-", "new": "-", "bad": NEW_VERSION})
        self.assertEqual(started, ["0.3.0"])

    def test_kill_in_the_roll_back_after_the_skip_is_recorded(self):
        files, state, started = self.kill_during_roll_back("rollback.state-saved")
        self.assertEqual(files, {"exe": "0.3.0", "old": "-", "new": "-", "bad": NEW_VERSION})
        self.assertEqual((state["pending"], state["skip"]), (None, NEW_VERSION))
        self.assertEqual(started, ["0.3.0"])

    # --- two programs, one update; a signed file that cannot start

    def test_two_programs_started_together_swap_once_and_keep_the_original(self):
        marker = self.tmp / "new-version-started"
        new_program = self.new_version_script(marker)
        # The download takes a while, so both programs are up while it runs.
        with ProjectPage(self.tmp / "page", delays={"/" + EXE_PATH: 3}) as page:
            self.publish(page, new_program)
            with self.session(page, confirm_ms=600000) as first, \
                    self.session(page, confirm_ms=600000) as second:
                self.wait_for(lambda: marker.exists(), "the new version was not started", 90)
                self.wait_for(lambda: (self.state() or {}).get("attempts") == 1,
                              "the new version did not count its start")
                time.sleep(3)
                log = self.log()
                self.assertEqual(log.count(f"v{NEW_VERSION} を取得しました。再起動します"), 1, log)
                self.assertNotIn("更新を確かめられません", "\n".join(log))
                self.assertEqual(page.paths().count("/" + EXE_PATH), 1)
                self.assertEqual(self.exe.read_bytes(), new_program)
                self.assertEqual(self.sibling("old").read_bytes(), self.original)
                self.assertFalse(self.sibling("new").exists())
                self.assertEqual(self.state()["pending"], NEW_VERSION)
                exited = [s.program.poll() for s in (first, second)]
                self.assertEqual(sorted(code is None for code in exited), [False, True], exited)

    def start_again_runs_the_previous_version(self, s, page):
        """The next start runs the previous version, which clears any bad file and leaves the
        skipped version alone."""
        _stop_group(s.program)
        lines = len(self.log())
        s.launch()
        s.wait_for_window()
        self.wait_for(lambda: page.paths().count("/latest.json") == 2, "no second check")
        self.wait_for(lambda: not self.sibling("bad").exists(), "the bad file stayed")
        time.sleep(1)
        self.assertEqual(page.paths().count("/" + EXE_PATH), 1)
        self.assertEqual(self.exe.read_bytes(), self.original)
        self.assertEqual([l for l in self.log()[lines:] if not l.startswith("予定の取得")], [])
        s.check_running()

    def test_a_signed_program_that_cannot_start_is_put_back_at_once(self):
        # It passes for a program until it is started: its interpreter is missing.
        unstartable = b"#!/nonexistent/interpreter\n"
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, unstartable)
            with self.session(page, confirm_ms=600000) as s:
                self.wait_for(lambda: f"v{NEW_VERSION} を起動できないため、前の版に戻しました"
                              in self.log(), "the previous version was not put back")
                self.assertEqual(self.log()[-3:], [
                    f"v{NEW_VERSION} を取得しました。再起動します",
                    "新しい版を起動できません: No such file or directory",
                    f"v{NEW_VERSION} を起動できないため、前の版に戻しました"])
                s.check_running()
                self.assertEqual(self.exe.read_bytes(), self.original)
                self.assertEqual(self.sibling("bad").read_bytes(), unstartable)
                self.assertFalse(self.sibling("old").exists())
                self.assertEqual((self.state()["pending"], self.state()["skip"]),
                                 (None, NEW_VERSION))
                self.start_again_runs_the_previous_version(s, page)

    def test_a_signed_file_that_is_no_program_here_never_takes_the_place(self):
        windows_build = b"MZ\x90\x00\x03 a program for another system"
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, windows_build)
            with self.session(page, confirm_ms=600000) as s:
                refused = (f"更新を確かめられません: v{NEW_VERSION} はこのシステムで起動できる形式"
                           "ではありません")
                self.wait_for(lambda: refused in self.log(), "the file was not refused")
                s.check_running()
                self.assertEqual(self.exe.read_bytes(), self.original)
                for tag in ("new", "old", "bad"):
                    self.assertFalse(self.sibling(tag).exists(), tag)
                self.assertEqual(self.state()["skip"], NEW_VERSION)
                self.start_again_runs_the_previous_version(s, page)

if __name__ == "__main__":
    unittest.main()
