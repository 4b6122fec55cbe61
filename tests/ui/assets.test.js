"use strict";
// The stored pictures and the font that the widget page loads by path.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

const UI = path.join(__dirname, "..", "..", "ui");

const WEAPONS = [
    0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 200, 210, 220, 230, 240, 250, 260, 300, 310, 400, 1000, 1010,
    1020, 1030, 1040, 1100, 1110, 1120, 2000, 2010, 2030, 2050, 2060, 2070, 3000, 3010, 3020, 3030, 3040,
    3050, 4000, 4010, 4020, 4030, 4040, 4050, 5000, 5010, 5020, 5030, 5040, 5050, 6000, 6010, 6020, 6030,
    7010, 7020, 7030, 8000, 8010, 8020, 20900, 21900, 22900, 23900, 25900, 26900, 27900, 28900, -1, -2, -999,
];
const BOSSES = [-1, 23, 24, 25, 30, 31];
const SMALL = new Set(["weapon/-1", "weapon/-2", "weapon/-999", "king/-1", "king/31"]);

// Width, height and alpha flag of a lossless WebP file (RIFF "WEBP" with one VP8L chunk).
function losslessHeader(bytes) {
    assert.equal(bytes.toString("latin1", 0, 4), "RIFF");
    assert.equal(bytes.toString("latin1", 8, 16), "WEBPVP8L");
    assert.equal(bytes.readUInt32LE(4), bytes.length - 8, "RIFF size");
    assert.equal(bytes[20], 0x2f, "VP8L signature");
    const bits = bytes.readUInt32LE(21);
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1, alpha: (bits >>> 28) & 1 };
}

test("every stored picture is a lossless WebP with alpha at its size", () => {
    const expected = [...WEAPONS.map((id) => `weapon/${id}`), ...BOSSES.map((id) => `king/${id}`)];
    const found = ["weapon", "king"].flatMap((kind) =>
        fs.readdirSync(path.join(UI, "gear", kind)).map((file) => `${kind}/${file.replace(/\.webp$/, "")}`),
    );
    assert.deepEqual(found.sort(), expected.slice().sort());
    for (const name of expected) {
        const header = losslessHeader(fs.readFileSync(path.join(UI, "gear", `${name}.webp`)));
        const size = SMALL.has(name) ? 100 : 200;
        assert.deepEqual(header, { width: size, height: size, alpha: 1 }, name);
    }
    // Weapon 24900 has an id but no stored picture: the page fetches it instead.
    assert.equal(fs.existsSync(path.join(UI, "gear", "weapon", "24900.webp")), false);
});

test("the green random weapon and the two boss fallbacks are one picture", () => {
    const read = (name) => fs.readFileSync(path.join(UI, "gear", `${name}.webp`));
    assert.deepEqual(read("king/-1"), read("weapon/-1"));
    assert.deepEqual(read("king/31"), read("weapon/-1"));
    assert.notDeepEqual(read("weapon/-2"), read("weapon/-1"));
});

test("the font is WOFF2 with its licence beside it", () => {
    const font = fs.readFileSync(path.join(UI, "fonts", "rounded-bold.woff2"));
    assert.equal(font.toString("latin1", 0, 4), "wOF2");
    assert.equal(font.readUInt32BE(8), font.length, "length field");
    const licence = fs.readFileSync(path.join(UI, "fonts", "OFL.txt"), "utf8");
    assert.match(licence, /^Copyright 2016 The Rounded M\+ Project Authors\./);
    assert.match(licence, /SIL OPEN FONT LICENSE Version 1\.1/);
});
