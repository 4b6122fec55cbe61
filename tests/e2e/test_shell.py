"""The shell end to end: the window, the page API, the content security policy, start-up failures
and the tray icon, against the real program under Xvfb."""

import base64
import http.server
import os
import subprocess
import unittest

from corvanta_e2e import LocalServer, PageError, Session, binary_path

BACKGROUND = "#292d30"

# A 1×1 red PNG.
RED_PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC")

LOAD_PICTURE = """
const img = document.createElement('img');
const done = new Promise((resolve) => {
  img.onload = () => resolve('loaded');
  img.onerror = () => resolve('failed');
});
img.src = %s;
document.body.appendChild(img);
return await done;
"""


NOT_TOP_FRAME = "ページ本体以外からの呼び出しは受け付けません"

# A subframe of the page (set up by the script part given) calls `settings` through its own message
# handler, as a script of that frame would.
SUBFRAME_CALL = """
const frame = document.createElement('iframe');
%s
const loaded = new Promise((resolve) => { frame.onload = () => resolve(true); });
document.body.appendChild(frame);
if (!(await Promise.race([loaded, new Promise((r) => setTimeout(r, 10000, false))]))) {
  return ['not loaded', frame.contentWindow.location.href];
}
try {
  const answer = await frame.contentWindow.webkit.messageHandlers.corvanta.postMessage(
      JSON.stringify({kind: 'invoke', command: 'settings', args: {}}));
  return ['served', answer];
} catch (e) {
  return ['refused', String(e)];
} finally {
  frame.remove();
}
"""


class PictureServer(LocalServer):
    """A local HTTP server that counts the requests it gets."""

    def __init__(self):
        hits = self.hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(RED_PNG)))
                self.end_headers()
                self.wfile.write(RED_PNG)

            def log_message(self, *args):
                pass

        super().__init__(Handler)

    @property
    def url(self):
        return f"{self.prefix}picture.png"


class ShellTest(unittest.TestCase):
    def test_window_appears_undecorated_at_its_size_and_colour(self):
        with Session() as s:
            wid = s.wait_for_window()
            s.wait_for_page()
            g = s.geometry(wid)
            self.assertEqual((g["width"], g["height"]), (244, 84))
            hints = s.x("xprop", "-id", str(wid), "_MOTIF_WM_HINTS")
            # flags 0x2 (decorations given), decorations 0: no title bar and no frame.
            self.assertIn("= 0x2, 0x0, 0x0", hints)
            shot = s.screenshot()
            for dx, dy in ((1, 1), (g["width"] - 2, 1), (1, g["height"] - 2), (g["width"] - 2, g["height"] - 2)):
                self.assertEqual(s.pixel(g["x"] + dx, g["y"] + dy, shot), BACKGROUND, (dx, dy))

    def test_page_calls_fail_with_the_command_and_argument_named(self):
        with Session() as s:
            s.wait_for_window()
            s.wait_for_page()
            call = "try { return ['ok', await corvanta.invoke(%s, %s)]; } catch (e) { return ['failed', e]; }"
            for command, args, needles in (
                ("no_such_command", "{}", ["no_such_command"]),
                ("Settings", "{}", ["Settings"]),
                ("set_quality", "{value: 90.5}", ["set_quality", "value"]),
                ("set_quality", "{}", ["set_quality", "value"]),
                ("gear_image", "{}", ["gear_image", "url"]),
            ):
                with self.subTest(command=command, args=args):
                    state, text = s.eval(call % (repr(command), args))
                    self.assertEqual(state, "failed")
                    for needle in needles:
                        self.assertIn(needle, text)
            # A synchronous command of the program answers through the same road.
            self.assertEqual(s.eval("return (await corvanta.invoke('settings', {})).count"), 1)

    def test_window_operations_are_served_and_others_refused(self):
        with Session() as s:
            s.wait_for_window()
            s.wait_for_page()
            self.assertEqual(s.eval("return await corvanta.window.scaleFactor()"), 1)
            self.assertEqual(s.eval("return await corvanta.window.innerSize()"), {"width": 244, "height": 84})
            self.assertIsNotNone(s.eval("return typeof (await corvanta.listen('reload', () => {}))"))
            # A message past the page API: without the window's secret it reaches nothing, not
            # even the list of window operations.
            for prefix in ("", "0" * 64):
                refused = s.eval("""
                    try {
                      await window.webkit.messageHandlers.corvanta.postMessage(
                          %r + JSON.stringify({kind: 'window', op: 'close'}));
                      return 'served';
                    } catch (e) { return String(e); }""" % prefix)
                self.assertIn(NOT_TOP_FRAME, refused)
            self.assertEqual(len(s.windows_named("Corvanta")), 1)

    def test_only_the_pages_top_frame_reaches_the_program(self):
        with Session() as s:
            s.wait_for_window()
            s.wait_for_page()
            for what, setup in (
                ("about:blank", ""),
                ("our own page", "frame.src = '/quality.html';"),
            ):
                with self.subTest(frame=what):
                    state, text = s.eval(SUBFRAME_CALL % setup)
                    self.assertEqual(state, "refused", text)
                    self.assertIn(NOT_TOP_FRAME, text)
            # The page itself is still served.
            self.assertEqual(s.eval("return (await corvanta.invoke('settings', {})).count"), 1)

    def test_policy_blocks_remote_pictures_and_lets_data_urls_show(self):
        with PictureServer() as server, Session() as s:
            s.wait_for_window()
            s.wait_for_page()
            self.assertEqual(s.eval(LOAD_PICTURE % repr(server.url)), "failed")
            data_url = "data:image/png;base64," + base64.b64encode(RED_PNG).decode()
            self.assertEqual(s.eval(LOAD_PICTURE % repr(data_url)), "loaded")
            self.assertEqual(server.hits, [])

    def test_pages_stay_on_the_shells_scheme(self):
        with PictureServer() as server, Session() as s:
            s.wait_for_window()
            s.wait_for_page()
            start = s.eval("return location.href")
            self.assertTrue(start.startswith("corvanta://"), start)
            self.assertIsNone(s.eval("return window.open(%r)" % server.url))
            s.eval("location.href = %r; return null" % server.url)
            s.eval("await new Promise((r) => setTimeout(r, 1000)); return null")
            self.assertEqual(s.eval("return location.href"), start)
            self.assertEqual(len(s.windows_named("Corvanta")), 1)
            self.assertEqual(server.hits, [])

    def test_tray_icon_toggles_on_left_release_and_opens_its_menu_on_right_click(self):
        with Session(tray=True) as s:
            main = s.wait_for_window()
            s.wait_for_page()
            icon = s.tray_icon()
            s.click(icon, 1)
            s.wait_until(lambda: not s.is_viewable(main), 10, "a left click did not hide the widget")
            s.click(icon, 1)
            s.wait_until(lambda: s.is_viewable(main), 10, "a left click did not show the widget")
            self.assertEqual(s.popup_menus(), [])
            s.click(icon, 3)
            s.wait_until(s.popup_menus, 10, "a right click opened no menu")
            self.assertTrue(s.is_viewable(main))

    def test_zoom_keys_and_the_web_views_menu_do_nothing(self):
        with Session() as s:
            main = s.wait_for_window()
            s.wait_for_page()
            s.x("xdotool", "mousemove", "--window", str(main), "100", "40")
            s.x("xdotool", "key", "--window", str(main), "ctrl+plus", "ctrl+minus", "ctrl+plus")
            s.x("xdotool", "keydown", "ctrl", "click", "4", "click", "4", "keyup", "ctrl")
            s.eval("document.addEventListener('contextmenu', (e) => e.stopImmediatePropagation(), true);"
                   "return null")
            s.click(main, 3, 100, 40)
            s.eval("await new Promise((r) => setTimeout(r, 500)); return null")
            self.assertEqual(s.eval("return [devicePixelRatio, innerWidth]"), [1, 244])
            self.assertEqual(s.popup_menus(), [])

    def test_start_without_display_exits_101(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([binary_path()], env=env, capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 101)
        self.assertTrue(result.stderr.decode().startswith("Corvantaの起動に失敗しました: "),
                        result.stderr.decode())


if __name__ == "__main__":
    unittest.main()
