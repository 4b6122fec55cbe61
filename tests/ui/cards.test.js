"use strict";
// What draw puts into the page: cards, their classes, texts and pictures, the messages.

const test = require("node:test");
const assert = require("node:assert/strict");
const { openWidget, settleAll, deferred } = require("./harness");
const { HOUR, gear, shift, series, snapshotOf } = require("./fixtures");

const never = () => new Promise(() => {});

// A page showing `snapshot` from the cache whose own fetch never ends (so it stays online).
async function showing(snapshot, { now = "2024-03-14T12:00:00Z", count = 1, answers = {} } = {}) {
    return openWidget({
        now,
        answers: {
            settings: { count, zoom: 100, top: false, quality: 90, x: null, y: null, width: 244, height: 84 },
            cached_schedule: snapshot,
            refresh_schedule: never,
            ...answers,
        },
    });
}

function describeCard(article) {
    return {
        cls: article.className,
        label: article.getAttribute("aria-label"),
        stage: article.querySelector(".stage").textContent,
    };
}

test("cards mark the running shift, the next one and later ones", async () => {
    // Shifts: 08–16, 16–24 (with a gap to) 02–10 UTC on 14/15 March, then 10–18.
    const items = [
        shift("2024-03-14T08:00:00Z", "2024-03-14T16:00:00Z", { stage: "A" }),
        shift("2024-03-14T16:00:00Z", "2024-03-15T00:00:00Z", { stage: "B" }),
        shift("2024-03-15T02:00:00Z", "2024-03-15T10:00:00Z", { stage: "C" }),
        shift("2024-03-15T10:00:00Z", "2024-03-15T18:00:00Z", { stage: "D" }),
    ];
    const running = (stage) => ({ cls: "shift active", label: "開催中", stage });
    const next = (stage) => ({ cls: "shift next", label: "次回", stage });
    const later = (stage) => ({ cls: "shift", label: "予定", stage });
    const cases = [
        [
            "start equals the clock: running",
            "2024-03-14T08:00:00Z",
            0,
            3,
            [running("A"), next("B"), later("C")],
        ],
        ["end equals the clock: gone", "2024-03-14T16:00:00Z", 0, 2, [running("B"), next("C")]],
        [
            "gap between shifts: the first open one is next",
            "2024-03-15T01:00:00Z",
            0,
            2,
            [next("C"), later("D")],
        ],
        ["next shift paged into view", "2024-03-14T12:00:00Z", 1, 1, [next("B")]],
        ["no shown card carries the next mark", "2024-03-14T12:00:00Z", 2, 1, [later("C")]],
        ["before everything", "2024-03-14T07:00:00Z", 0, 2, [next("A"), later("B")]],
    ];
    for (const [name, now, offset, count, expected] of cases) {
        const page = await showing(snapshotOf(items), { now, count });
        page.set("offset", offset);
        page.get("draw()");
        assert.deepEqual(page.cards().map(describeCard), expected, name);
        page.close();
    }
});

test("the emphasised time is the start of a coming shift and the end of the running one", async () => {
    const items = series("2024-03-14T08:00:00Z", 2); // 08–16 running at 12:00, 16–24 next
    const page = await showing(snapshotOf(items), { count: 2 });
    const times = page
        .cards()
        .map((article) =>
            Array.from(article.querySelectorAll("time")).map((t) => [
                t.className,
                t.getAttribute("datetime"),
                t.getAttribute("aria-label"),
                t.textContent,
            ]),
        );
    assert.deepEqual(times, [
        [
            ["stamp", "2024-03-14T08:00:00Z", "開始 03/14 17:00", "03/14 17:00"],
            ["stamp emphasis", "2024-03-14T16:00:00Z", "終了 03/15 01:00", "03/15 01:00"],
        ],
        [
            ["stamp emphasis", "2024-03-14T16:00:00Z", "開始 03/15 01:00", "03/15 01:00"],
            ["stamp", "2024-03-15T00:00:00Z", "終了 03/15 09:00", "03/15 09:00"],
        ],
    ]);
    const period = page.cards()[0].querySelector(".period");
    assert.deepEqual(
        Array.from(period.children).map((c) => c.tagName + "." + c.className),
        ["TIME.stamp", "SPAN.arrow", "TIME.stamp emphasis"],
    );
    assert.equal(period.querySelector(".arrow").textContent, "→");
    page.close();
});

test("clock texts are Japan time from 00 to 23, fractions dropped", async () => {
    const cases = [
        ["2024-03-14T16:00:00Z", "03/15", "01:00"],
        ["2024-03-14T15:05:00Z", "03/15", "00:05"],
        ["2024-12-31T14:59:59.999999999Z", "12/31", "23:59"],
        ["2024-02-28T15:00:00.5Z", "02/29", "00:00"],
    ];
    for (const [start, day, clock] of cases) {
        const s = shift(start, "2030-01-01T00:00:00Z");
        const page = await showing(snapshotOf([s]), { now: "2020-01-01T00:00:00Z" });
        const time = page.cards()[0].querySelector("time");
        assert.deepEqual(
            [time.querySelector(".day").textContent, time.querySelector(".clock").textContent],
            [day, clock],
            start,
        );
        page.close();
    }
});

test("Japan-time texts agree with the engine's ja-JP formatter for Asia/Tokyo", async () => {
    // The page adds nine hours itself; node's formatter, with its full time-zone data, is the
    // reference, over three years in uneven steps and at the edges of days, months and years.
    const formatter = new Intl.DateTimeFormat("ja-JP", {
        timeZone: "Asia/Tokyo",
        month: "2-digit",
        day: "2-digit",
        hour: "2-digit",
        minute: "2-digit",
        hourCycle: "h23",
    });
    const moments = [];
    for (let t = Date.UTC(2023, 0, 1); t < Date.UTC(2026, 0, 1); t += 7 * HOUR + 13 * 60000 + 17001) {
        moments.push(t);
    }
    for (const edge of ["2024-02-28T14:59:59.999Z", "2024-02-28T15:00:00Z", "2024-12-31T15:00:00Z",
        "2025-12-31T14:59:00Z", "2024-03-30T15:00:00Z", "1970-01-01T00:00:00Z"]) {
        moments.push(Date.parse(edge));
    }
    const page = await showing(snapshotOf([]));
    for (const moment of moments) {
        const value = new Date(moment).toISOString();
        const parts = {};
        for (const part of formatter.formatToParts(moment)) parts[part.type] = part.value;
        assert.equal(page.window.dateText(value), formatter.format(moment), value);
        assert.equal(page.window.stampOf(value), `${parts.month}${parts.day}-${parts.hour}${parts.minute}`, value);
    }
    assert.throws(() => page.window.dateText("not a date"), page.window.RangeError);
    page.close();
});

test("stage texts carry the prefix of their rule and stand in for an empty stage", async () => {
    const cases = [
        ["REGULAR", "シェケナダム", "シェケナダム"],
        ["REGULAR", "", "ステージ未定"],
        ["BIG_RUN", "", "ビッグラン・ステージ未定"],
        ["BIG_RUN", "海女美術大学", "ビッグラン・海女美術大学"],
        ["TEAM_CONTEST", "アラマキ砦", "コンテスト・アラマキ砦"],
        ["SOMETHING_NEW", "", "ステージ未定"],
    ];
    for (const [rule, stage, expected] of cases) {
        const page = await showing(
            snapshotOf([shift("2024-03-14T08:00:00Z", "2024-03-14T16:00:00Z", { rule, stage })]),
        );
        const [article] = page.cards();
        const strong = article.querySelector("strong.stage");
        assert.deepEqual(
            [strong.textContent, strong.title, article.dataset.stage],
            [expected, expected, expected],
            rule,
        );
        page.close();
    }
});

test("the gear row holds the weapons and, outside team contests, the boss", async () => {
    const cases = [
        ["REGULAR", gear("ヨコヅナ", 23), ["icon", "icon", "icon", "icon", "icon boss"]],
        ["BIG_RUN", null, ["icon", "icon", "icon", "icon"]],
        ["TEAM_CONTEST", gear("ヨコヅナ", 23), ["icon", "icon", "icon", "icon"]],
    ];
    for (const [rule, boss, classes] of cases) {
        const page = await showing(
            snapshotOf([shift("2024-03-14T08:00:00Z", "2024-03-14T16:00:00Z", { rule, boss })]),
        );
        const icons = Array.from(page.cards()[0].querySelector(".gear").children);
        assert.deepEqual(
            icons.map((icon) => icon.className),
            classes,
            rule,
        );
        assert.deepEqual(
            icons.map((icon) => icon.getAttribute("aria-label")),
            [
                "ボールドマーカー",
                "スプラシューター",
                "ノヴァブラスター",
                "スプラチャージャー",
                "ヨコヅナ",
            ].slice(0, icons.length),
        );
        for (const icon of icons) {
            assert.equal(icon.getAttribute("role"), "img");
            assert.equal(icon.title, icon.getAttribute("aria-label"));
            assert.equal(icon.querySelector("img").getAttribute("alt"), "");
        }
        page.close();
    }
});

test("offset is clamped so that the page always shows count cards when it can", async () => {
    const cases = [
        // [open shifts, count, offset asked, offset kept, stages shown]
        [5, 2, 4, 3, ["ステージ4", "ステージ5"]],
        [1, 3, 0, 0, ["ステージ1"]],
        [1, 3, 2, 0, ["ステージ1"]],
        [5, 1, -1, 0, ["ステージ1"]],
        [5, 5, 1, 0, ["ステージ1", "ステージ2", "ステージ3", "ステージ4", "ステージ5"]],
        [0, 2, 3, 0, []],
    ];
    for (const [open, count, asked, kept, stages] of cases) {
        const page = await showing(snapshotOf(series("2024-03-14T08:00:00Z", open)), { count });
        page.set("offset", asked);
        page.get("draw()");
        assert.equal(page.get("offset"), kept, `${open} open, count ${count}, offset ${asked}`);
        assert.deepEqual(
            page.cards().map((a) => a.dataset.stage),
            stages,
        );
        page.close();
    }
});

test("without a card the page shows one message", async () => {
    const ended = snapshotOf(series("2024-03-13T00:00:00Z", 2)); // over by 16:00 on the 13th
    const cases = [
        [false, null, "予定を読み込み中"],
        [false, ended, "開催予定はありません"],
        [false, snapshotOf([]), "開催予定はありません"],
        [true, null, "予定を取得できません"],
        [true, ended, "予定を取得できません"],
    ];
    for (const [offline, snapshot, message] of cases) {
        const page = await showing(snapshot);
        page.set("offline", offline);
        page.get("draw()");
        assert.deepEqual(
            Array.from(page.host.children).map((c) => [c.tagName, c.className, c.textContent]),
            [["P", "message", message]],
        );
        page.close();
    }
});

test("an offline page keeps its cards and adds the time of its snapshot", async () => {
    const page = await showing(snapshotOf(series("2024-03-14T08:00:00Z", 3), "2024-03-14T11:59:30.123456Z"), {
        count: 2,
        answers: { refresh_schedule: () => Promise.reject("down") },
    });
    assert.deepEqual(
        Array.from(page.host.children).map((c) => [c.tagName, c.className]),
        [
            ["ARTICLE", "shift active"],
            ["ARTICLE", "shift next"],
            ["P", "stale"],
        ],
    );
    assert.equal(page.host.lastElementChild.textContent, "前回取得 03/14 20:59");
    page.close();
});

test("a shift whose end cannot be read is never shown", async () => {
    const items = [
        shift("2024-03-14T08:00:00Z", "not a time", { stage: "X" }),
        ...series("2024-03-14T08:00:00Z", 1),
    ];
    const page = await showing(snapshotOf(items), { count: 2 });
    assert.deepEqual(
        page.cards().map((a) => a.dataset.stage),
        ["ステージ1"],
    );
    page.close();
});

test("an unchanged drawing leaves the page and its pending pictures alone", async () => {
    const url = "https://img.example/weapon/abc_0.png";
    const weapons = [gear("新ブキ", null, url)];
    const snapshot = snapshotOf([shift("2024-03-14T08:00:00Z", "2024-03-14T16:00:00Z", { weapons })]);
    const page = await showing(snapshot, { answers: { gear_image: never } });
    const before = page.host.firstElementChild;
    page.get("draw()");
    await page.clock.advance(3000); // three ticks
    assert.equal(page.host.firstElementChild, before);
    assert.equal(page.shell.commands("gear_image").length, 1);

    // A change of state that the key holds rebuilds the cards.
    page.set("offline", true);
    page.get("draw()");
    assert.notEqual(page.host.firstElementChild, before);
    page.close();
});

test("a successful fetch rebuilds every card even when the snapshot is the same", async () => {
    const snapshot = snapshotOf(series("2024-03-14T08:00:00Z", 2));
    const page = await showing(snapshot, { answers: { refresh_schedule: snapshot } });
    const before = page.host.firstElementChild;
    await page.shell.emit("reload", null);
    await settleAll();
    assert.equal(page.shell.commands("refresh_schedule").length, 2);
    assert.notEqual(page.host.firstElementChild, before);
    page.close();
});

test("a card's pictures come from the stored files, then gear_image, then a dash", async () => {
    const url = "https://img.example/w/1111_0.png?v=2";
    const cases = [
        // [kind of gear, gear, stored picture fails, gear_image answer, expected src or dash title]
        ["stored weapon 0", gear("ボールドマーカー", 0, url), false, null, { src: "gear/weapon/0.webp" }],
        ["stored boss", gear("ヨコヅナ", 23), false, null, { src: "gear/king/23.webp", boss: true }],
        ["negative id", gear("ランダム（緑）", -1, url), false, null, { src: "gear/weapon/-1.webp" }],
        [
            "stored fails, remote",
            gear("クマサン印のスピナー", 24900, url),
            true,
            "data:image/webp;base64,AA==",
            { src: "data:image/webp;base64,AA==", asked: url },
        ],
        [
            "no id, remote",
            gear("新ブキ", null, url),
            false,
            "data:image/webp;base64,BB==",
            { src: "data:image/webp;base64,BB==", asked: url },
        ],
        ["stored fails, no url", gear("", 24900, null), true, null, { dash: "支給ブキ（画像未取得）" }],
        ["no id, no url", gear("", null, ""), false, null, { dash: "支給ブキ（画像未取得）" }],
        [
            "boss without anything",
            gear("", null, null),
            false,
            null,
            { dash: "オカシラシャケ（画像未取得）", boss: true },
        ],
        [
            "remote fails",
            gear("新ブキ", null, url),
            false,
            new Error("404"),
            { dash: "新ブキ（画像未取得）", asked: url },
        ],
        [
            "remote answers empty",
            gear("新ブキ", null, url),
            false,
            "",
            { dash: "新ブキ（画像未取得）", asked: url },
        ],
    ];
    for (const [name, g, storedFails, remote, expected] of cases) {
        const fields = expected.boss ? { boss: g, weapons: [] } : { boss: null, weapons: [g] };
        const page = await showing(
            snapshotOf([shift("2024-03-14T08:00:00Z", "2024-03-14T16:00:00Z", fields)]),
            {
                answers: {
                    gear_image: () => {
                        if (remote instanceof Error) throw remote;
                        return remote;
                    },
                },
            },
        );
        const icon = page.cards()[0].querySelector(".icon");
        const img = icon.querySelector("img");
        if (storedFails) img.dispatchEvent(new page.window.Event("error"));
        await settleAll();
        assert.deepEqual(
            page.shell.commands("gear_image").map((c) => c.args.url),
            expected.asked ? [expected.asked] : [],
            name,
        );
        if (expected.dash) {
            assert.equal(icon.querySelector("img"), null, name);
            assert.equal(icon.textContent, "—", name);
            assert.equal(icon.title, expected.dash, name);
            assert.equal(icon.getAttribute("aria-label"), expected.dash, name);
        } else {
            assert.equal(icon.querySelector("img").getAttribute("src"), expected.src, name);
        }
        page.close();
    }
});

test("a picture place shows nothing until its picture has loaded", async () => {
    const page = await showing(
        snapshotOf([
            shift("2024-03-14T08:00:00Z", "2024-03-14T16:00:00Z", {
                weapons: [gear("新ブキ", 77777, "https://x/a.png")],
            }),
        ]),
        { answers: { gear_image: "data:image/webp;base64,AA==" } },
    );
    const img = page.cards()[0].querySelector(".icon img");
    // Hidden, not only marked: a shown image that has not loaded is the engine's broken-image
    // mark in a grey outline.
    const visibility = () => page.window.getComputedStyle(img).visibility;
    assert.equal(visibility(), "hidden");
    // The stored picture is missing: the place stays hidden while the picture is fetched.
    img.dispatchEvent(new page.window.Event("error"));
    await settleAll();
    assert.equal(img.getAttribute("src"), "data:image/webp;base64,AA==");
    assert.equal(visibility(), "hidden");
    img.dispatchEvent(new page.window.Event("load"));
    assert.equal(visibility(), "visible");
    page.close();
});

test("a fetched picture that cannot be shown falls back to the dash", async () => {
    const page = await showing(
        snapshotOf([
            shift("2024-03-14T08:00:00Z", "2024-03-14T16:00:00Z", {
                weapons: [gear("新ブキ", null, "https://x/a.png")],
            }),
        ]),
        { answers: { gear_image: "data:image/webp;base64,broken" } },
    );
    const icon = page.cards()[0].querySelector(".icon");
    icon.querySelector("img").dispatchEvent(new page.window.Event("error"));
    assert.equal(icon.textContent, "—");
    assert.equal(icon.title, "新ブキ（画像未取得）");
    page.close();
});

test("one gear_image call serves every picture of one URL without its query", async () => {
    const pending = deferred();
    const weapons = [
        gear("A", null, "https://img.example/w/2222_0.png?v=1"),
        gear("B", null, "https://img.example/w/2222_0.png?v=2"),
        gear("C", null, "https://img.example/w/3333_0.png"),
        gear("D", null, "https://img.example/w/2222_0.png"),
    ];
    const snapshot = snapshotOf(series("2024-03-14T08:00:00Z", 2, 8, { weapons, boss: null }));
    const page = await showing(snapshot, {
        count: 2,
        answers: {
            gear_image: (args) =>
                args.url.includes("2222") ? pending.promise : "data:image/webp;base64,CC==",
        },
    });
    // A second drawing while the first call is still pending.
    page.set("offline", true);
    page.get("draw()");
    await settleAll();
    assert.deepEqual(
        page.shell.commands("gear_image").map((c) => c.args.url),
        ["https://img.example/w/2222_0.png?v=1", "https://img.example/w/3333_0.png"],
    );
    pending.resolve("data:image/webp;base64,DD==");
    await settleAll();
    const sources = page
        .cards()
        .flatMap((a) => Array.from(a.querySelectorAll("img")).map((i) => i.getAttribute("src")));
    assert.deepEqual(
        sources,
        Array(2)
            .fill([
                "data:image/webp;base64,DD==",
                "data:image/webp;base64,DD==",
                "data:image/webp;base64,CC==",
                "data:image/webp;base64,DD==",
            ])
            .flat(),
    );
    // Had once, asked never again.
    page.set("offline", false);
    page.get("draw()");
    await settleAll();
    assert.equal(page.shell.commands("gear_image").length, 2);
    page.close();
});

test("a failed gear_image is forgotten, so the next drawing asks again", async () => {
    let fail = true;
    const weapons = [gear("新ブキ", null, "https://img.example/w/4444_0.png")];
    const page = await showing(
        snapshotOf([shift("2024-03-14T08:00:00Z", "2024-03-14T16:00:00Z", { weapons, boss: null })]),
        {
            answers: {
                gear_image: () => {
                    if (fail) throw new Error("timeout");
                    return "data:image/webp;base64,EE==";
                },
            },
        },
    );
    await settleAll();
    assert.equal(page.cards()[0].querySelector(".icon").textContent, "—");
    fail = false;
    page.set("offline", true);
    page.get("draw()");
    await settleAll();
    assert.equal(page.shell.commands("gear_image").length, 2);
    assert.equal(page.cards()[0].querySelector("img").getAttribute("src"), "data:image/webp;base64,EE==");
    page.close();
});
