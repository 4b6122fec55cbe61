"use strict";
// Small schedule records in the JSON form that the program sends to the page.

const HOUR = 3600000;

function gear(name, id, image = null) {
    return { name, id, image };
}

const WEAPONS = [
    gear("ボールドマーカー", 0),
    gear("スプラシューター", 40),
    gear("ノヴァブラスター", 200),
    gear("スプラチャージャー", 2010),
];

function shift(startTime, endTime, fields = {}) {
    return {
        startTime,
        endTime,
        stage: "シェケナダム",
        boss: gear("ヨコヅナ", 23),
        weapons: WEAPONS,
        rule: "REGULAR",
        ...fields,
    };
}

// `n` back-to-back shifts of `hours` each, the first starting at `first`.
function series(first, n, hours = 8, fields = {}) {
    const start = Date.parse(first);
    const items = [];
    for (let i = 0; i < n; i += 1) {
        const from = new Date(start + i * hours * HOUR).toISOString().replace(".000Z", "Z");
        const to = new Date(start + (i + 1) * hours * HOUR).toISOString().replace(".000Z", "Z");
        items.push(shift(from, to, { stage: `ステージ${i + 1}`, ...fields }));
    }
    return items;
}

function snapshotOf(items, fetched = "2024-03-14T11:00:00Z") {
    return { fetched, source: "Spla3 API", items };
}

module.exports = { HOUR, gear, shift, series, snapshotOf };
