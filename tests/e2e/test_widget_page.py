"""The widget page in the real web view: cards drawn from a stored schedule.json, the stored
pictures and the rounded font loaded from the embedded files, at 1, 3 and 5 cards and at zoom 150.

The screenshots stay in CORVANTA_E2E_SHOTS when that folder is given, for a person to look at."""

import datetime
import json
import os
import unittest
from pathlib import Path

from corvanta_e2e import Session

BACKGROUND = "#292d30"


def at(hours):
    now = datetime.datetime.now(datetime.timezone.utc).replace(minute=0, second=0, microsecond=0)
    return (now + datetime.timedelta(hours=hours)).strftime("%Y-%m-%dT%H:%M:%SZ")


def gear(name, picture, image=None):
    return {"name": name, "id": picture, "image": image}


# Five shifts of 8 hours, the first one running; every kind of card and picture fallback.
SHIFTS = [
    ("アラマキ砦", "REGULAR", gear("ヨコヅナ", 23),
     [gear("スプラシューター", 40), gear("ノヴァブラスター", 200), gear("スプラチャージャー", 2010), gear("パラシェルター", 6000)]),
    ("", "BIG_RUN", gear("タツ", 24),
     [gear("ランダム（緑）", -1), gear("ランダム", None), gear("クマサン印のブラスター", 20900), gear("クマサン印のスピナー", 24900)]),
    ("ムニ・エール海洋発電所", "TEAM_CONTEST", gear("ジョー", 25),
     [gear("ジムワイパー", 8000), gear("トライストリンガー", 7010), gear("スパッタリー", 5000), gear("バケットスロッシャー", 3000)]),
    ("トキシラズいぶし工房", "REGULAR", gear("ジョー", 25),
     [gear("パブロ", 1100), gear("スプラローラー", 1010), gear("バレルスピナー", 4010), gear("H3リールガン", 310)]),
    ("どんぴこ闘技場", "REGULAR", gear("", 30),
     [gear("", 0), gear("ボトルガイザー", 400), gear("クマサン印のワイパー", 28900), gear("ホクサイ", 1110)]),
]
STAGE_TEXTS = ["アラマキ砦", "ビッグラン・ステージ未定", "コンテスト・ムニ・エール海洋発電所",
               "トキシラズいぶし工房", "どんぴこ闘技場"]
# Pictures per card that cannot be had (no stored picture and no URL): a dash instead.
DASHES = [0, 2, 0, 0, 0]


def schedule_json():
    items = []
    for i, (stage, rule, boss, weapons) in enumerate(SHIFTS):
        items.append({"startTime": at(-3 + 8 * i), "endTime": at(5 + 8 * i), "stage": stage,
                      "boss": boss, "weapons": weapons, "rule": rule})
    snapshot = {"fetched": at(-1), "source": "Spla3 API", "items": items}
    return json.dumps(snapshot, ensure_ascii=False, separators=(",", ":"))


def window_json(count, zoom):
    z = zoom / 100
    return json.dumps({"count": count, "zoom": zoom, "top": False, "quality": 90, "x": 40, "y": 40,
                       "width": 244 * z, "height": z * 84 * count}, indent=2)


READ_CARDS = """
await document.fonts.ready;
const cards = Array.from(document.querySelectorAll('#shifts > article'));
const images = cards.flatMap((c) => Array.from(c.querySelectorAll('img')));
return {
  cards: cards.map((c) => ({
    cls: c.className,
    label: c.getAttribute('aria-label'),
    stage: c.querySelector('.stage').textContent,
    times: Array.from(c.querySelectorAll('time')).map((t) => t.textContent),
    icons: c.querySelectorAll('.icon').length,
    dashes: Array.from(c.querySelectorAll('.icon')).filter((i) => i.textContent === '—').length,
  })),
  loading: images.filter((i) => !i.complete).length,
  broken: images.filter((i) => i.complete && i.naturalWidth === 0).map((i) => i.getAttribute('src')),
  stale: (document.querySelector('#shifts > .stale') || {}).textContent || null,
  font: Array.from(document.fonts).filter((f) => f.family === 'CorvantaRounded').map((f) => f.status),
  scale: document.body.style.getPropertyValue('--content-scale'),
  pictures: images.map((i) => new URL(i.src).pathname).filter((p) => p.startsWith('/gear/')),
};
"""


class WidgetPageTest(unittest.TestCase):
    def shots_folder(self, session):
        folder = os.environ.get("CORVANTA_E2E_SHOTS")
        path = Path(folder) if folder else session.root
        path.mkdir(parents=True, exist_ok=True)
        return path

    def check_widget(self, count, zoom):
        files = {
            "../config/jp.corvanta.widget/window.json": window_json(count, zoom),
            "../data/jp.corvanta.widget/schedule.json": schedule_json(),
        }
        with Session(files=files) as s:
            wid = s.wait_for_window()
            s.wait_for_page()
            # The stored snapshot is drawn at once; the fetch fails (no source is reachable
            # here), which adds the line with the time of the stored snapshot.
            # A stored picture that is missing fails to load first and is replaced by a dash in
            # its error handler, so the page has settled only when no broken picture is left.
            def settled():
                p = s.eval(READ_CARDS)
                return p if p["stale"] and p["loading"] == 0 and not p["broken"] else None

            page = s.wait_until(settled, 20, "the cards and their pictures did not settle")
            self.assertEqual([c["stage"] for c in page["cards"]], STAGE_TEXTS[:count])
            self.assertEqual([c["cls"] for c in page["cards"]],
                             ["shift active", "shift next", "shift", "shift", "shift"][:count])
            self.assertEqual([c["label"] for c in page["cards"]], ["開催中", "次回", "予定", "予定", "予定"][:count])
            self.assertEqual([c["icons"] for c in page["cards"]], [5, 5, 4, 5, 5][:count])
            self.assertEqual([c["dashes"] for c in page["cards"]], DASHES[:count])
            self.assertTrue(page["stale"].startswith("前回取得 "), page["stale"])
            self.assertEqual(page["font"], ["loaded"])
            self.assertEqual(float(page["scale"]), zoom / 100)
            # The drawing after the failed fetch rebuilt every card; their stored pictures came
            # from the web view's memory, not once more from the program.
            self.assertTrue(page["pictures"])
            self.assertEqual({p: s.times_served(p) for p in page["pictures"]},
                             {p: 1 for p in page["pictures"]})

            g = s.geometry(wid)
            self.assertEqual((g["width"], g["height"]), (round(244 * zoom / 100), round(84 * zoom / 100 * count)))
            # The page's text is there before the web view has painted it: wait for the paint.
            shot_path = self.shots_folder(s) / f"widget-{count}-cards-zoom-{zoom}.png"
            shot = s.wait_until(
                lambda: (lambda p: p if s.pixel(1, g["height"] - 1, p) != BACKGROUND else None)(
                    s.screenshot(shot_path, window_id=wid)), 10, "the stale line is not drawn")
            self.assertEqual(s.pixel(g["width"] - 2, 2, shot), BACKGROUND)

    def test_one_card(self):
        self.check_widget(1, 100)

    def test_three_cards(self):
        self.check_widget(3, 100)

    def test_five_cards(self):
        self.check_widget(5, 100)

    def test_three_cards_at_zoom_150(self):
        self.check_widget(3, 150)


if __name__ == "__main__":
    unittest.main()
