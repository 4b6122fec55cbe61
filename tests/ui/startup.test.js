"use strict";
// Start-up order, the settings event and the scaling of the content to the window.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");
const { openWidget, settleAll, deferred } = require("./harness");
const { series, snapshotOf } = require("./fixtures");

const never = () => new Promise(() => {});
const settings = (fields) => ({
    count: 1,
    zoom: 100,
    top: false,
    quality: 90,
    x: null,
    y: null,
    width: 244,
    height: 84,
    ...fields,
});

function scaleOf(page) {
    const style = page.document.body.style;
    return ["--content-scale", "--view-width", "--view-height"].map((p) => style.getPropertyValue(p));
}

test("the page holds only its first message and loads no inline script or style", () => {
    const html = fs.readFileSync(path.join(__dirname, "..", "..", "ui", "index.html"), "utf8");
    const { document } = new JSDOM(html).window;
    assert.equal(document.documentElement.lang, "ja");
    assert.equal(document.title, "Corvanta");
    const main = document.querySelector("main#shifts");
    assert.equal(main.getAttribute("aria-label"), "サーモンランの開催予定");
    assert.deepEqual(
        Array.from(main.children).map((c) => [c.tagName, c.className, c.textContent]),
        [["P", "message", "予定を読み込み中"]],
    );
    // The content security policy allows neither inline scripts nor inline handlers.
    const scripts = Array.from(document.querySelectorAll("script"));
    assert.deepEqual(
        scripts.map((s) => [s.getAttribute("src"), s.defer, s.textContent.trim()]),
        [["widget.js", true, ""]],
    );
    assert.equal(document.querySelectorAll("style, [style]").length, 0);
    assert.equal(html.match(/\son[a-z]+=/i), null);
    assert.equal(document.querySelector("link[rel=stylesheet]").getAttribute("href"), "widget.css");
});

test("scaleContent lays the body out at 100 % zoom and scales it onto the real window", async () => {
    const cases = [
        // [scale factor, devicePixelRatio, zoom, inner size, --content-scale, --view-width, --view-height]
        [1.25, 1.25, 100, [305, 105], 1, 244, 84],
        [1.25, 1.625, 100, [305, 105], (1.25 * 100) / 162.5, 305 / 1.625, 105 / 1.625],
        [1, 1, 150, [366, 126], 1.5, 366, 126],
        [2, 2, 85, [415, 143], 0.85, 207.5, 71.5],
    ];
    for (const [scale, dpr, zoom, [width, height], contentScale, viewWidth, viewHeight] of cases) {
        const page = await openWidget({
            scale,
            dpr,
            size: { width, height },
            answers: { settings: settings({ zoom }), refresh_schedule: never },
        });
        const [cs, vw, vh] = scaleOf(page);
        assert.ok(
            Math.abs(Number(cs) - contentScale) < 1e-12,
            `content scale ${cs} for ${scale}/${dpr}/${zoom}`,
        );
        assert.match(vw, /px$/);
        assert.match(vh, /px$/);
        assert.ok(Math.abs(parseFloat(vw) - viewWidth) < 1e-9, `view width ${vw}`);
        assert.ok(Math.abs(parseFloat(vh) - viewHeight) < 1e-9, `view height ${vh}`);
        // The body's layout box is the logical window at 100 %: view ÷ dpr ÷ scale.
        assert.ok(Math.abs(parseFloat(vw) / Number(cs) - (width * 100) / (scale * zoom)) < 1e-9);
        assert.deepEqual(JSON.parse(page.get("JSON.stringify(view)")), { width, height });
        assert.equal(page.get("nativeScale"), scale);
        page.close();
    }
});

test("a resize of the window rescales; a failing window query keeps the old values", async () => {
    const page = await openWidget({ size: { width: 244, height: 84 }, answers: { refresh_schedule: never } });
    page.shell.size = { width: 244, height: 168 };
    page.window.dispatchEvent(new page.window.Event("resize"));
    await settleAll();
    assert.deepEqual(scaleOf(page), ["1", "244px", "168px"]);
    page.shell.windowFailure = "gone";
    page.shell.size = { width: 500, height: 500 };
    page.window.dispatchEvent(new page.window.Event("resize"));
    await settleAll();
    assert.deepEqual(scaleOf(page), ["1", "244px", "168px"]);
    page.close();
});

test("start subscribes, reads settings and the cache, draws, then fetches and ticks", async () => {
    const page = await openWidget({
        answers: {
            settings: settings({ count: 2 }),
            cached_schedule: snapshotOf(series("2024-03-14T08:00:00Z", 3)),
            refresh_schedule: never,
        },
    });
    assert.deepEqual(Object.keys(page.shell.listeners), ["settings", "reload"]);
    assert.deepEqual(
        page.shell.calls.map((c) => c.command),
        ["settings", "cached_schedule", "refresh_schedule"],
    );
    assert.deepEqual(
        page.shell.calls.map((c) => c.args),
        [{}, {}, {}],
    );
    assert.equal(page.cards().length, 2);
    assert.equal(page.clock.pendingTimers(), 1, "the one-second tick");
    page.close();
});

test("a failure during start shows one message and never fetches", async () => {
    const failures = [
        ["refused subscription", { "listen:reload": "refuse" }],
        ["settings fails", { settings: () => Promise.reject("no") }],
        ["cache fails", { cached_schedule: () => Promise.reject("no") }],
        ["window query fails", {}, "no window"],
    ];
    for (const [name, answers, windowFailure] of failures) {
        const page = await openWidget({
            windowFailure,
            answers: { cached_schedule: snapshotOf(series("2024-03-14T08:00:00Z", 1)), ...answers },
        });
        assert.deepEqual(
            Array.from(page.host.children).map((c) => [c.className, c.textContent]),
            [["message", "予定を表示できません"]],
            name,
        );
        await page.clock.advance(5000);
        assert.equal(page.shell.commands("refresh_schedule").length, 0, name);
        page.close();
    }
});

test("the settings event redraws unless only the quality changed", async () => {
    const cases = [
        // The known quality is 90, from the settings answer.
        // [event settings, offset before, redrawn, offset after, cards]
        ["quality alone changed", { quality: 80 }, 2, false, 2, 1],
        ["count changed", { count: 3 }, 2, true, 0, 3],
        ["same quality saved again", {}, 2, true, 0, 1],
    ];
    for (const [name, fields, offsetBefore, redrawn, offsetAfter, cards] of cases) {
        const page = await openWidget({
            answers: {
                cached_schedule: snapshotOf(series("2024-03-14T08:00:00Z", 5)),
                refresh_schedule: never,
            },
        });
        page.set("offset", offsetBefore);
        page.get("draw()");
        const before = page.host.firstElementChild;
        const calls = page.shell.calls.length;
        page.shell.size = { width: 244, height: 84 * (fields.count ?? 1) };
        await page.shell.emit("settings", settings(fields));
        await settleAll();
        assert.equal(page.host.firstElementChild !== before, redrawn, name);
        assert.equal(page.get("offset"), offsetAfter, name);
        assert.equal(page.cards().length, cards, name);
        assert.equal(page.shell.calls.length, calls, `${name}: no command`);
        if (!redrawn) assert.equal(scaleOf(page)[2], "84px", name);
        else assert.equal(scaleOf(page)[2], `${84 * (fields.count ?? 1)}px`, name);
        page.close();
    }
});

test("a settings event before any quality is known is handled in full, then overwritten by the answer", async () => {
    const answer = deferred();
    const page = await openWidget({ answers: { settings: () => answer.promise, refresh_schedule: never } });
    await page.shell.emit("settings", settings({ count: 4, zoom: 150, quality: 70 }));
    assert.equal(page.get("count"), 4);
    answer.resolve(settings({ count: 2, zoom: 115, quality: 90 }));
    await settleAll();
    assert.deepEqual([page.get("count"), page.get("userZoom")], [2, 115]);
    // The answer's quality is the known one now: an event with 90 is handled in full.
    page.set("offset", 1);
    await page.shell.emit("settings", settings({ count: 2, zoom: 115, quality: 90 }));
    assert.equal(page.get("offset"), 0);
    page.close();
});

test("a settings event whose rescale fails keeps the new count for the next tick", async () => {
    const page = await openWidget({
        answers: { cached_schedule: snapshotOf(series("2024-03-14T08:00:00Z", 5)), refresh_schedule: never },
    });
    page.shell.windowFailure = "busy";
    await page.shell.emit("settings", settings({ count: 3 }));
    assert.equal(page.cards().length, 1, "no drawing without the new scale");
    assert.equal(page.get("count"), 3);
    await page.clock.advance(1000);
    assert.equal(page.cards().length, 3);
    page.close();
});
