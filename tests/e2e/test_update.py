"""The self-update end to end: the real program reads a signed manifest from a local HTTPS project
page, downloads and verifies the new executable, swaps it in, relaunches, and the new version
confirms itself; a forged manifest is refused and logged; a version that never confirms itself
is rolled back at its third start; a signed file that is no program here is refused, and one that
cannot start, dies at start or stays silent is put back at once and never installed again; a
start that the system refuses for lack of room is tried again at a later start; two programs
started on the same files, also from two homes, swap once; the program started through the
dynamic loader leaves the loader alone; a file the user puts in place during the download is
kept; a folder that cannot take the new file costs no download and leaves nothing behind; a
confirmation that cannot take the update lock (held by the start's own stalled download) is saved
once it can, and one whose program folder another user holds is saved at once; a version whose
window hangs is never confirmed and is rolled back, also while frozen widgets of it are left
running; another user's read lock on the program file holds off no roll-back; a late confirmation
keeps the way back of another home that swapped meanwhile; a roll-back that a read-only folder held
off comes at the next start; two starts at one instant refuse not the version that one of them
runs; and a kill at each
step of a swap or a roll-back (test seam CORVANTA_TEST_UPDATE_KILL_AT) leaves a program that
starts.

The program runs from a copy in a temporary folder, since the update renames its file. The "new
version" is a small script that starts that copy under the next patch version (test seams
CORVANTA_TEST_UPDATE_VERSION and CORVANTA_TEST_UPDATE_EXE), so one binary plays both versions. The
running version is the build's (CORVANTA_VERSION, from the project's version in CMake). The
manifests are signed by tools/sign-manifest with a key made for the test."""

import hashlib
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from corvanta_e2e import MAIN_TITLE, LocalServer, Session, _stop_group, binary_path, private_mounts

ROOT = Path(__file__).resolve().parents[2]
SIGN_MANIFEST = ROOT / "tools" / "sign-manifest"


def next_patch(version):
    major, minor, patch = version.split(".")
    return f"{major}.{minor}.{int(patch) + 1}"


def build_version():
    version = os.environ.get("CORVANTA_VERSION")
    if not version:
        raise RuntimeError("CORVANTA_VERSION (the project's version, which ctest passes) is not set")
    return version


RUNNING_VERSION = build_version()
NEW_VERSION = next_patch(RUNNING_VERSION)
EXE_PATH = f"download/corvanta-{NEW_VERSION}.exe"
# What the log says of a signed file that is no program for this machine.
NO_PROGRAM_HERE = f"更新を確かめられません: v{NEW_VERSION} はこのシステムで起動できる形式ではありません"


def run(*args):
    subprocess.run(args, check=True, capture_output=True)


def compile_program(folder, name, source, *link):
    """A small ELF program built from C `source`."""
    c_file = Path(folder) / f"{name}.c"
    c_file.write_text(source)
    out = Path(folder) / name
    run("cc", "-o", str(out), str(c_file), *link)
    return out


A, B = RUNNING_VERSION, NEW_VERSION
ROLLING_BACK = f"v{NEW_VERSION} が起動できていないため、前の版に戻します"

# A library that hangs the program's UI thread right after it has reported that it came up (the
# word on descriptor 3, written from that thread): a new version whose window freezes.
HANG_AFTER_REPORT = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

ssize_t write(int fd, const void *buffer, size_t size) {
    static ssize_t (*real_write)(int, const void *, size_t);
    if (!real_write) real_write = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    ssize_t written = real_write(fd, buffer, size);
    if (fd == 3 && size == 2 && memcmp(buffer, "up", 2) == 0 && syscall(SYS_gettid) == getpid())
        for (;;) pause();
    return written;
}
"""
# A library that freezes the program's UI thread a second after the program first replaced
# update.json from another thread (its start-up step's count), while the file FREEZE_WHILE is there:
# a widget whose window hangs soon after its start and is left running, since a frozen GTK loop
# ignores SIGTERM.
FREEZE_AFTER_COUNT = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static void freeze(int signal_number) {
    (void)signal_number;
    for (;;) pause();
}

static void *freeze_later(void *unused) {
    (void)unused;
    sleep(1);
    syscall(SYS_tgkill, getpid(), getpid(), SIGUSR2);
    return 0;
}

// Arms the freeze at the first replacement of update.json from a thread other than the UI thread.
static void after_rename(int renamed, const char *to) {
    static int armed;
    size_t length = strlen(to);
    if (renamed == 0 && !armed && length >= 11 && strcmp(to + length - 11, "update.json") == 0 &&
        syscall(SYS_gettid) != getpid() && access(FREEZE_WHILE, F_OK) == 0) {
        pthread_t thread;
        armed = 1;
        signal(SIGUSR2, freeze);
        if (pthread_create(&thread, 0, freeze_later, 0) == 0) pthread_detach(thread);
    }
}

int rename(const char *from, const char *to) {
    static int (*real)(const char *, const char *);
    if (!real) real = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    int renamed = real(from, to);
    after_rename(renamed, to);
    return renamed;
}

int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    static int (*real)(int, const char *, int, const char *);
    if (!real) real = (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
    int renamed = real(from_dir, from, to_dir, to);
    after_rename(renamed, to);
    return renamed;
}
"""
NO_FILES = {"exe": A, "old": "-", "new": "-", "bad": "-"}
# step: (what is cut off, the files after the kill, update.json's fields after the kill, the
# versions that the next start runs, the files once it has made its check, update.json's fields
# then or None). The roll-back's decision is recorded before any file moves, so from
# "rollback.decided" on the failed version stays refused; a start of it that finds it still
# pending rolls back at once.
KILL_POINTS = {
    "swap.new-written": ("swap", {"exe": A, "old": "-", "new": B, "bad": "-"}, {"pending": None},
                         [A], NO_FILES, None),
    "swap.old-removed": ("swap", {"exe": A, "old": "-", "new": B, "bad": "-"}, {"pending": None},
                         [A], NO_FILES, None),
    "swap.old-kept": ("swap", {"exe": A, "old": A, "new": B, "bad": "-"}, {"pending": None},
                      [A], NO_FILES, None),
    # A pending version that is not the running one is left alone, the kept copy included.
    "install.state-saved": ("swap", {"exe": A, "old": A, "new": B, "bad": "-"},
                            {"pending": B, "attempts": 0}, [A],
                            {"exe": A, "old": A, "new": "-", "bad": "-"}, None),
    # Counted, so it is rolled back should it never confirm itself; the previous one is kept.
    "swap.renamed": ("swap", {"exe": B, "old": A, "new": "-", "bad": "-"},
                     {"pending": B, "attempts": 0}, [B],
                     {"exe": B, "old": A, "new": "-", "bad": "-"}, {"pending": B, "attempts": 1}),
    "swap.flushed": ("swap", {"exe": B, "old": A, "new": "-", "bad": "-"},
                     {"pending": B, "attempts": 0}, [B],
                     {"exe": B, "old": A, "new": "-", "bad": "-"}, {"pending": B, "attempts": 1}),
    "rollback.decided": ("roll-back", {"exe": B, "old": A, "new": "-", "bad": "-"},
                         {"pending": B, "attempts": 3, "skip": B}, [B, A], NO_FILES,
                         {"pending": None, "skip": B, "refused": [B]}),
    "rollback.bad-removed": ("roll-back", {"exe": B, "old": A, "new": "-", "bad": "-"},
                             {"pending": B, "attempts": 3, "skip": B}, [B, A], NO_FILES,
                             {"pending": None, "skip": B, "refused": [B]}),
    "rollback.bad-kept": ("roll-back", {"exe": B, "old": A, "new": "-", "bad": B},
                          {"pending": B, "skip": B}, [B, A], NO_FILES,
                          {"pending": None, "skip": B, "refused": [B]}),
    # The files are back but the record still names the refused version: the next start clears
    # it and leaves the failed file for the start after.
    "rollback.renamed": ("roll-back", {"exe": A, "old": "-", "new": "-", "bad": B},
                         {"pending": B, "skip": B}, [A],
                         {"exe": A, "old": "-", "new": "-", "bad": B},
                         {"pending": None, "skip": B, "refused": [B]}),
    "rollback.flushed": ("roll-back", {"exe": A, "old": "-", "new": "-", "bad": B},
                         {"pending": B, "skip": B}, [A],
                         {"exe": A, "old": "-", "new": "-", "bad": B},
                         {"pending": None, "skip": B, "refused": [B]}),
    "rollback.state-saved": ("roll-back", {"exe": A, "old": "-", "new": "-", "bad": B},
                             {"pending": None, "skip": B}, [A], NO_FILES,
                             {"pending": None, "skip": B, "refused": [B]}),
}

# A new version that exits at start is put back by the process that handed over to it. step: (the
# files after a kill there, update.json's fields after it, the downloads of the version by the
# time the next start has made its check, the files then). The program's name holds the previous
# version from the put-back's first step on, so the next start always runs it; a kill before the
# refusal is recorded costs one more try of the version, which refuses it, and a start that finds
# nothing pending removes the failed copy.
AFTER_PUT_BACK = {"exe": A, "old": "-", "new": "-", "bad": B}
PUT_BACK_KILL_POINTS = {
    "putback.renamed": ({"exe": A, "old": "-", "new": "-", "bad": "-"},
                        {"pending": B, "handed_over": B, "refused": []}, 2, AFTER_PUT_BACK),
    "putback.flushed": ({"exe": A, "old": "-", "new": "-", "bad": "-"},
                        {"pending": B, "handed_over": B, "refused": []}, 2, AFTER_PUT_BACK),
    "putback.bad-kept": (AFTER_PUT_BACK, {"pending": B, "handed_over": B, "refused": []}, 2,
                         AFTER_PUT_BACK),
    "putback.recorded": (AFTER_PUT_BACK, {"pending": None, "skip": B, "refused": [B]}, 1,
                         NO_FILES),
}


class ProjectPage(LocalServer):
    """An HTTPS server on 127.0.0.1 serving a folder, with a certificate made for it; it records
    the path and User-Agent of every request, and how many bytes of each path it could send."""

    def __init__(self, folder, delays=None):
        """`delays`: {path: seconds, or an Event} to wait before answering that path (a download
        that stalls until the test sets the Event)."""
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.cert = self.folder.parent / "cert.pem"
        key = self.folder.parent / "cert-key.pem"
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
            "-keyout", str(key), "-out", str(self.cert))
        requests = self.requests = []
        sent = self.sent = {}
        folder_path = self.folder
        delays = delays or {}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append((self.path, self.headers.get("User-Agent")))
                delay = delays.get(self.path, 0)
                delay.wait() if isinstance(delay, threading.Event) else time.sleep(delay)
                file = folder_path / self.path.lstrip("/")
                if not file.is_file():
                    self.send_error(404)
                    return
                body = file.read_bytes()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                # In pieces, so that a client that stops reading shows where it stopped.
                for start in range(0, len(body), 65536):
                    try:
                        self.wfile.write(body[start:start + 65536])
                    except OSError:
                        return
                    sent[self.path] = sent.get(self.path, 0) + len(body[start:start + 65536])

            def log_message(self, *args):
                pass

        super().__init__(Handler, tls=(self.cert, key))

    @property
    def url(self):
        return self.prefix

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

    def new_version_script(self, marker, preload=None):
        """The new version: it notes its argument count, the signals it was started with ignored
        and its open descriptors, and starts the program as NEW_VERSION with its arguments (the
        came-up report and its descriptor 3 go along), which takes the script's path for its
        own; `preload`: a library the program is started with."""
        return (
            "#!/bin/sh\n"
            f"echo \"$#\" >> '{marker}'\n"
            f"grep SigIgn /proc/$$/status >> '{marker}.start'\n"
            f"ls /proc/$$/fd | tr '\\n' ' ' >> '{marker}.start'; echo >> '{marker}.start'\n"
            + (f"LD_PRELOAD='{preload}' " if preload else "")
            + f"CORVANTA_TEST_UPDATE_VERSION={NEW_VERSION} CORVANTA_TEST_UPDATE_EXE=\"$0\" "
            f"exec dbus-run-session -- '{self.stash}' \"$@\"\n").encode()

    def new_starts(self, marker):
        return marker.read_text().count("\n") if marker.exists() else 0

    def publish(self, page, program, key=None):
        """Puts `program` on the project page with a manifest signed by `key`."""
        exe_file = page.folder / EXE_PATH
        exe_file.parent.mkdir(parents=True, exist_ok=True)
        exe_file.write_bytes(program)
        manifest = subprocess.run(
            [str(SIGN_MANIFEST), "--key", str(key or self.key), "--version", NEW_VERSION,
             "--path", EXE_PATH, str(exe_file)], check=True, capture_output=True).stdout
        (page.folder / "latest.json").write_bytes(manifest)

    def session(self, page, confirm_ms, binary=None, **env):
        """The program (or `binary`) with its update settings; `env` adds to them or overrides."""
        settings = dict(
            XDG_CONFIG_HOME=str(self.config_home),
            XDG_DATA_HOME=str(self.data_home),
            CORVANTA_TEST_UPDATE_URL=page.url,
            CORVANTA_TEST_UPDATE_PUBLIC_KEY=self.public_key(),
            CORVANTA_TEST_UPDATE_CONFIRM_MS=str(confirm_ms),
            CORVANTA_TEST_CA_FILE=str(page.cert),
        )
        settings.update(env)
        return Session(binary=str(binary or self.exe), env=settings)

    def state(self):
        """update.json's record; None while there is none (or no regular file to read without
        waiting)."""
        if not self.state_file.is_file():
            return None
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

    def update_log(self):
        """The log without the schedule's lines, which come at their own times."""
        return [line for line in self.log() if not line.startswith("予定の取得")]

    def wait_for(self, condition, what, timeout=120):
        return Session.wait_until(condition, timeout, what)

    def wait_for_state(self, **fields):
        """Waits until update.json holds `fields`: the program logs a step before it saves the
        record that ends it."""
        self.wait_for(lambda: all((self.state() or {}).get(key) == value
                                  for key, value in fields.items()),
                      f"update.json never held {fields}: {self.state()}")

    def wait_for_the_new_version(self, s, program, marker, starts=1):
        """The hand-over is done: `program` under the program's name with the previous one kept
        beside it, the new version started `starts` times in all, its start counted and its
        window shown."""
        self.assertEqual(self.exe.read_bytes(), program)
        self.assertEqual(self.sibling("old").read_bytes(), self.original)
        self.wait_for(lambda: marker.exists() and marker.read_text() == "1\n" * starts,
                      f"the new version was not started {starts} time(s)")
        self.wait_for_state(pending=NEW_VERSION, attempts=1)
        self.wait_for(lambda: s.windows_named(MAIN_TITLE), "no window of the new version")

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
            self.assertIn(after_kill["exe"], (A, B))

            (page.folder / "latest.json").unlink(missing_ok=True)
            lines_before = len(self.log())
            new_starts_before = marker.read_text().count("\n") if marker.exists() else 0
            del s.extra_env["CORVANTA_TEST_UPDATE_KILL_AT"]
            s.launch()
            # A start of the pending new version checks only after its confirmation, which does
            # not come here: its counted start, unrefused, is where its start-up step ends.
            def counted():
                now = self.state() or {}
                return (now.get("pending") == NEW_VERSION
                        and NEW_VERSION not in now.get("refused", [])
                        and now.get("attempts") == state.get("attempts", 0) + 1)
            self.wait_for(lambda: any("更新を確かめられません" in line
                                      for line in self.log()[lines_before:]) or counted(),
                          "no program made its check after the second start", timeout=90)
            # After a roll-back the process that Session started has relaunched and ended.
            self.wait_for(lambda: s.windows_named(MAIN_TITLE), "no window after the second start")
            new_lines = self.log()[lines_before:]
            new_starts = (marker.read_text().count("\n") if marker.exists() else 0) \
                - new_starts_before
            started = [NEW_VERSION] * new_starts
            if after_kill["exe"] == A or any("前の版に戻します" in l for l in new_lines):
                started.append(A)
            files_then = self.files(versions)
            print(f"\nkill at {step}: files {after_kill}, update.json {state}; second start ran "
                  f"{' then '.join(started)}; files then {files_then}, update.json "
                  f"{self.state()}", flush=True)
            self.assertIsNotNone(self.state())
            self.assertEqual(self.log().count(f"v{NEW_VERSION} を取得しました。再起動します"), 0)
            return after_kill, state, started, files_then

    def kill_during_swap(self, step):
        marker = self.tmp / "new-version-started"
        new_program = self.new_version_script(marker)
        versions = {self.original: A, new_program: B}
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, new_program)
            return self.kill_then_start_again(step, page, versions, marker)

    def kill_during_roll_back(self, step):
        """The new version is installed and pending at its third start; the previous program waits as the
        old file."""
        marker = self.tmp / "new-version-started"
        new_program = self.new_version_script(marker)
        shutil.copy2(self.exe, self.sibling("old"))
        self.exe.write_bytes(new_program)
        os.chmod(self.exe, 0o755)
        self.write_state(pending=NEW_VERSION, attempts=2)
        versions = {self.original: A, new_program: B}
        with ProjectPage(self.tmp / "page") as page:
            return self.kill_then_start_again(step, page, versions, marker)

    # --- the three roads

    def test_a_signed_newer_version_is_installed_relaunched_and_confirmed(self):
        marker = self.tmp / "new-version-started"
        new_program = self.new_version_script(marker)
        with ProjectPage(self.tmp / "page") as page, self.session(page, confirm_ms=4000) as s:
            self.publish(page, new_program)
            # The forced check at start finds the new version, installs it and ends this process with 0.
            self.assertEqual(s.wait_exit(timeout=120), 0)
            self.assertIn(f"v{NEW_VERSION} を取得しました。再起動します", self.log())
            self.assertEqual(self.exe.read_bytes(), new_program)
            self.assertTrue(os.access(self.exe, os.X_OK))
            self.assertEqual(hashlib.sha256(self.sibling("old").read_bytes()).digest(),
                             hashlib.sha256(self.original).digest())
            self.assertFalse(self.sibling("new").exists())

            # The new version was started with the came-up argument alone, with no signal ignored
            # and its standard descriptors open, counts its start and, after the confirmation
            # delay, confirms itself and removes the previous program.
            self.wait_for(lambda: marker.exists() and marker.read_text() == "1\n", "no relaunch")
            sig_ign, fds = Path(f"{marker}.start").read_text().splitlines()
            # The standard signals; glibc keeps its own two above them out of every signal set.
            self.assertEqual(int(sig_ign.split()[1], 16) & 0x7FFFFFFF, 0, sig_ign)
            self.assertLessEqual({"0", "1", "2", "3"}, set(fds.split()))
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
                self.assertEqual(agent, f"Corvanta/{RUNNING_VERSION} (+https://corvanta.github.io/)")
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
        # The installed new version replaced the program, which waits as the old file; its stand-in
        # notes that it was started.
        old_started = self.tmp / "previous-version-started"
        self.exe.write_bytes(self.new_version_script(self.tmp / "new-version-started"))
        self.sibling("old").write_text(f"#!/bin/sh\necho \"$#\" >> '{old_started}'\n")
        os.chmod(self.sibling("old"), 0o755)
        os.chmod(self.exe, 0o755)
        self.write_state(pending=NEW_VERSION, attempts=0)

        with ProjectPage(self.tmp / "page") as page, self.session(page, confirm_ms=600000) as s:
            self.publish(page, b"never fetched")  # offers the running version: nothing newer
            # Two starts that end before the confirmation: each is counted.
            for attempts in (1, 2):
                self.wait_for(lambda: (self.state() or {}).get("attempts") == attempts,
                              f"start {attempts} was not counted")
                _stop_group(s.program)
                s.launch()
            checks_before = page.paths().count("/latest.json")

            # The third start rolls back: the previous program is back under the name and is
            # started, this process ends with 0 and checks nothing.
            self.assertEqual(s.wait_exit(timeout=120), 0)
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

    # --- a kill at each step of a swap or a roll-back: the program's name always holds one of the
    # versions, and the next start runs one that starts and cleans up after the cut-off step

    def kill_point(self, step):
        kind, after_kill, state_after_kill, started, after_start, state_after_start = \
            KILL_POINTS[step]
        run_case = self.kill_during_swap if kind == "swap" else self.kill_during_roll_back
        files, state, ran, files_then = run_case(step)
        self.assertEqual(files, after_kill)
        self.assertEqual({key: state[key] for key in state_after_kill}, state_after_kill)
        self.assertEqual(ran, started)
        self.assertEqual(files_then, after_start)
        if state_after_start is not None:
            self.wait_for_state(**state_after_start)

    def test_kill_after_the_new_file_is_written(self):
        self.kill_point("swap.new-written")

    def test_kill_after_the_old_file_is_removed(self):
        self.kill_point("swap.old-removed")

    def test_kill_after_the_running_program_is_kept(self):
        self.kill_point("swap.old-kept")

    def test_kill_after_the_new_version_is_recorded(self):
        self.kill_point("install.state-saved")

    def test_kill_after_the_new_file_takes_the_name(self):
        self.kill_point("swap.renamed")

    def test_kill_after_the_folder_is_flushed(self):
        self.kill_point("swap.flushed")

    def test_kill_in_the_roll_back_after_the_decision_is_recorded(self):
        self.kill_point("rollback.decided")

    def test_kill_in_the_roll_back_after_the_bad_file_is_removed(self):
        self.kill_point("rollback.bad-removed")

    def test_kill_in_the_roll_back_after_the_failed_version_is_kept(self):
        self.kill_point("rollback.bad-kept")

    def test_kill_in_the_roll_back_after_the_previous_version_takes_the_name(self):
        self.kill_point("rollback.renamed")

    def test_kill_in_the_roll_back_after_the_folder_is_flushed(self):
        self.kill_point("rollback.flushed")

    def test_kill_in_the_roll_back_after_the_skip_is_recorded(self):
        self.kill_point("rollback.state-saved")

    def kill_during_put_back(self, step):
        """A new version that exits at start; the program that handed over to it is killed at
        `step` of putting the previous version back, and started again with the manifest still
        offering the new version."""
        after_kill, state_after_kill, downloads, files_at_last = PUT_BACK_KILL_POINTS[step]
        exits_at_start = b"#!/bin/sh\nexit 1\n"
        versions = {self.original: A, exits_at_start: B}
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, exits_at_start)
            with self.session(page, confirm_ms=600000, CORVANTA_TEST_UPDATE_KILL_AT=step) as s:
                s.wait_exit(timeout=90)
                files, state = self.files(versions), self.state()
                self.assertEqual(files, after_kill)
                self.assertEqual({key: state[key] for key in state_after_kill}, state_after_kill)

                del s.extra_env["CORVANTA_TEST_UPDATE_KILL_AT"]
                checks = page.paths().count("/latest.json")
                s.launch()
                s.wait_for_window()
                self.wait_for(lambda: page.paths().count("/latest.json") > checks,
                              "the next start made no check")
                self.wait_for_state(pending=None, skip=B, refused=[B])
                time.sleep(1)
                s.check_running()
                files_then = self.files(versions)
                print(f"\nkill at {step}: files {files}, update.json {state}; the next start ran "
                      f"{A} ({s.program.pid}), downloads {page.paths().count('/' + EXE_PATH)}; "
                      f"files then {files_then}, update.json {self.state()}", flush=True)
                self.assertEqual(files_then, files_at_last)
                self.assertEqual(page.paths().count("/" + EXE_PATH), downloads)

    def test_kill_in_the_put_back_after_the_previous_version_takes_the_name(self):
        self.kill_during_put_back("putback.renamed")

    def test_kill_in_the_put_back_after_the_folder_is_flushed(self):
        self.kill_during_put_back("putback.flushed")

    def test_kill_in_the_put_back_after_the_failed_version_is_kept(self):
        self.kill_during_put_back("putback.bad-kept")

    def test_kill_in_the_put_back_after_the_refusal_is_recorded(self):
        self.kill_during_put_back("putback.recorded")

    # --- two programs, one update; a signed file that cannot start

    def assert_swapped_once(self, page, new_program):
        """After a moment for a second swap to show: one download, one relaunch, the new program
        under the name and the original kept beside it."""
        time.sleep(3)
        log = self.log()
        self.assertEqual(log.count(f"v{NEW_VERSION} を取得しました。再起動します"), 1, log)
        self.assertNotIn("更新を確かめられません", "\n".join(log))
        self.assertEqual(page.paths().count("/" + EXE_PATH), 1)
        self.assertEqual(self.exe.read_bytes(), new_program)
        self.assertEqual(self.sibling("old").read_bytes(), self.original)
        self.assertFalse(self.sibling("new").exists())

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
                self.assert_swapped_once(page, new_program)
                self.assertEqual(self.state()["pending"], NEW_VERSION)
                exited = [s.program.poll() for s in (first, second)]
                self.assertEqual(sorted(code is None for code in exited), [False, True], exited)

    def test_two_homes_that_share_the_program_folder_swap_once_and_keep_the_original(self):
        marker = self.tmp / "new-version-started"
        new_program = self.new_version_script(marker)
        versions = {self.original: A, new_program: B}
        other_home = self.tmp / "other-config"
        with ProjectPage(self.tmp / "page", delays={"/" + EXE_PATH: 3}) as page:
            self.publish(page, new_program)
            with self.session(page, confirm_ms=600000) as first, \
                    self.session(page, confirm_ms=600000, XDG_CONFIG_HOME=str(other_home)) as second:
                self.wait_for(lambda: marker.exists(), "the new version was not started", 90)
                states = [self.state_file, other_home / "jp.corvanta.widget" / "update.json"]

                def pending_counted():
                    found = [json.loads(p.read_text()) for p in states if p.exists()]
                    return [(f["pending"], f["attempts"]) for f in found if f["pending"]]
                self.wait_for(lambda: pending_counted() == [(NEW_VERSION, 1)],
                              "the new version did not count its start in one home")
                self.assert_swapped_once(page, new_program)
                exited = [s.program.poll() for s in (first, second)]
                self.assertEqual(sorted(code is None for code in exited), [False, True], exited)

                # The home that swapped waits for the new version to confirm itself; the other
                # one has nothing pending. A start of the new version from the other home leaves
                # the previous version where the swapping home's roll-back finds it.
                sessions = (first, second)
                swapped = next(i for i, p in enumerate(states)
                               if p.exists() and json.loads(p.read_text())["pending"])
                swapper, other = sessions[swapped], sessions[1 - swapped]
                for s in sessions:
                    _stop_group(s.program)
                checks = page.paths().count("/latest.json")
                other.launch()
                # The start-up step has settled the files before its forced check asks.
                self.wait_for(lambda: page.paths().count("/latest.json") > checks,
                              "the other home's start made no check")
                self.assertEqual(self.files(versions), {"exe": B, "old": A, "new": "-", "bad": "-"})
                _stop_group(other.program)

                # The swapping home's third start of the unconfirmed version rolls back to it.
                record = json.loads(states[swapped].read_text())
                record["attempts"] = 2
                states[swapped].write_text(json.dumps(record))
                swapper.launch()
                self.assertEqual(swapper.wait_exit(timeout=120), 0)
                self.assertEqual(self.files(versions), {"exe": A, "old": "-", "new": "-", "bad": B})
                self.assertIn(f"v{NEW_VERSION} が起動できていないため、前の版に戻します", self.log())
                record = json.loads(states[swapped].read_text())
                self.assertEqual((record["pending"], record["skip"]), (None, NEW_VERSION))

    def start_again_runs_the_previous_version(self, s, page):
        """The next start runs the previous version, which clears any bad file and leaves the
        skipped version alone."""
        _stop_group(s.program)
        lines = len(self.log())
        checks = page.paths().count("/latest.json")
        downloads = page.paths().count("/" + EXE_PATH)
        s.launch()
        s.wait_for_window()
        self.wait_for(lambda: page.paths().count("/latest.json") == checks + 1, "no further check")
        self.wait_for(lambda: not self.sibling("bad").exists(), "the bad file stayed")
        time.sleep(1)
        self.assertEqual(page.paths().count("/" + EXE_PATH), downloads)
        self.assertEqual(self.exe.read_bytes(), self.original)
        self.assertEqual([l for l in self.log()[lines:] if not l.startswith("予定の取得")], [])
        s.check_running()

    # --- a signed new version that does not come up: the previous one is back at once, for good

    def program_that_does_not_come_up(self, case):
        """The signed new version of `case` and how its start ends, as the log says it."""
        if case == "missing interpreter":  # passes for a program until it is started
            return b"#!/nonexistent/interpreter\n", "No such file or directory"
        if case == "exit 1":
            return b"#!/bin/sh\nexit 1\n", "終了コード 1 で終わりました"
        if case == "silent":  # runs, but never reports that it came up
            return b"#!/bin/sh\nexec sleep 600\n", "20 秒のうちに起動しませんでした"
        if case == "segfault":
            program = compile_program(self.tmp, "segfault",
                                      "int main(void) { volatile int *p = 0; return *p; }")
            return program.read_bytes(), "Segmentation fault で終わりました"
        if case == "missing library":  # the dynamic loader ends it with 127
            compile_program(self.tmp, "libgone.so", "int gone(void) { return 0; }",
                            "-shared", "-fPIC")
            program = compile_program(self.tmp, "needs-gone",
                                      "int gone(void);\nint main(void) { return gone(); }",
                                      f"-L{self.tmp}", "-lgone")
            (self.tmp / "libgone.so").unlink()
            return program.read_bytes(), "終了コード 127 で終わりました"
        raise ValueError(case)

    def new_version_does_not_come_up(self, case):
        """What the new version did says something about the file: put back and refused at once.
        A new version slower than the bound says nothing: put back, tried again at the next start,
        and refused when it fails that second time too."""
        program, reason = self.program_that_does_not_come_up(case)
        refused_at_once = case != "silent"
        refused = f"v{NEW_VERSION} を起動できないため、前の版に戻しました"
        try_again = (f"v{NEW_VERSION} を今は起動できないため、前の版に戻しました。"
                     "次の起動で試し直します")
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, program)
            with self.session(page, confirm_ms=600000) as s:
                for attempt in (1, 2):
                    put_back = refused if refused_at_once or attempt == 2 else try_again
                    self.wait_for(lambda: put_back in self.log(),
                                  f"the previous version was not put back at try {attempt}")
                    self.assertEqual(self.update_log()[-3:], [
                        f"v{NEW_VERSION} を取得しました。再起動します",
                        f"新しい版を起動できません: {reason}", put_back])
                    # The previous version never stopped and has its file back under the name.
                    s.check_running()
                    self.assertEqual(self.exe.read_bytes(), self.original)
                    self.assertEqual(self.sibling("bad").read_bytes(), program)
                    self.assertFalse(self.sibling("old").exists())
                    self.assertFalse(self.sibling("new").exists())
                    if put_back == refused:
                        break
                    self.wait_for_state(pending=None, refused=[], handed_over=NEW_VERSION)
                    _stop_group(s.program)
                    s.launch()
                self.wait_for_state(pending=None, skip=NEW_VERSION, refused=[NEW_VERSION])
                self.assertEqual(page.paths().count("/" + EXE_PATH), 1 if refused_at_once else 2)
                self.start_again_runs_the_previous_version(s, page)

    def test_a_start_refused_for_lack_of_room_is_tried_again_at_a_later_start(self):
        marker = self.tmp / "new-version-started"
        new_program = self.new_version_script(marker)
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, new_program)
            with self.session(page, confirm_ms=600000,
                              CORVANTA_TEST_UPDATE_FAIL_AT="relaunch.start=11") as s:  # EAGAIN
                put_back = (f"v{NEW_VERSION} を今は起動できないため、前の版に戻しました。"
                            "次の起動で試し直します")
                self.wait_for(lambda: put_back in self.log(), "the previous version was not put back")
                self.assertEqual(self.update_log()[-3:], [
                    f"v{NEW_VERSION} を取得しました。再起動します",
                    "新しい版を起動できません: Resource temporarily unavailable", put_back])
                s.check_running()
                self.assertEqual(self.exe.read_bytes(), self.original)
                self.assertFalse(self.sibling("old").exists())
                self.wait_for_state(pending=None, skip=None, refused=[])
                self.assertFalse(marker.exists())

                # The next start installs it again and hands over to it.
                _stop_group(s.program)
                del s.extra_env["CORVANTA_TEST_UPDATE_FAIL_AT"]
                s.launch()
                self.assertEqual(s.wait_exit(timeout=120), 0)
                self.wait_for_the_new_version(s, new_program, marker)
                self.assertEqual(page.paths().count("/" + EXE_PATH), 2)

    # --- files the updater must leave alone

    def test_started_through_the_dynamic_loader_the_loader_is_left_alone(self):
        loader = self.program_dir / "ld-linux-x86-64.so.2"
        shutil.copyfile("/lib64/ld-linux-x86-64.so.2", loader)
        os.chmod(loader, 0o755)
        loader_bytes = loader.read_bytes()
        through_loader = self.tmp / "through-loader"
        through_loader.write_text(f"#!/bin/sh\nexec '{loader}' '{self.exe}'\n")
        os.chmod(through_loader, 0o755)
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, self.new_version_script(self.tmp / "never"))
            with self.session(page, confirm_ms=600000, binary=through_loader) as s:
                refused = (f"更新を確かめられません: 更新しません: {loader} は実行中のプログラムでは"
                           "ありません")
                self.wait_for(lambda: refused in self.log(), "the loader was not refused")
                s.wait_for_window()
                self.assertEqual(self.log().count(refused), 1)
                self.assertEqual(loader.read_bytes(), loader_bytes)
                self.assertEqual(self.exe.read_bytes(), self.original)
                self.assertEqual(sorted(os.listdir(self.program_dir)),
                                 ["corvanta", "ld-linux-x86-64.so.2"])
                self.assertNotIn("/" + EXE_PATH, page.paths())
                s.check_running()

    def test_a_file_the_user_puts_in_place_during_the_download_is_kept(self):
        marker = self.tmp / "new-version-started"
        users_build = b"#!/bin/sh\n# the user's own build\n"
        with ProjectPage(self.tmp / "page", delays={"/" + EXE_PATH: 4}) as page:
            self.publish(page, self.new_version_script(marker))
            with self.session(page, confirm_ms=600000) as s:
                self.wait_for(lambda: "/" + EXE_PATH in page.paths(), "no download")
                staged = self.tmp / "users-build"
                staged.write_bytes(users_build)
                os.chmod(staged, 0o755)
                os.rename(staged, self.exe)
                # The new file's place, taken before the download, goes when the check ends.
                self.wait_for(lambda: not self.sibling("new").exists(), "the check did not end")
                self.assertEqual(self.exe.read_bytes(), users_build)
                for tag in ("old", "bad"):
                    self.assertFalse(self.sibling(tag).exists(), tag)
                self.assertNotIn(f"v{NEW_VERSION} を取得しました。再起動します", self.log())
                self.assertIsNone(self.state()["pending"])
                self.assertFalse(marker.exists())
                s.check_running()

    # --- hostile state files, another user's lock, a long body, a clock far ahead

    def program_memory(self, s):
        """The resident memory of the session's program process, in bytes."""
        total = 0
        for pid in s.processes_named("corvanta"):
            try:
                status = Path(f"/proc/{pid}/status").read_text()
            except OSError:
                continue
            for line in status.splitlines():
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1]) * 1024
        return total

    def publish_nothing_newer(self, page):
        """A signed manifest of the running version: a check that reads it records its time and
        ends quietly."""
        exe_file = page.folder / "download" / "same.exe"
        exe_file.parent.mkdir(parents=True, exist_ok=True)
        exe_file.write_bytes(self.original)
        manifest = subprocess.run(
            [str(SIGN_MANIFEST), "--key", str(self.key), "--version", RUNNING_VERSION,
             "--path", "download/same.exe", str(exe_file)], check=True, capture_output=True).stdout
        (page.folder / "latest.json").write_bytes(manifest)

    def wait_for_check(self, s, page, checks=1, timeout=60):
        """Waits until the project page has been asked for the manifest `checks` times; a program
        that grows beyond 1 GiB meanwhile is stopped at once (it would take the machine's memory)."""
        def checked():
            memory = self.program_memory(s)
            if memory > 1 << 30:
                _stop_group(s.program)
                self.fail(f"the program grew to {memory >> 20} MiB")
            return page.paths().count("/latest.json") >= checks
        self.wait_for(checked, f"no check: {page.paths()}", timeout)

    def test_an_update_json_that_is_no_small_regular_file_is_not_read(self):
        # A pipe without a writer, an endless device through a link, and a file far beyond any
        # record: each would wait for ever, fill the memory or take seconds to read. The start
        # goes on as without a record. The check's save replaces a pipe or a device with a real
        # file; a file far beyond the limit may hold refusals, so it stays as it is, the check
        # records nothing and says why.
        huge = b'{"attempts":0,"note":"' + b"x" * (16 << 20) + b'"}'
        cases = {
            "pipe": (lambda path: os.mkfifo(path), True),
            "device": (lambda path: os.symlink("/dev/zero", path), True),
            "huge": (lambda path: path.write_bytes(huge), False),
        }
        kept = (f"更新を確かめられません: update.json を読めないため、書き換えずに残します: "
                f"{self.state_file}: File too large")
        with ProjectPage(self.tmp / "page") as page:
            self.publish_nothing_newer(page)
            for name, (make, replaced) in cases.items():
                with self.subTest(name):
                    self.state_file.parent.mkdir(parents=True, exist_ok=True)
                    self.state_file.unlink(missing_ok=True)
                    make(self.state_file)
                    checks = page.paths().count("/latest.json")
                    with self.session(page, confirm_ms=600000) as s:
                        s.wait_for_window()
                        self.wait_for_check(s, page, checks + 1)
                        if replaced:
                            self.wait_for(lambda: (self.state() or {}).get("last_check"),
                                          "the check recorded no time")
                        else:
                            self.wait_for(lambda: kept in self.log(), "the check did not say why")
                        memory = self.program_memory(s)
                        print(f"\nupdate.json as a {name}: checked; program {memory >> 20} MiB; "
                              f"log {self.update_log()}", flush=True)
                        self.assertLess(memory, 512 << 20)
                        self.assertTrue(self.state_file.is_file())
                        self.assertFalse(self.state_file.is_symlink())
                        if not replaced:
                            self.assertEqual(self.state_file.read_bytes(), huge)
                        s.wait_for_page()
                        self.assertIsNone(s.eval("return await corvanta.invoke('check_update', {})"))
                        s.check_running()

    def test_a_wrongly_typed_key_keeps_the_refusals_of_update_json(self):
        new_program = self.new_version_script(self.tmp / "never")
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, new_program)
            self.write_state(attempts="0", skip=NEW_VERSION, refused=[NEW_VERSION])
            with self.session(page, confirm_ms=600000) as s:
                s.wait_for_window()
                self.wait_for_check(s, page)
                self.wait_for(lambda: (self.state() or {}).get("last_check"),
                              "the check recorded no time")
                time.sleep(2)
                s.check_running()
                self.assertEqual(self.exe.read_bytes(), self.original)
                self.assertNotIn("/" + EXE_PATH, page.paths())
                state = self.state()
                self.assertEqual((state["skip"], state["refused"], state["attempts"]),
                                 (NEW_VERSION, [NEW_VERSION], 0))
                self.assertEqual(self.update_log(), [])

    def test_an_update_lock_that_is_a_link_makes_no_file_where_it_points(self):
        planted = self.tmp / "elsewhere" / "planted"
        planted.parent.mkdir()
        lock = self.config_home / "jp.corvanta.widget" / "update.lock"
        lock.parent.mkdir(parents=True)
        os.symlink(planted, lock)
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, self.new_version_script(self.tmp / "never"))
            with self.session(page, confirm_ms=600000) as s:
                refused = f"更新を確かめられません: {lock}: Too many levels of symbolic links"
                self.wait_for(lambda: refused in self.log(), f"no refusal: {self.log()}")
                s.wait_for_window()
                self.assertFalse(planted.exists())
                self.assertTrue(lock.is_symlink())
                self.assertEqual(page.paths(), [])
                self.assertEqual(self.exe.read_bytes(), self.original)
                s.check_running()

    def test_a_compact_record_beyond_its_pretty_limit_keeps_its_oldest_refusal(self):
        # A hand-made update.json of 274,718 refusals, written compactly: 3.46 MB, within what is
        # read, but 4.83 MB pretty-printed. The version offered is the oldest refusal.
        refused = [NEW_VERSION] + [f"1.{i}.0" for i in range(1, 274_718)]
        record = json.dumps({"last_check": None, "pending": None, "attempts": 0,
                             "skip": refused[-1], "refused": refused}, separators=(",", ":"))
        self.state_file.parent.mkdir(parents=True)
        self.state_file.write_text(record)
        marker = self.tmp / "new-version-started"
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, self.new_version_script(marker))
            with self.session(page, confirm_ms=600000) as s:
                s.wait_for_window()
                self.wait_for_check(s, page)
                self.wait_for(lambda: (self.state() or {}).get("last_check"),
                              "the check was not recorded")
                time.sleep(2)
                state = self.state()
                print(f"\nupdate.json {len(record)} bytes read, "
                      f"{self.state_file.stat().st_size} written; refusals "
                      f"{len(state['refused'])}, the oldest {state['refused'][0]}; downloads "
                      f"{page.paths().count('/' + EXE_PATH)}; log {self.update_log()}", flush=True)
                self.assertEqual(state["refused"], refused)
                self.assertLessEqual(self.state_file.stat().st_size, 4 << 20)
                self.assertNotIn("/" + EXE_PATH, page.paths())
                self.assertEqual(self.exe.read_bytes(), self.original)
                self.assertFalse(marker.exists())
                s.check_running()

    # --- a home where one run under `sudo` with a kept HOME left root's files

    def as_a_user_after_a_sudo_run(self):
        """The program runs as a local user (uid 4001) whose home holds what one run under `sudo`
        with a kept HOME leaves: update.lock, the log and update.json owned by root, mode 0644.
        Returns the script that starts the program as that user; the folder `marks` is that
        user's, for the stand-ins' marks."""
        marks = self.tmp / "marks"
        marks.mkdir()
        folder = self.state_file.parent
        folder.mkdir(parents=True, exist_ok=True)
        self.log_file.parent.mkdir(parents=True)
        for top in (self.config_home, self.data_home, self.program_dir, marks):
            for path in (top, *top.rglob("*")):
                os.chown(path, 4001, 4001, follow_symlinks=False)
        os.chmod(self.tmp, 0o755)
        (folder / "update.lock").touch()
        self.log_file.write_text("2026-01-01 00:00:00 a line of the run under sudo\n")
        for path in (folder / "update.lock", self.log_file, self.state_file):
            os.chown(path, 0, 0)
            os.chmod(path, 0o644)
        as_user = self.tmp / "as-user"
        # The harness made the session's own folders (HOME, the runtime folder, the control
        # socket's) for itself; the session bus is the user's own.
        as_user.write_text(
            "#!/bin/sh\n"
            "root=$(dirname \"$XDG_RUNTIME_DIR\")\n"
            "chown 4001:4001 \"$root\" \"$root/home\" \"$root/cache\" \"$root/run\"\n"
            "exec setpriv --reuid=4001 --regid=4001 --clear-groups "
            f"dbus-run-session -- '{self.exe}' \"$@\"\n")
        os.chmod(as_user, 0o755)
        return as_user

    def assert_root_files_left_alone(self):
        """The user saved update.json; root's lock and log stay as they were."""
        self.assertEqual(self.state_file.stat().st_uid, 4001)
        lock = self.state_file.parent / "update.lock"
        self.assertEqual((lock.stat().st_uid, lock.stat().st_mode & 0o777), (0, 0o644))
        self.assertEqual(self.log(), ["a line of the run under sudo"])

    def test_root_files_left_by_a_sudo_run_stop_no_roll_back(self):
        # The installed new version at its third start, the previous one kept beside it.
        marks = self.tmp / "marks"
        old_started = marks / "previous-version-started"
        self.exe.write_bytes(self.new_version_script(marks / "new-version-started"))
        self.sibling("old").write_text(f"#!/bin/sh\necho \"$#\" >> '{old_started}'\n")
        for path in (self.exe, self.sibling("old")):
            os.chmod(path, 0o755)
        self.write_state(pending=NEW_VERSION, attempts=2)
        as_user = self.as_a_user_after_a_sudo_run()
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, b"never fetched")  # offers the running version: nothing newer
            with self.session(page, confirm_ms=600000, binary=as_user) as s:
                # The third start rolls back, the previous program is started and this one ends.
                try:
                    self.assertEqual(s.wait_exit(timeout=120), 0)
                finally:
                    print(f"\nupdate.json {self.state()}; stderr "
                          f"{[line[20:] for line in s.stderr().splitlines()]}", flush=True)
                self.assertIn(ROLLING_BACK, s.stderr())
                self.wait_for(lambda: old_started.exists() and old_started.read_text() == "0\n",
                              "the previous version was not started")
                self.assertEqual(self.exe.read_text(),
                                 f"#!/bin/sh\necho \"$#\" >> '{old_started}'\n")
                self.wait_for_state(pending=None, attempts=0, skip=NEW_VERSION)
                self.assert_root_files_left_alone()

    def test_root_files_left_by_a_sudo_run_stop_no_confirmation_or_check(self):
        shutil.copy2(binary_path(), self.sibling("old"))
        self.write_state(pending=RUNNING_VERSION, attempts=0)
        as_user = self.as_a_user_after_a_sudo_run()
        updated = f"v{RUNNING_VERSION} に更新しました"
        with ProjectPage(self.tmp / "page") as page:
            self.publish_nothing_newer(page)
            with self.session(page, confirm_ms=4000, binary=as_user) as s:
                try:
                    self.wait_for_state(pending=RUNNING_VERSION, attempts=1)
                    self.wait_for(lambda: updated in s.stderr(), "no confirmation")
                    self.wait_for_check(s, page)
                    self.wait_for(lambda: (self.state() or {}).get("last_check"),
                                  "the check was not recorded")
                finally:
                    print(f"\nupdate.json {self.state()}; stderr "
                          f"{[line[20:] for line in s.stderr().splitlines()]}", flush=True)
                self.assertEqual((self.state()["pending"], self.state()["attempts"]), (None, 0))
                self.assertFalse(self.sibling("old").exists())
                self.assert_root_files_left_alone()
                s.check_running()

    def test_another_user_holding_the_program_folder_costs_one_log_line_and_no_update(self):
        # Anyone who can read the program's folder can lock it; here this test does.
        import fcntl
        held = os.open(self.program_dir, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, held)
        fcntl.flock(held, fcntl.LOCK_EX)
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, self.new_version_script(self.tmp / "never"))
            with self.session(page, confirm_ms=600000,
                              CORVANTA_TEST_UPDATE_LOCK_WAIT_MS="3000") as s:
                said = (f"{self.program_dir} を他のプロセスが 3 秒使い続けているため、"
                        "この起動では更新しません")
                s.wait_for_window()
                self.wait_for(lambda: said in self.log(), f"nothing said: {self.log()}")
                # The page's own checks find the folder busy and say nothing more.
                s.wait_for_page()
                for _ in range(3):
                    self.assertIsNone(s.eval("return await corvanta.invoke('check_update', {})"))
                time.sleep(2)
                self.assertEqual(self.update_log(), [said])
                self.assertNotIn("/" + EXE_PATH, page.paths())
                self.assertEqual(self.exe.read_bytes(), self.original)
                s.check_running()

    def confirm_once_the_lock_is_free(self, obstruct, said):
        """A pending version counts its start; before its confirmation, `obstruct` keeps the update
        lock from it and returns what frees it. The confirmation says `said` once, writes nothing
        while it cannot and keeps the way back; once freed, the confirmation is saved, with the
        process still the same."""
        shutil.copy2(binary_path(), self.sibling("old"))
        self.write_state(pending=RUNNING_VERSION, attempts=0)
        with ProjectPage(self.tmp / "page") as page:
            with self.session(page, confirm_ms=4000,
                              CORVANTA_TEST_UPDATE_LOCK_WAIT_MS="2000") as s:
                self.wait_for_state(pending=RUNNING_VERSION, attempts=1)
                free = obstruct(self.state_file.parent / "update.lock")
                self.wait_for(lambda: said in self.log(),
                              f"the confirmation said nothing: {self.log()}")
                self.assertEqual((self.state()["pending"], self.state()["attempts"]),
                                 (RUNNING_VERSION, 1))
                self.assertTrue(self.sibling("old").exists())
                free()
                updated = f"v{RUNNING_VERSION} に更新しました"
                self.wait_for(lambda: updated in self.log(), "the confirmation was never saved")
                print(f"\nupdate.json {self.state()}, old file {self.sibling('old').exists()}, "
                      f"log {self.update_log()}", flush=True)
                self.assertEqual(self.log().count(said), 1)
                self.assertEqual((self.state()["pending"], self.state()["attempts"]), (None, 0))
                self.assertFalse(self.sibling("old").exists())
                s.check_running()

    def test_a_confirmation_that_meets_the_lock_held_elsewhere_is_saved_once_it_is_free(self):
        import fcntl

        def hold(lock):
            held = os.open(lock, os.O_RDWR | os.O_CREAT)
            fcntl.flock(held, fcntl.LOCK_EX)
            return lambda: os.close(held)

        lock = self.state_file.parent / "update.lock"
        self.confirm_once_the_lock_is_free(
            hold, f"{lock} を他のプロセスが 2 秒使い続けているため、"
                  f"v{RUNNING_VERSION} の確認は保存できるまで試し直します")

    def test_a_confirmation_that_cannot_take_the_lock_is_saved_once_it_can(self):
        elsewhere = self.tmp / "elsewhere"

        def plant_link(lock):
            lock.unlink()
            lock.symlink_to(elsewhere)
            return lock.unlink

        lock = self.state_file.parent / "update.lock"
        self.confirm_once_the_lock_is_free(
            plant_link, f"v{RUNNING_VERSION} の確認を保存できません: {lock}: "
                        "Too many levels of symbolic links。試し直します")
        self.assertFalse(elsewhere.exists())

    def hold_as_another_user(self, path, shared=False):
        """Another local user, who can read the program's folder and file, locks `path` (the folder,
        or with `shared` takes a read lock on a file, as `flock -s` does) until the returned
        function is called."""
        for folder in (self.tmp, self.program_dir):
            os.chmod(folder, 0o755)
        holder = subprocess.Popen(
            ["setpriv", "--reuid=4001", "--regid=4001", "--clear-groups", "flock",
             "-s" if shared else "-x", "-o", str(path), "sh", "-c", "echo held; cat"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), "held\n")

        def free():
            holder.stdin.close()
            holder.wait(timeout=30)
            holder.stdout.close()
        return free

    def test_another_user_holding_the_program_folder_over_the_confirmation_costs_no_roll_back(self):
        # The installed new version, with the previous one kept beside it, at its first start;
        # another user takes the program's folder right after the count and keeps it. The
        # confirmation concerns this home's update.json alone: it is saved while the folder is
        # held, and only the kept copy's removal, a move in the folder, is left.
        marker = self.tmp / "new-version-started"
        new_program = self.new_version_script(marker)
        shutil.copy2(self.exe, self.sibling("old"))
        self.exe.write_bytes(new_program)
        os.chmod(self.exe, 0o755)
        self.write_state(pending=NEW_VERSION, attempts=0, handed_over=NEW_VERSION)
        left = (f"{self.program_dir} を他のプロセスが 2 秒使い続けているため、"
                f"{self.sibling('old')} を残します")
        updated = f"v{NEW_VERSION} に更新しました"
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, b"never fetched")  # offers the running version: nothing newer
            with self.session(page, confirm_ms=4000, CORVANTA_TEST_UPDATE_LOCK_WAIT_MS="2000") as s:
                self.wait_for_state(pending=NEW_VERSION, attempts=1)
                free = self.hold_as_another_user(self.program_dir)
                held_at = time.monotonic()
                self.wait_for(lambda: updated in self.log(),
                              f"the confirmation was not saved: {self.update_log()}")
                confirmed_after = time.monotonic() - held_at
                self.wait_for(lambda: left in self.log(), f"nothing said: {self.update_log()}")
                print(f"\nconfirmed {confirmed_after:.1f} s after the folder was taken; files "
                      f"{self.files({self.original: A, new_program: B})}, update.json "
                      f"{self.state()}, log {self.update_log()}", flush=True)
                self.assertEqual(self.update_log()[:2], [updated, left])
                state = self.state()
                self.assertEqual((state["pending"], state["attempts"], state["skip"],
                                  state["refused"], state["handed_over"]),
                                 (None, 0, None, [], None))
                self.assertEqual(self.exe.read_bytes(), new_program)
                self.assertEqual(self.sibling("old").read_bytes(), self.original)
                # The forced check that follows found the folder busy too, after that line.
                self.assertNotIn("/" + EXE_PATH, page.paths())
                free()
                s.check_running()

    def test_another_users_read_lock_on_the_program_file_holds_off_no_roll_back(self):
        # A version that never confirms, at its third start; another user keeps a read lock on
        # the program file, as anyone who can read it can. Only this home's widgets mark a run.
        old_started = self.tmp / "previous-version-started"
        self.exe.write_bytes(self.new_version_script(self.tmp / "new-version-started"))
        os.chmod(self.exe, 0o755)
        self.sibling("old").write_text(f"#!/bin/sh\necho \"$#\" >> '{old_started}'\n")
        os.chmod(self.sibling("old"), 0o755)
        self.write_state(pending=NEW_VERSION, attempts=2)
        free = self.hold_as_another_user(self.exe, shared=True)
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, b"never fetched")
            with self.session(page, confirm_ms=600000) as s:
                started = time.monotonic()
                self.assertEqual(s.wait_exit(timeout=120), 0)
                self.wait_for(lambda: old_started.exists() and old_started.read_text() == "0\n",
                              "the previous version was not started")
                print(f"\nrolled back and relaunched {time.monotonic() - started:.1f} s after the "
                      f"start; update.json {self.state()}, log {self.update_log()}", flush=True)
                self.assertEqual(self.update_log(), [ROLLING_BACK])
                self.assertEqual((self.state()["pending"], self.state()["refused"]),
                                 (None, [NEW_VERSION]))
        free()

    def test_frozen_widgets_left_running_hold_off_no_roll_back(self):
        # A version whose window freezes a second after its count, started three times without
        # the frozen ones being ended. Each mark goes once a task has waited the confirmation
        # delay, so the third start rolls back.
        # Only the counted starts freeze: the third start's roll-back saves update.json as well,
        # and a freeze there would stop its relaunch, which saves the window's place on the UI
        # thread first, whenever the machine is slow enough to take a second for the roll-back.
        freeze_while = self.tmp / "freeze-counted-starts"
        freeze_while.touch()
        freeze = compile_program(self.tmp, "freeze-after-count.so", FREEZE_AFTER_COUNT, "-shared",
                                 "-fPIC", f'-DFREEZE_WHILE="{freeze_while}"', "-ldl", "-lpthread")
        old_started = self.tmp / "previous-version-started"
        self.exe.write_bytes(self.new_version_script(self.tmp / "new-version-started",
                                                     preload=freeze))
        os.chmod(self.exe, 0o755)
        self.sibling("old").write_text(f"#!/bin/sh\necho \"$#\" >> '{old_started}'\n")
        os.chmod(self.sibling("old"), 0o755)
        self.write_state(pending=NEW_VERSION, attempts=0)
        mark = self.state_file.parent / "update.running"

        def marked():
            import fcntl
            held = os.open(mark, os.O_RDWR | os.O_CREAT, 0o600)
            try:
                fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return False
            except BlockingIOError:
                return True
            finally:
                os.close(held)

        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, b"never fetched")
            with self.session(page, confirm_ms=6000) as s:
                frozen = []
                for attempts in (1, 2):
                    self.wait_for_state(pending=NEW_VERSION, attempts=attempts)
                    counted_at = time.monotonic()
                    frozen.append(s.program)
                    self.addCleanup(_stop_group, s.program)
                    if attempts == 2:
                        self.assertTrue(marked(), "no mark right after the count")
                        self.wait_for(lambda: not marked(), "the frozen widgets kept their marks")
                        print(f"\nmarks given up {time.monotonic() - counted_at:.1f} s after the "
                              "second count", flush=True)
                        freeze_while.unlink()
                    s.launch()
                self.assertEqual(s.wait_exit(timeout=120), 0)
                self.wait_for(lambda: old_started.exists() and old_started.read_text() == "0\n",
                              "the previous version was not started")
                print(f"update.json {self.state()}, log {self.update_log()}", flush=True)
                self.assertEqual(self.update_log(), [ROLLING_BACK])
                self.assertEqual((self.state()["pending"], self.state()["refused"]),
                                 (None, [NEW_VERSION]))
                for process in frozen:
                    self.assertIsNone(process.poll(), "a frozen widget ended")
                self.assertNotIn(f"v{NEW_VERSION} に更新しました", self.log())

    def test_a_late_confirmation_keeps_another_homes_way_back(self):
        # This home runs the new version unconfirmed, the previous one kept beside it. Between
        # its count and its confirmation, another home sharing the folder swaps in a newer
        # version: the kept copy becomes this version (a second link), and the newer file takes
        # the program's name. The confirmation is saved, and the other home's way back stays.
        marker = self.tmp / "new-version-started"
        new_program = self.new_version_script(marker)
        newer = b"#!/bin/sh\n# the version another home installed\n"
        shutil.copy2(self.exe, self.sibling("old"))
        self.exe.write_bytes(new_program)
        os.chmod(self.exe, 0o755)
        self.write_state(pending=NEW_VERSION, attempts=0)
        updated = f"v{NEW_VERSION} に更新しました"
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, b"never fetched")
            with self.session(page, confirm_ms=6000) as s:
                self.wait_for_state(pending=NEW_VERSION, attempts=1)
                self.sibling("old").unlink()
                os.link(self.exe, self.sibling("old"))
                self.sibling("new").write_bytes(newer)
                os.chmod(self.sibling("new"), 0o755)
                os.rename(self.sibling("new"), self.exe)
                self.wait_for(lambda: updated in self.log(), "the confirmation was not saved")
                # The forced check comes after the confirmation and its removal.
                self.wait_for(lambda: "/latest.json" in page.paths(), "no forced check")
                versions = {self.original: A, new_program: B, newer: "C"}
                print(f"\nfiles {self.files(versions)}, update.json {self.state()}, "
                      f"log {self.update_log()}", flush=True)
                self.assertEqual(self.files(versions), {"exe": "C", "old": B, "new": "-", "bad": "-"})
                self.assertEqual(self.state()["pending"], None)
                s.check_running()

    def test_a_roll_back_held_off_by_a_read_only_folder_comes_once_it_is_writable(self):
        private_mounts()
        old_started = self.tmp / "previous-version-started"
        self.exe.write_bytes(self.new_version_script(self.tmp / "new-version-started"))
        os.chmod(self.exe, 0o755)
        self.sibling("old").write_text(f"#!/bin/sh\necho \"$#\" >> '{old_started}'\n")
        os.chmod(self.sibling("old"), 0o755)
        self.write_state(pending=NEW_VERSION, attempts=2)
        folder = str(self.program_dir)
        run("mount", "--bind", folder, folder)
        run("mount", "-o", "remount,bind,ro", folder)
        self.addCleanup(subprocess.run, ["umount", "-l", folder], capture_output=True)
        held_off = "前の版に戻せません: Read-only file system。次の起動で試し直します"
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, b"never fetched")
            with self.session(page, confirm_ms=600000) as s:
                self.wait_for(lambda: held_off in self.log(), f"nothing said: {self.update_log()}")
                s.wait_for_window()
                print(f"\nread-only: update.json {self.state()}, log {self.update_log()}",
                      flush=True)
                self.assertEqual(self.update_log(), [ROLLING_BACK, held_off])
                self.assertEqual((self.state()["pending"], self.state()["refused"]),
                                 (NEW_VERSION, [NEW_VERSION]))
                s.check_running()

                # The folder is writable again; the next start rolls back at once.
                _stop_group(s.program)
                run("umount", "-l", folder)
                s.launch()
                self.assertEqual(s.wait_exit(timeout=120), 0)
                self.wait_for(lambda: old_started.exists() and old_started.read_text() == "0\n",
                              "the previous version was not started")
                print(f"writable: update.json {self.state()}, log {self.update_log()}", flush=True)
                self.assertEqual(self.update_log(), [ROLLING_BACK, held_off, ROLLING_BACK])
                self.assertEqual((self.state()["pending"], self.state()["refused"]),
                                 (None, [NEW_VERSION]))
                self.assertFalse(self.sibling("old").exists())

    def test_a_stalled_download_does_not_hold_off_the_confirmation(self):
        # The running version is pending; the project page offers a newer one whose download
        # stalls. The confirmation comes first, and the check (which holds the update lock through
        # its download) after it.
        shutil.copy2(binary_path(), self.sibling("old"))
        self.write_state(pending=RUNNING_VERSION, attempts=0)
        stalled = threading.Event()
        updated = f"v{RUNNING_VERSION} に更新しました"
        with ProjectPage(self.tmp / "page", delays={"/" + EXE_PATH: stalled}) as page:
            try:
                self.publish(page, self.new_version_script(self.tmp / "never"))
                with self.session(page, confirm_ms=4000,
                                  CORVANTA_TEST_UPDATE_LOCK_WAIT_MS="2000") as s:
                    self.wait_for(lambda: updated in self.log(),
                                  f"the version was not confirmed: {self.update_log()}")
                    self.wait_for(lambda: "/" + EXE_PATH in page.paths(),
                                  "the check did not start its download")
                    print(f"\nrequests {page.paths()}, update.json {self.state()}, "
                          f"log {self.update_log()}", flush=True)
                    self.assertEqual((self.state()["pending"], self.state()["attempts"]), (None, 0))
                    self.assertFalse(self.sibling("old").exists())
                    self.assertEqual(self.update_log(), [updated])
                    s.check_running()
            finally:
                stalled.set()

    def test_a_new_version_whose_window_hangs_is_never_confirmed_and_is_rolled_back(self):
        hang = compile_program(self.tmp, "hang-after-report.so", HANG_AFTER_REPORT, "-shared",
                               "-fPIC", "-ldl")
        marker = self.tmp / "new-version-started"
        new_program = self.new_version_script(marker, preload=hang)
        versions = {self.original: A, new_program: B}
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, new_program)
            with self.session(page, confirm_ms=3000) as s:
                # The new version draws its page, reports and then hangs: the hand-over is done.
                self.assertEqual(s.wait_exit(timeout=120), 0)
                self.wait_for_state(pending=NEW_VERSION, attempts=1)
                time.sleep(10)  # more than three confirmation delays
                print(f"\nhung: files {self.files(versions)}, update.json {self.state()}, "
                      f"log {self.update_log()}", flush=True)
                self.assertEqual((self.state()["pending"], self.state()["attempts"]),
                                 (NEW_VERSION, 1))
                self.assertEqual(self.files(versions), {"exe": B, "old": A, "new": "-", "bad": "-"})
                self.assertNotIn(f"v{NEW_VERSION} に更新しました", self.log())

                # The user ends the frozen widget and starts it again; at its third start the
                # previous version comes back.
                _stop_group(s.program)
                s.launch()
                self.wait_for_state(pending=NEW_VERSION, attempts=2)
                _stop_group(s.program)
                s.launch()
                self.assertEqual(s.wait_exit(timeout=120), 0)
                self.assertIn(ROLLING_BACK, self.log())
                self.wait_for(lambda: self.files(versions) == NO_FILES,
                              f"the previous version is not back alone: {self.files(versions)}")
                self.wait_for_state(pending=None, skip=NEW_VERSION, refused=[NEW_VERSION])
                self.wait_for(lambda: s.windows_named(MAIN_TITLE), "no window after the roll-back")

    def test_two_starts_at_one_instant_refuse_not_the_version_that_one_of_them_runs(self):
        # The installed new version at its second start, its previous one kept beside it; two
        # widgets of one home start together.
        marker = self.tmp / "new-version-started"
        new_program = self.new_version_script(marker)
        shutil.copy2(self.exe, self.sibling("old"))
        self.exe.write_bytes(new_program)
        os.chmod(self.exe, 0o755)
        self.write_state(pending=NEW_VERSION, attempts=1)
        versions = {self.original: A, new_program: B}
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, b"never fetched")
            with self.session(page, confirm_ms=600000) as first, \
                    self.session(page, confirm_ms=600000) as second:
                self.wait_for_state(pending=NEW_VERSION, attempts=3)
                for s in (first, second):
                    s.wait_for_window()
                time.sleep(2)
                print(f"\nfiles {self.files(versions)}, update.json {self.state()}, "
                      f"log {self.update_log()}", flush=True)
                self.assertEqual(self.files(versions), {"exe": B, "old": A, "new": "-", "bad": "-"})
                self.assertEqual((self.state()["skip"], self.state()["refused"]), (None, []))
                self.assertNotIn(ROLLING_BACK, self.log())
                self.assertEqual(self.new_starts(marker), 2)
                for s in (first, second):
                    s.check_running()

    def test_the_download_stops_at_the_manifests_size(self):
        new_program = self.new_version_script(self.tmp / "never")
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, new_program)
            # The page serves far more than the signed size.
            offered = new_program + b"#" * (48 << 20)
            (page.folder / EXE_PATH).write_bytes(offered)
            with self.session(page, confirm_ms=600000) as s:
                self.wait_for(lambda: any(l.startswith("更新を確かめられません") for l in self.log()),
                              "the check did not end")
                time.sleep(1)
                sent = page.sent.get("/" + EXE_PATH, 0)
                print(f"\nmanifest size {len(new_program)}; the page could send {sent} bytes; "
                      f"log {self.update_log()}", flush=True)
                # The wrong size, as the page announced it, though reading stopped far from the
                # whole.
                self.assertEqual(self.update_log(),
                                 [f"更新を確かめられません: サイズが違います（{len(offered)} バイト）"])
                # What the page could send includes what the sockets hold, but not the rest.
                self.assertLess(sent, 24 << 20)
                self.assertEqual(self.exe.read_bytes(), self.original)
                self.assertEqual(sorted(os.listdir(self.program_dir)), ["corvanta"])
                s.check_running()

    def test_a_last_check_far_ahead_stops_no_timed_check(self):
        # The forced check at start fails (no manifest yet), so the record keeps its time.
        self.write_state(last_check="9999-12-31T00:00:00Z")
        with ProjectPage(self.tmp / "page") as page:
            with self.session(page, confirm_ms=600000) as s:
                self.wait_for_check(s, page)
                self.wait_for(lambda: any(l.startswith("更新を確かめられません") for l in self.log()),
                              "the forced check did not end")
                self.publish_nothing_newer(page)
                s.wait_for_page()
                self.assertIsNone(s.eval("return await corvanta.invoke('check_update', {})"))
                self.wait_for_check(s, page, 2, timeout=30)
                self.wait_for(lambda: not (self.state() or {}).get("last_check", "").startswith("9999"),
                              "the timed check recorded no time")
                s.check_running()

    def test_a_sticky_folder_of_another_user_costs_no_download_and_is_said_once(self):
        # A shared folder like /tmp: everyone may write, but only the owner of a file or of the
        # folder may move that file. The program runs as a user that owns neither (root without
        # the capability to override owners).
        os.chown(self.exe, 4001, 4001)
        os.chown(self.program_dir, 4002, 4002)
        os.chmod(self.program_dir, 0o1777)
        as_other = self.tmp / "as-other-user"
        as_other.write_text(f"#!/bin/sh\nexec setpriv --bounding-set=-fowner --inh-caps=-fowner "
                            f"'{self.exe}' \"$@\"\n")
        os.chmod(as_other, 0o755)
        said = "更新を確かめられません: exe を入れ替えられません: Operation not permitted"
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, self.new_version_script(self.tmp / "never"))
            with self.session(page, confirm_ms=600000, binary=as_other) as s:
                for start in (1, 2):
                    s.wait_for_window()
                    self.wait_for_check(s, page, start)
                    self.wait_for(lambda: (self.state() or {}).get("unplaceable") == NEW_VERSION,
                                  f"the folder was not refused: {self.log()}")
                    time.sleep(2)
                    print(f"\nstart {start}: downloads {page.paths().count('/' + EXE_PATH)}; "
                          f"log {self.update_log()}", flush=True)
                    self.assertEqual(self.update_log(), [said])
                    self.assertEqual(page.paths().count("/" + EXE_PATH), 0)
                    self.assertEqual(sorted(os.listdir(self.program_dir)), ["corvanta"])
                    self.assertEqual(self.exe.read_bytes(), self.original)
                    s.check_running()
                    _stop_group(s.program)
                    s.launch()

    # --- a folder that cannot take the new file: no download, nothing left, said once

    def folder_cannot_take_the_new_file(self, kind):
        private_mounts()
        folder = str(self.program_dir)
        if kind == "full":
            # Room for the program and half a megabyte: the new version is two.
            run("mount", "-t", "tmpfs", "-o", f"size={len(self.original) + 512 * 1024}", "tmpfs",
                folder)
            shutil.copy2(binary_path(), self.exe)
            program = self.new_version_script(self.tmp / "never") + b"#" * (2 << 20) + b"\n"
            reason = "No space left on device"
        else:
            run("mount", "--bind", folder, folder)
            run("mount", "-o", "remount,bind,ro", folder)
            program = self.new_version_script(self.tmp / "never")
            reason = "Read-only file system"
        self.addCleanup(run, "umount", "-l", folder)
        free_before = os.statvfs(folder).f_bfree
        said = f"更新を確かめられません: {self.sibling('new')}: {reason}"
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, program)
            with self.session(page, confirm_ms=600000) as s:
                self.wait_for(lambda: said in self.log(), "the folder was not refused")
                s.wait_for_window()
                for start in (1, 2):
                    self.assertEqual(self.log().count(said), 1, f"start {start}")
                    self.assertEqual(page.paths().count("/" + EXE_PATH), 0, f"start {start}")
                    self.assertEqual(sorted(os.listdir(self.program_dir)), ["corvanta"])
                    if kind == "full":  # a bind mount shares the space of the folder below
                        self.assertEqual(os.statvfs(folder).f_bfree, free_before)
                    self.assertEqual(self.exe.read_bytes(), self.original)
                    self.assertEqual(self.state()["unplaceable"], NEW_VERSION)
                    s.check_running()
                    if start == 1:  # the next start tries again before any download, quietly
                        _stop_group(s.program)
                        s.launch()
                        s.wait_for_window()
                        self.wait_for(lambda: page.paths().count("/latest.json") == 2,
                                      "no second check")
                        time.sleep(1)

    def test_a_read_only_program_folder_costs_no_download(self):
        self.folder_cannot_take_the_new_file("read-only")

    def test_a_full_program_folder_keeps_no_partial_file(self):
        self.folder_cannot_take_the_new_file("full")

    def test_a_signed_file_that_is_no_program_here_never_takes_the_place(self):
        windows_build = b"MZ\x90\x00\x03 a program for another system"
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, windows_build)
            with self.session(page, confirm_ms=600000) as s:
                self.wait_for(lambda: NO_PROGRAM_HERE in self.log(), "the file was not refused")
                s.check_running()
                self.assertEqual(self.exe.read_bytes(), self.original)
                for tag in ("new", "old", "bad"):
                    self.assertFalse(self.sibling(tag).exists(), tag)
                self.assertEqual(self.state()["refused_files"],
                                 [hashlib.sha256(windows_build).hexdigest()])
                self.assertIsNone(self.state()["skip"])
                self.start_again_runs_the_previous_version(s, page)

    def test_a_signed_file_for_another_machine_leaves_the_version_to_this_machines_file(self):
        # An ELF program for aarch64, signed like every build of the version.
        other_machine = (b"\x7fELF\x02\x01\x01" + b"\0" * 9 + b"\x02\x00\xb7\x00"
                         + b"\0" * 100)
        marker = self.tmp / "new-version-started"
        this_machine = self.new_version_script(marker)
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, other_machine)
            with self.session(page, confirm_ms=600000) as s:
                self.wait_for(lambda: NO_PROGRAM_HERE in self.log(), "the file was not refused")
                self.assertEqual(self.state()["refused_files"],
                                 [hashlib.sha256(other_machine).hexdigest()])
                self.assertEqual(self.state()["refused"], [])
                self.assertEqual(self.exe.read_bytes(), self.original)

                # This machine's file of the same version, offered next, is fetched and installed,
                # and the new version comes up.
                self.publish(page, this_machine)
                _stop_group(s.program)
                s.launch()
                self.assertEqual(s.wait_exit(timeout=90), 0)
                self.assertEqual(page.paths().count("/" + EXE_PATH), 2)
                self.wait_for_the_new_version(s, this_machine, marker)
                print(f"\nfiles {self.files({self.original: A, this_machine: B})}, update.json "
                      f"{self.state()}", flush=True)

    # --- the hand-over: the new version has come up when its widget is on screen

    def test_the_previous_version_ends_once_the_new_ones_page_is_drawn(self):
        marker = self.tmp / "new-version-started"
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, self.new_version_script(marker))
            with self.session(page, confirm_ms=600000) as s:
                self.assertEqual(s.wait_exit(timeout=90), 0)
                # At once: what the user sees when the previous version has gone.
                shot = s.screenshot(self.tmp / "at-hand-over.png")
                shown = s.windows_named(MAIN_TITLE)
                self.assertEqual(len(shown), 1, "the new version's window is not there")
                g = s.geometry(shown[0])
                colours = int(subprocess.run(
                    ["convert", str(shot), "-crop", f"{g['width']}x{g['height']}+{g['x']}+{g['y']}",
                     "-format", "%k", "info:"], capture_output=True, text=True, check=True).stdout)
                print(f"\nat the hand-over: window {g}, {colours} colours in it; shot {shot}",
                      flush=True)
                if os.environ.get("CORVANTA_E2E_KEEP"):
                    shutil.copy(shot, Path(os.environ["CORVANTA_E2E_KEEP"]) / shot.name)
                # A page is drawn with text, in many shades; an empty window is one colour.
                self.assertGreater(colours, 16)
                self.wait_for_state(pending=NEW_VERSION, attempts=1)

    # --- a new version stopped from outside is tried again

    def test_a_new_version_killed_from_outside_before_it_reports_is_tried_again(self):
        marker = self.tmp / "new-version-started"
        pid_file = self.tmp / "first-start-pid"
        # Its first start waits to be killed (as by the OOM killer or a session's end); the next
        # one runs.
        script = self.new_version_script(marker).replace(
            b"CORVANTA_TEST_UPDATE_VERSION",
            f"[ -e '{pid_file}' ] || {{ echo $$ > '{pid_file}.tmp'; mv '{pid_file}.tmp' "
            f"'{pid_file}'; exec sleep 60; }}\nCORVANTA_TEST_UPDATE_VERSION".encode(), 1)
        with ProjectPage(self.tmp / "page") as page:
            self.publish(page, script)
            with self.session(page, confirm_ms=600000) as s:
                self.wait_for(lambda: pid_file.exists(), "the new version was not started", 90)
                os.kill(int(pid_file.read_text()), 9)
                try_again = (f"v{NEW_VERSION} を今は起動できないため、前の版に戻しました。"
                             "次の起動で試し直します")
                self.wait_for(lambda: try_again in self.log(), "the previous version was not put back")
                self.assertEqual(self.update_log()[-2:], [
                    "新しい版を起動できません: Killed で終わりました", try_again])
                s.check_running()
                self.assertEqual(self.exe.read_bytes(), self.original)
                self.wait_for_state(pending=None, refused=[], skip=None, handed_over=NEW_VERSION)

                # The next start installs it again and hands over to it.
                _stop_group(s.program)
                s.launch()
                self.assertEqual(s.wait_exit(timeout=90), 0)
                self.wait_for_the_new_version(s, script, marker, starts=2)
                print(f"\nafter the second start: files "
                      f"{self.files({self.original: A, script: B})}, update.json {self.state()}",
                      flush=True)

    # --- a roll-back where the folder takes neither a second name nor a copy

    def test_a_roll_back_that_cannot_keep_the_failed_version_still_puts_the_previous_one_back(self):
        private_mounts()
        folder = str(self.program_dir)
        # The folder and two files: no room for a third name, be it a link or a copy.
        run("mount", "-t", "tmpfs", "-o", "nr_inodes=3", "tmpfs", folder)
        self.addCleanup(run, "umount", "-l", folder)
        marker = self.tmp / "new-version-started"
        new_program = self.new_version_script(marker)
        shutil.copy2(binary_path(), self.sibling("old"))
        self.exe.write_bytes(new_program)
        os.chmod(self.exe, 0o755)
        self.write_state(pending=NEW_VERSION, attempts=2)
        versions = {self.original: A, new_program: B}
        with ProjectPage(self.tmp / "page") as page, self.session(page, confirm_ms=3000) as s:
            self.publish(page, b"never fetched")
            # Its third start: the new version rolls back and relaunches the previous one.
            self.assertEqual(s.wait_exit(timeout=90), 0)
            self.assertIn(f"v{NEW_VERSION} が起動できていないため、前の版に戻します", self.log())
            self.wait_for(lambda: s.windows_named(MAIN_TITLE), "no window after the roll-back")
            time.sleep(5)  # longer than the confirmation delay
            print(f"\nafter the roll-back: files {self.files(versions)}, update.json "
                  f"{self.state()}, log {self.update_log()}", flush=True)
            self.assertNotIn("前の版に戻せません", "\n".join(self.log()))
            self.assertEqual(self.files(versions), NO_FILES)
            self.assertEqual((self.state()["pending"], self.state()["skip"]), (None, NEW_VERSION))
            self.assertNotIn(f"v{NEW_VERSION} に更新しました", self.log())

if __name__ == "__main__":
    unittest.main()
