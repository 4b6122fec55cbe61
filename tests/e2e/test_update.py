"""The self-update end to end: the real program reads a signed manifest from a local HTTPS project
page, downloads and verifies the new executable, swaps it in, relaunches, and the new version
confirms itself; a forged manifest is refused and logged; a version that never confirms itself
is rolled back at its third start.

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

from corvanta_e2e import Session, _stop_group, binary_path

ROOT = Path(__file__).resolve().parents[2]
SIGN_MANIFEST = ROOT / "tools" / "sign-manifest"
NEW_VERSION = "0.3.1"
EXE_PATH = f"download/corvanta-{NEW_VERSION}.exe"


def run(*args):
    subprocess.run(args, check=True, capture_output=True)


class ProjectPage:
    """An HTTPS server on 127.0.0.1 serving a folder, with a certificate made for it; it records
    the path and User-Agent of every request."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.cert = self.folder.parent / "cert.pem"
        key = self.folder.parent / "cert-key.pem"
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
            "-keyout", str(key), "-out", str(self.cert))
        requests = self.requests = []
        folder_path = self.folder

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append((self.path, self.headers.get("User-Agent")))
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


if __name__ == "__main__":
    unittest.main()
