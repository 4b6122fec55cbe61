#!/usr/bin/env python3
"""Makes the stored weapon and boss pictures under ui/gear/ from the shapes in shapes/.

Each weapon class has one silhouette (shapes/<class>.svg) with three colour slots: {fill},
{shade} and {light}. The weapons of a class differ by the colour they get from PALETTE in
the order of the table below; the ids ending in 900 take the gold colours. The random
weapons are a "?" badge, the bosses have shapes of their own. Every picture is rendered
with rsvg-convert and stored as lossless WebP with alpha by cwebp (Debian packages
librsvg2-bin and webp):

    python3 tools/gear-art/make_gear.py [--sheet preview.png]

--sheet also writes every picture at 29 × 29 on the widget's background, as the widget
shows them, to check that they stay apart at that size.
"""

import base64
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SHAPES = HERE / "shapes"
GEAR = HERE.parents[1] / "ui" / "gear"

# Weapon ids of each class, in the order in which they take the palette.
CLASSES = {
    "shooter": [0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 400],
    "blaster": [200, 210, 220, 230, 240, 250, 260, 20900],
    "reelgun": [300, 310],
    "roller": [1000, 1010, 1020, 1030, 1040, 21900],
    "brush": [1100, 1110, 1120],
    "charger": [2000, 2010, 2030, 2050, 2060, 2070, 22900],
    "slosher": [3000, 3010, 3020, 3030, 3040, 3050, 23900],
    "splatling": [4000, 4010, 4020, 4030, 4040, 4050],
    "dualies": [5000, 5010, 5020, 5030, 5040, 5050, 25900],
    "brella": [6000, 6010, 6020, 6030, 26900],
    "stringer": [7010, 7020, 7030, 27900],
    "splatana": [8000, 8010, 8020, 28900],
}

# Twelve hues that stay apart from each other, from the gold and from the dark background.
PALETTE = [
    "#ff9f43",  # orange
    "#4fd1c5",  # teal
    "#7bd148",  # green
    "#5b9dff",  # blue
    "#ff6b9a",  # pink
    "#c792ea",  # purple
    "#ff5e57",  # red
    "#66e0ff",  # cyan
    "#d4ef8a",  # lime
    "#a3a8ff",  # lavender
    "#ffb199",  # coral
    "#d9dde0",  # silver
]
GOLD = ("#f2c230", "#a8780a", "#fff1a8")

# The random weapons: -1 green (also the boss pictures -1 and 31), -2 gold, -999 grey.
RANDOM = {-1: "#4cd964", -2: "#f2c230", -999: "#9aa3a8"}
SHARED_RANDOM = [("weapon", -1), ("king", -1), ("king", 31)]

BOSSES = {23: "boss-king", 24: "boss-serpent", 25: "boss-jaw", 30: "boss-trio"}

FULL = 200
SMALL = 100


def mix(colour, target, amount):
    rgb = [int(colour[i : i + 2], 16) for i in (1, 3, 5)]
    goal = [int(target[i : i + 2], 16) for i in (1, 3, 5)]
    return "#" + "".join(f"{round(c + (g - c) * amount):02x}" for c, g in zip(rgb, goal))


def colours(fill):
    return {"fill": fill, "shade": mix(fill, "#000000", 0.38), "light": mix(fill, "#ffffff", 0.55)}


def shape(name, slots):
    text = (SHAPES / f"{name}.svg").read_text(encoding="utf-8")
    return text.format(**slots) if slots else text


def render(svg, size, target, tmp):
    source = tmp / "picture.svg"
    png = tmp / "picture.png"
    source.write_text(svg, encoding="utf-8")
    subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-f", "png", "-o", png, source], check=True)
    target.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(
        ["cwebp", "-quiet", "-lossless", "-z", "9", "-alpha_filter", "best", "-metadata", "none", png, "-o", target],
        check=True,
    )


def pictures():
    """(kind, id, size, svg) of every stored picture but the shared random copies."""
    for name, ids in CLASSES.items():
        palette = iter(PALETTE)
        for weapon in ids:
            fill = colours(next(palette)) if weapon < 20000 else dict(zip(("fill", "shade", "light"), GOLD))
            yield "weapon", weapon, FULL, shape(name, fill)
    for weapon, fill in RANDOM.items():
        yield "weapon", weapon, SMALL, shape("random", colours(fill))
    for boss, name in BOSSES.items():
        yield "king", boss, FULL, shape(name, None)


def write_sheet(files, path, tmp):
    cell, size, columns = 36, 29, 16
    rows = (len(files) + columns - 1) // columns
    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{columns * cell}" height="{rows * cell}">',
        f'<rect width="100%" height="100%" fill="#292d30"/>',
    ]
    for i, file in enumerate(files):
        png = tmp / "sheet.png"
        subprocess.run(["dwebp", "-quiet", file, "-o", png], check=True)
        data = base64.b64encode(png.read_bytes()).decode()
        x, y = (i % columns) * cell + 3, (i // columns) * cell + 3
        parts.append(f'<image x="{x}" y="{y}" width="{size}" height="{size}" href="data:image/png;base64,{data}"/>')
    parts.append("</svg>")
    source = tmp / "sheet.svg"
    source.write_text("".join(parts), encoding="utf-8")
    subprocess.run(["rsvg-convert", "-f", "png", "-o", path, source], check=True)


def main():
    sheet = None
    if sys.argv[1:2] == ["--sheet"] and len(sys.argv) == 3:
        sheet = pathlib.Path(sys.argv[2]).resolve()
    elif len(sys.argv) != 1:
        sys.exit(f"usage: {sys.argv[0]} [--sheet preview.png]")

    files = []
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        for kind, picture, size, svg in pictures():
            target = GEAR / kind / f"{picture}.webp"
            render(svg, size, target, tmp)
            files.append(target)
        # One picture under three names: the same bytes, as the shell serves them.
        shared = GEAR / "weapon" / "-1.webp"
        for kind, picture in SHARED_RANDOM[1:]:
            copy = GEAR / kind / f"{picture}.webp"
            copy.write_bytes(shared.read_bytes())
            files.append(copy)
        if sheet:
            write_sheet(files, sheet, tmp)
    weapons = len(list((GEAR / "weapon").glob("*.webp")))
    bosses = len(list((GEAR / "king").glob("*.webp")))
    print(f"{weapons} weapon and {bosses} boss pictures in {GEAR.relative_to(HERE.parents[1])}")


if __name__ == "__main__":
    main()
