#!/usr/bin/env python3
"""Makes ui/fonts/rounded-bold.woff2 and ui/fonts/OFL.txt.

The rounded font of the widget is "Rounded Mplus 1c Bold" (version 1.059), published under
the SIL Open Font License 1.1 as "M PLUS Rounded 1c", weight 700. The npm package
@fontsource/m-plus-rounded-1c ships it cut into WOFF2 chunks by unicode range; this script
takes the chunks that hold our characters, cuts each down to them, merges the pieces into
one font and writes it as WOFF2, together with the licence text and the authors' notice.

To make the files again (Debian packages python3-fonttools and python3-brotli, and npm):

    tmp=$(mktemp -d)
    npm install --prefix "$tmp" --no-save @fontsource/m-plus-rounded-1c@5.3.0
    python3 tools/font/make_subset.py "$tmp/node_modules/@fontsource/m-plus-rounded-1c"

The characters: the blank, "!", "/", ":", "?", the digits, the Latin letters, the en dash,
the full-width parentheses and slash, "・", "ー", every hiragana and katakana letter, and the
kanji of the widget page's texts (read from ui/index.html and ui/widget.js, the only page
that uses this font) and of the stage names below. Every other character falls back to the
next font of the style rule. Run it again when a text or a stage name brings a new kanji.
"""

import pathlib
import re
import sys
import tempfile

from fontTools import subset
from fontTools.merge import Merger
from fontTools.ttLib import TTFont

ROOT = pathlib.Path(__file__).resolve().parents[2]
UI = ROOT / "ui"
OUT_FONT = UI / "fonts" / "rounded-bold.woff2"
OUT_LICENCE = UI / "fonts" / "OFL.txt"
WEIGHT = 700

# The stages of the mode, those of its big events included; only their kanji matter here,
# kana are in the font anyway.
STAGE_NAMES = [
    "シェケナダム",
    "アラマキ砦",
    "ムニ・エール海洋発電所",
    "難破船ドン・ブラコ",
    "すじこジャンクション跡",
    "トキシラズいぶし工房",
    "どんぴこ闘技場",
    "スメーシーワールド",
    "海女美術大学",
    "マテガイ放水路",
    "ナンプラー遺跡",
    "バイガイ亭",
    "ゴンズイ地区",
    "ナメロウ金属",
    "グランドバンカラアリーナ",
]

FIXED = " !/:?–（）／・ー"


def is_kanji(ch):
    code = ord(ch)
    return 0x4E00 <= code <= 0x9FFF or 0x3400 <= code <= 0x4DBF or ch == "々"


def wanted_characters():
    chars = set(FIXED)
    chars.update(chr(c) for c in range(ord("0"), ord("9") + 1))
    chars.update(chr(c) for c in range(ord("A"), ord("Z") + 1))
    chars.update(chr(c) for c in range(ord("a"), ord("z") + 1))
    chars.update(chr(c) for c in range(0x3041, 0x3097))  # hiragana ぁ … ゖ
    chars.update(chr(c) for c in range(0x309D, 0x309F))  # ゝ ゞ
    chars.update(chr(c) for c in range(0x30A1, 0x30FB))  # katakana ァ … ヺ
    chars.update(chr(c) for c in range(0x30FD, 0x30FF))  # ヽ ヾ
    texts = list(STAGE_NAMES)
    for page in ("index.html", "widget.js"):
        texts.append((UI / page).read_text(encoding="utf-8"))
    for text in texts:
        chars.update(ch for ch in text if is_kanji(ch))
    return chars


def parse_ranges(text):
    ranges = []
    for part in text.split(","):
        part = part.strip().removeprefix("U+")
        low, _, high = part.partition("-")
        ranges.append((int(low, 16), int(high or low, 16)))
    return ranges


def chunks(package):
    """(woff2 path, unicode ranges) of each chunk of the weight."""
    css = (package / f"{WEIGHT}.css").read_text(encoding="utf-8")
    found = []
    for block in re.findall(r"@font-face\s*{(.*?)}", css, re.S):
        if f"font-weight: {WEIGHT};" not in block or "font-style: normal;" not in block:
            continue
        src = re.search(r"url\(\./(files/[^)]+\.woff2)\)", block).group(1)
        ranges = re.search(r"unicode-range:\s*([^;]+);", block).group(1)
        found.append((package / src, parse_ranges(ranges)))
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} <folder of @fontsource/m-plus-rounded-1c>")
    package = pathlib.Path(sys.argv[1])
    wanted = wanted_characters()

    by_chunk = {}
    for path, ranges in chunks(package):
        for ch in wanted:
            if any(low <= ord(ch) <= high for low, high in ranges):
                by_chunk.setdefault(path, set()).add(ord(ch))
    covered = {chr(c) for codes in by_chunk.values() for c in codes}
    missing = sorted(wanted - covered)
    if missing:
        sys.exit(f"the font lacks: {''.join(missing)}")

    options = subset.Options()
    options.layout_features = ["kern"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.recalc_timestamp = False
    with tempfile.TemporaryDirectory() as tmp:
        pieces = []
        # One order of the pieces for a reproducible file.
        for i, (path, codes) in enumerate(sorted(by_chunk.items(), key=lambda item: min(item[1]))):
            font = TTFont(path, recalcTimestamp=False)
            subsetter = subset.Subsetter(options)
            subsetter.populate(unicodes=codes)
            subsetter.subset(font)
            font.flavor = None
            piece = pathlib.Path(tmp) / f"piece{i}.ttf"
            font.save(piece)
            pieces.append(str(piece))
        source_head = TTFont(pieces[0])["head"]
        merged = Merger().merge(pieces)
        merged.recalcTimestamp = False
        merged["head"].created = source_head.created
        merged["head"].modified = source_head.modified
        merged.flavor = "woff2"
        OUT_FONT.parent.mkdir(parents=True, exist_ok=True)
        merged.save(OUT_FONT)

    font = TTFont(OUT_FONT)
    mapped = len(font.getBestCmap())
    print(f"{OUT_FONT.relative_to(ROOT)}: {OUT_FONT.stat().st_size} bytes, "
          f"{font['maxp'].numGlyphs} glyphs, {mapped} mapped characters")

    licence = (package / "LICENSE").read_text(encoding="utf-8")
    body = licence[licence.index("This Font Software is licensed"):]
    notice = font["name"].getDebugName(0)
    OUT_LICENCE.write_text(
        f"{notice}\n\n"
        f"{font['name'].getDebugName(4)}, version {font['head'].fontRevision:.3f}, cut down to the\n"
        f"characters of this program's pages.\n\n{body}",
        encoding="utf-8",
    )
    print(f"{OUT_LICENCE.relative_to(ROOT)}: {notice}")


if __name__ == "__main__":
    main()
