"""End-to-end harness: the real program under its own Xvfb, with a temporary HOME.

    with Session(binary) as s:            # Xvfb on a free display, temp HOME/XDG, dbus-run-session
        wid = s.wait_for_window()         # X window id of window `main` (title "Corvanta")
        s.eval("return await corvanta.invoke('settings', {})")   # test builds: runs in the page
        s.screenshot("shot.png"); s.pixel(10, 10); s.log_text()

Everything the session starts runs in process groups of its own and is stopped by their ids when
the session ends. Network sources point at a closed local port unless a test gives its own
servers, so nothing leaves 127.0.0.1. Environment: CORVANTA_BINARY (the program), and
CORVANTA_E2E_KEEP=1 to keep the temporary folder for a look afterwards.
"""

import ctypes
import http.server
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
from pathlib import Path

CLOSED_PORT_URL = "http://127.0.0.1:9"  # the discard port: refused at once
MAIN_TITLE = "Corvanta"


class PageError(Exception):
    """A script run in the page failed; the message is the page's error text."""


def binary_path():
    path = os.environ.get("CORVANTA_BINARY")
    if not path:
        raise RuntimeError("CORVANTA_BINARY is not set")
    return path


def private_mounts():
    """Puts this test process in a mount namespace of its own (root only), so that the folders it
    mounts are seen by it and the programs it starts, and by nothing else on the machine."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("mounting needs root")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
        raise unittest.SkipTest(f"no mount namespace: {os.strerror(ctypes.get_errno())}")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True, capture_output=True)


# Pointer motions in one drag.
DRAG_STEPS = 12


def start_x_server(command, env=None):
    """Starts an X server (Xvfb, Xephyr) on a display it picks itself; returns it and ":N"."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        [command[0], "-displayfd", str(write_end), *command[1:]], pass_fds=(write_end,), env=env,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        raise RuntimeError(f"{command[0]} gave no display number")
    return server, f":{number}"


def _stop_group(process, grace=3.0):
    """Stops the process group led by `process` (started with start_new_session)."""
    if process is None or process.poll() is not None and not _group_alive(process.pid):
        return
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            process.poll()
            if not _group_alive(process.pid):
                return
            time.sleep(0.05)


def _group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def same_pixels(shot, other, crop=None):
    """Whether two screenshots (or their `crop`, "WxH+X+Y") have the same pixels."""
    extract = ["-extract", crop] if crop else []
    return subprocess.run(["compare", "-metric", "AE", *extract, str(shot), str(other), "null:"],
                          capture_output=True, text=True).stderr.strip() == "0"


def colours(shot, crop):
    """The colours in `crop` ("WxH+X+Y") of a screenshot, as "#rrggbb"."""
    out = subprocess.run(["convert", str(shot), "-crop", crop, "-depth", "8", "-unique-colors",
                          "txt:-"], capture_output=True, text=True, check=True).stdout
    return [f"#{m.lower()}" for m in re.findall(r"#([0-9A-Fa-f]{6})", out)]


class Session:
    def __init__(self, binary=None, env=None, tray=False, screen="1280x800x24", files=None):
        """`env`: extra environment of the program; `files`: {path relative to HOME: text} written
        before the start. The program's XDG folders are siblings of HOME (see program_env), so its
        files are reached as "../config/jp.corvanta.widget/window.json" and
        "../data/jp.corvanta.widget/schedule.json"."""
        self.binary = binary or binary_path()
        self.extra_env = env or {}
        self.tray = tray
        self.screen = screen
        self.files = files or {}
        self.root = None
        self.display = None
        self.xvfb = None
        self.trayer = None
        self.stderr_path = None
        self.program = None
        self._control = None
        self._control_file = None

    # --- life cycle

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self.root = Path(tempfile.mkdtemp(prefix="corvanta-e2e-"))
        self.home = self.root / "home"
        for sub in ("config", "data", "cache", "run"):
            (self.root / sub).mkdir(parents=True)
        (self.root / "run").chmod(0o700)
        self.home.mkdir()
        for relative, text in self.files.items():
            target = self.home / relative
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(text, encoding="utf-8")
        self.display = self._start_xvfb()
        if self.tray:
            self.start_tray()
        self.launch()

    def start_tray(self):
        """Starts the tray host (trayer) and waits until it takes icons in."""
        self.trayer = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
             "--height", "24", "--SetDockType", "false", "--SetPartialStrut", "false"],
            env=self.x_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.wait_until(lambda: self._tray_manager_present(), 10, "no tray manager")

    def launch(self):
        """Starts the program (again) in the same display and folders."""
        self.control_path = self.root / f"control-{time.monotonic_ns()}.sock"
        env = self.program_env()
        env["CORVANTA_TEST_CONTROL"] = str(self.control_path)
        self.stdout_path = self.root / "stdout.txt"
        self.stderr_path = self.root / "stderr.txt"
        with open(self.stdout_path, "ab") as out, open(self.stderr_path, "ab") as err:
            self.program = subprocess.Popen(["dbus-run-session", "--", self.binary], env=env,
                                            stdout=out, stderr=err, start_new_session=True)
        self._control = None

    def stop(self):
        self._close_control()
        _stop_group(self.program)
        _stop_group(self.trayer)
        _stop_group(self.xvfb)
        if self.root and not os.environ.get("CORVANTA_E2E_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)
        elif self.root:
            print(f"kept {self.root}")

    def _start_xvfb(self):
        self.xvfb, display = start_x_server(
            ["Xvfb", "-screen", "0", self.screen, "-nolisten", "tcp", "-noreset"])
        return display

    # --- environment

    def x_env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTA_", "XDG_", "DBUS_"))}
        env.pop("WAYLAND_DISPLAY", None)
        env.update(DISPLAY=self.display, HOME=str(self.home), NO_AT_BRIDGE="1", LANG="C.UTF-8")
        return env

    def program_env(self):
        env = self.x_env()
        env.update(
            XDG_CONFIG_HOME=str(self.root / "config"),
            XDG_DATA_HOME=str(self.root / "data"),
            XDG_CACHE_HOME=str(self.root / "cache"),
            XDG_RUNTIME_DIR=str(self.root / "run"),
            CORVANTA_TEST_SPLA3_URL=CLOSED_PORT_URL,
            CORVANTA_TEST_INK_URL=CLOSED_PORT_URL,
            CORVANTA_TEST_IMAGE_PREFIXES=CLOSED_PORT_URL + "/",
            CORVANTA_TEST_UPDATE_URL=CLOSED_PORT_URL + "/",
        )
        env.update(self.extra_env)
        return env

    @property
    def config_dir(self):
        return self.root / "config" / "jp.corvanta.widget"

    @property
    def data_dir(self):
        return self.root / "data" / "jp.corvanta.widget"

    # --- waiting and X

    @staticmethod
    def wait_until(condition, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(what)
            time.sleep(0.05)

    def drag(self, start, distance):
        """Presses the left button at the screen point `start`, moves by `distance` in steps, as a
        hand does, and releases it there."""
        x, y = start
        self.x("xdotool", "mousemove", str(x), str(y))
        time.sleep(0.1)
        self.x("xdotool", "mousedown", "1")
        for i in range(1, DRAG_STEPS + 1):
            time.sleep(0.03)
            self.x("xdotool", "mousemove", str(x + distance[0] * i // DRAG_STEPS),
                   str(y + distance[1] * i // DRAG_STEPS))
        time.sleep(0.1)
        self.x("xdotool", "mouseup", "1")
        time.sleep(0.3)

    def x(self, *args, check=True):
        """Runs an X client (xdotool, xprop, …) on the session's display; returns its output."""
        result = subprocess.run(args, env=self.x_env(), capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise RuntimeError(f"{args[0]} failed: {result.stderr.strip()}")
        return result.stdout

    def use_browser(self, script):
        """Makes a shell script of `script`'s lines the session's default browser for https; the
        program's "open in the browser" items start it with the URL as $1."""
        browser = self.root / "browser.sh"
        browser.write_text("#!/bin/sh\n" + script + "\n")
        browser.chmod(0o755)
        apps = self.root / "data" / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "test-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test browser\n"
            f"Exec={browser} %u\nMimeType=x-scheme-handler/https;\n")
        (self.root / "config" / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n")

    def clipboard_files(self):
        """The paths that the clipboard offers as `text/uri-list`; none when it offers nothing."""
        result = subprocess.run(["xclip", "-selection", "clipboard", "-t", "text/uri-list", "-o"],
                                env=self.x_env(), capture_output=True, timeout=20)
        if result.returncode != 0:
            return []
        return [urllib.parse.unquote(u.removeprefix("file://"))
                for u in result.stdout.decode().split("\r\n") if u]

    def toplevel_ids(self):
        """The windows whose parent is the root window (no window manager reparents them here)."""
        out = self.x("xwininfo", "-root", "-children")
        return [int(m, 16) for m in re.findall(r"^\s+(0x[0-9a-f]+)", out, re.M)]

    def windows_named(self, title, visible=True, toplevel=True):
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", f"^{title}$"]
        ids = [int(w) for w in self.x(*args, check=False).split()]
        if toplevel:
            tops = set(self.toplevel_ids())
            ids = [w for w in ids if w in tops]
        return ids

    def wait_for_window(self, title=MAIN_TITLE, timeout=20, visible=True):
        """The X id of the (visible) top-level window with exactly this title, once it is there."""
        def found():
            self.check_running()
            ids = self.windows_named(title, visible)
            return ids[0] if ids else None
        return self.wait_until(found, timeout, f"window {title!r} did not appear")

    def is_viewable(self, window_id):
        return "IsViewable" in self.x("xwininfo", "-id", str(window_id), check=False)

    def tray_icon(self, timeout=20):
        """The X id of the program's icon embedded in the tray (sessions started with tray=True)."""
        def found():
            self.check_running()
            tops = set(self.toplevel_ids())
            ids = [w for w in self.windows_named(MAIN_TITLE, toplevel=False) if w not in tops]
            return ids[0] if ids else None
        return self.wait_until(found, timeout, "no tray icon")

    def popup_menus(self):
        """The visible popup menus of the program."""
        menus = []
        for w in self.toplevel_ids():
            kind = self.x("xprop", "-id", str(w), "_NET_WM_WINDOW_TYPE", check=False)
            if "POPUP_MENU" in kind and self.is_viewable(w):
                menus.append(w)
        return menus

    def click(self, window_id, button=1, x=5, y=5):
        """Presses and releases a mouse button at (x, y) of the window."""
        self.x("xdotool", "mousemove", "--window", str(window_id), str(x), str(y), "click", str(button))

    def geometry(self, window_id):
        out = self.x("xdotool", "getwindowgeometry", "--shell", str(window_id))
        values = dict(line.split("=", 1) for line in out.split())
        return {k.lower(): int(v) for k, v in values.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}

    def _tray_manager_present(self):
        out = self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False)
        owner = self.x("xdotool", "search", "--class", "trayer", check=False)
        return bool(owner.strip()) or "window id" in out

    def screenshot(self, path=None, window_id=None):
        path = Path(path) if path else self.root / f"shot-{time.monotonic_ns()}.png"
        self.x("import", "-window", str(window_id) if window_id else "root", str(path))
        return path

    def steady_screenshot(self, accept, crop=None, timeout=60):
        """A screenshot of the screen (or of its `crop`, "WxH+X+Y") once two taken in a row are
        the same and `accept(shot)` holds: what a person sees when the program has drawn,
        however long this machine takes to draw it."""
        previous = []

        def steady():
            shot = self.root / f"steady-{time.monotonic_ns()}.bmp"
            self.x("import", "-window", "root", *(["-crop", crop, "+repage"] if crop else []),
                   str(shot))
            settled = previous and same_pixels(previous[-1], shot)
            previous.append(shot)
            return shot if settled and accept(shot) else None
        return self.wait_until(steady, timeout, "the screen did not settle")

    def pixel(self, x, y, shot=None):
        """The colour at (x, y) of the screen (or of `shot`) as "#rrggbb"."""
        shot = shot or self.screenshot()
        out = subprocess.run(
            ["convert", str(shot), "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
            capture_output=True, text=True, check=True).stdout
        colour = re.search(r"#([0-9A-Fa-f]{6})", out.splitlines()[-1])
        return "#" + colour.group(1).lower()

    # --- the program

    def check_running(self):
        if self.program.poll() is not None:
            raise RuntimeError(f"the program ended with {self.program.returncode}: {self.stderr()}")

    def wait_exit(self, timeout=20):
        return self.program.wait(timeout=timeout)

    def stderr(self):
        if not self.stderr_path or not self.stderr_path.exists():
            return ""
        return self.stderr_path.read_text(errors="replace")

    def log_text(self):
        log = self.data_dir / "logs" / "corvanta.log"
        return log.read_text(encoding="utf-8") if log.exists() else ""

    def _connect(self):
        if self._control:
            return self._control
        def connected():
            self.check_running()
            if not self.control_path.exists():
                return None
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(str(self.control_path))
            except OSError:
                s.close()
                return None
            return s
        self._control = self.wait_until(connected, 20, "no test control socket")
        self._control.settimeout(30)
        self._control_file = self._control.makefile("rwb")
        return self._control

    def _close_control(self):
        if self._control_file:
            self._control_file.close()
        if self._control:
            self._control.close()
        self._control = self._control_file = None

    def eval(self, script, window="main"):
        """Runs `script` as the body of an async function in the window's page; its JSON result."""
        return self._request({"window": window, "script": script})

    def labels(self):
        """Every GTK label of the program (menus, tooltips): [{"text", "unknown", "mapped"}], where
        "unknown" counts the glyphs that Pango found in no font."""
        return self._request({"labels": True})

    def processes_named(self, name):
        """Pids of this session's processes (those started with its control socket) named `name`."""
        marker = f"CORVANTA_TEST_CONTROL={self.control_path}".encode()
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                if (entry / "comm").read_text().strip() != name:
                    continue
                if marker in (entry / "environ").read_bytes().split(b"\0"):
                    found.append(int(entry.name))
            except OSError:
                continue
        return found

    def times_served(self, path):
        """How often the web views have asked the program for the embedded file `path`."""
        return self._request({"served": path})

    def _request(self, request):
        self._connect()
        self._control_file.write((json.dumps(request) + "\n").encode())
        self._control_file.flush()
        line = self._control_file.readline()
        if not line:
            raise RuntimeError(f"the program closed the test control: {self.stderr()}")
        answer = json.loads(line)
        if not answer["ok"]:
            raise PageError(answer["error"])
        return answer.get("value")

    def wait_for_page(self, window="main", timeout=20):
        """Waits until the page has loaded and the page API is there."""
        def ready():
            try:
                return self.eval("return document.readyState === 'complete' && "
                                 "typeof corvanta === 'object'", window)
            except PageError:
                return False
        self.wait_until(ready, timeout, f"page of {window} did not load")


class LocalServer:
    """A threaded HTTP server on 127.0.0.1 answering with `handler`, served from a thread of its own
    inside a with block; `tls` = (certificate, key) makes it HTTPS. Closing it waits for the
    handlers still running, so a handler held by the test is let go before the block ends."""

    def __init__(self, handler, tls=None):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.scheme = "https" if tls else "http"
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    @property
    def prefix(self):
        return f"{self.scheme}://127.0.0.1:{self.server.server_address[1]}/"


class HangingServer:
    """A local server that takes every connection and its request and never answers: a picture
    host that hangs. `connections` counts the requests that have arrived and are held open."""

    def __init__(self):
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(128)
        self._held = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._stopped = False

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stopped = True
        self._listener.close()
        with self._lock:
            for connection in self._held:
                connection.close()

    def _accept(self):
        while not self._stopped:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                self._held.append(connection)

    @property
    def connections(self):
        with self._lock:
            return len(self._held)

    @property
    def prefix(self):
        return f"http://127.0.0.1:{self._listener.getsockname()[1]}/"

    def picture_url(self, number):
        """A picture URL under this host whose name carries a picture id of its own."""
        return f"{self.prefix}img/{number:064x}_0.png"


# Starts `count` gear_image calls that stay pending; each one's end is counted in the page.
START_PICTURE_CALLS = """
window.__pictures = {settled: 0};
for (const url of %s) {
  corvanta.invoke('gear_image', {url}).then(
      () => { window.__pictures.settled += 1; }, () => { window.__pictures.settled += 1; });
}
return null;
"""
