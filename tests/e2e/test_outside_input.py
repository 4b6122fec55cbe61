"""Outside input and stored files against the real program under Xvfb: leftovers of interrupted
saves at the start, and page messages that are nested too deep or carry long Japanese text."""

import unittest

from corvanta_e2e import Session

INVOKE = """
try { return ['answered', await corvanta.invoke(%r, %s)]; } catch (e) { return ['failed', e]; }
"""


class OutsideInputTest(unittest.TestCase):
    def test_leftovers_of_interrupted_saves_are_removed_at_the_start_and_nothing_else(self):
        config = "../config/jp.corvanta.widget/"
        data = "../data/jp.corvanta.widget/"
        leftovers = [config + ".tmpQ3xk9Z", config + ".tmp000000", data + ".tmpabcdef",
                     data + "images/.tmpZZZZZZ"]
        kept = [config + "notes.txt", config + ".tmpQ3xk9", data + "images/.tmpZZZZZZZ",
                data + "logs/.tmpQ3xk9Z", "../config/.tmpQ3xk9Z"]
        with Session(files={path: "left over" for path in leftovers + kept}) as s:
            s.wait_for_window()
            s.wait_for_page()
            for path in leftovers:
                self.assertFalse((s.home / path).exists(), path)
            for path in kept:
                self.assertEqual((s.home / path).read_text(), "left over", path)

    def test_a_message_nested_too_deep_is_refused_and_the_program_goes_on(self):
        with Session() as s:
            s.wait_for_window()
            s.wait_for_page()
            # A page reaches the bridge only through its API, whose JSON text carries the value as
            # deep as the engine can write it; past the limit the message is refused unread.
            for depth in (129, 10_000):
                value = "{value: JSON.parse('['.repeat(%d) + ']'.repeat(%d))}" % (depth, depth)
                state, text = s.eval(INVOKE % ("set_quality", value))
                self.assertEqual(state, "failed")
                self.assertIn("ページからの呼び出しが読めません", text)
                self.assertIn("nested more than 128 deep", text)
            # Within the limit the argument error shows the value's first 40 characters.
            state, text = s.eval(INVOKE % ("set_quality", "{value: JSON.parse('['.repeat(120) + ']'.repeat(120))}"))
            self.assertEqual(state, "failed")
            self.assertTrue(text.endswith("[" * 40 + "… でした"), text)
            s.check_running()
            self.assertEqual(s.eval("return (await corvanta.invoke('settings', {})).count"), 1)

    def test_a_long_japanese_value_is_cut_between_characters(self):
        with Session() as s:
            s.wait_for_window()
            s.wait_for_page()
            state, text = s.eval(INVOKE % ("copy_image", "{name: ['コ'.repeat(1000)]}"))
            self.assertEqual(state, "failed")
            self.assertNotIn("\ufffd", text)
            self.assertTrue(text.endswith('["' + "コ" * 38 + "… でした"), text)


if __name__ == "__main__":
    unittest.main()
