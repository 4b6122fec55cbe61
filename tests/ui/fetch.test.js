"use strict";
// When the widget fetches: the fixed times, the retry plan and the one-second tick.

const test = require("node:test");
const assert = require("node:assert/strict");
const { openWidget, deferred, settleAll } = require("./harness");
const { series, snapshotOf } = require("./fixtures");

const at = (text) => Date.parse(text);
const iso = (ms) => (Number.isFinite(ms) ? new Date(ms).toISOString() : String(ms));

test("nextSlot gives the first fixed time strictly after the moment", async () => {
    const page = await openWidget();
    const cases = [
        ["2024-03-14T15:59:00.000Z", "2024-03-14T16:05:00.000Z"],
        ["2024-03-14T16:04:59.999Z", "2024-03-14T16:05:00.000Z"],
        ["2024-03-14T16:05:00.000Z", "2024-03-15T00:05:00.000Z"],
        ["2024-03-14T00:00:00.000Z", "2024-03-14T00:05:00.000Z"],
        ["2024-03-14T00:05:00.000Z", "2024-03-14T08:05:00.000Z"],
        ["2024-03-14T08:05:00.001Z", "2024-03-14T16:05:00.000Z"],
        ["2024-03-14T23:59:59.999Z", "2024-03-15T00:05:00.000Z"],
        ["2024-12-31T23:00:00.000Z", "2025-01-01T00:05:00.000Z"],
        ["2024-02-28T23:30:00.000Z", "2024-02-29T00:05:00.000Z"],
        ["2023-02-28T23:30:00.000Z", "2023-03-01T00:05:00.000Z"],
        ["2024-04-30T16:05:00.000Z", "2024-05-01T00:05:00.000Z"],
    ];
    for (const [after, expected] of cases) {
        assert.equal(iso(page.get(`nextSlot(${at(after)})`)), expected, `after ${after}`);
    }
    page.close();
});

test("each fetch plans the next one: retries after failures, fixed times otherwise", async () => {
    // One page whose fetches follow a script of outcomes; each row is one fetch ending at `when`.
    const outcomes = [];
    const page = await openWidget({
        now: "2024-03-14T12:00:00Z",
        answers: {
            refresh_schedule: () => {
                if (outcomes.shift()) return snapshotOf(series("2024-03-14T09:00:00Z", 3));
                throw new Error("offline");
            },
        },
    });
    // The fetch at start has already failed once at 12:00.
    assert.equal(page.get("retries"), 1);
    assert.equal(iso(page.get("nextAt")), "2024-03-14T12:10:00.000Z");

    const rows = [
        // [outcome, clock when the fetch runs, retries after, nextAt after]
        [false, "2024-03-14T12:10:00.000Z", 2, "2024-03-14T12:20:00.000Z"],
        [false, "2024-03-14T12:20:00.000Z", 3, "2024-03-14T12:30:00.000Z"],
        [false, "2024-03-14T12:30:00.000Z", 4, "2024-03-14T16:05:00.000Z"],
        [false, "2024-03-14T16:05:00.000Z", 5, "2024-03-15T00:05:00.000Z"],
        [true, "2024-03-15T00:05:00.000Z", 0, "2024-03-15T08:05:00.000Z"],
        [false, "2024-03-15T08:05:00.000Z", 1, "2024-03-15T08:15:00.000Z"],
    ];
    for (const [ok, when, retriesAfter, nextAfter] of rows) {
        outcomes.push(ok);
        const before = page.shell.commands("refresh_schedule").length;
        await page.clock.advance(1000);
        assert.equal(page.shell.commands("refresh_schedule").length, before, `no fetch before ${when}`);
        await page.clock.jumpTo(at(when) - 1000);
        assert.equal(page.shell.commands("refresh_schedule").length, before, `no fetch before ${when}`);
        await page.clock.advance(1000);
        assert.equal(page.shell.commands("refresh_schedule").length, before + 1, `fetch at ${when}`);
        assert.equal(page.get("retries"), retriesAfter, `retries after ${when}`);
        assert.equal(page.get("offline"), !ok);
        assert.equal(iso(page.get("nextAt")), nextAfter, `nextAt after ${when}`);
    }
    page.close();
});

test("a failure shortly before a fixed time retries at that time, not ten minutes later", async () => {
    const page = await openWidget({ now: "2024-03-14T16:00:00Z" });
    assert.equal(page.get("retries"), 1);
    assert.equal(iso(page.get("nextAt")), "2024-03-14T16:05:00.000Z");
    page.close();
});

test("reloads count like every other fetch", async () => {
    const cases = [
        // [retries before, reload succeeds, retries after, offline after, nextAt after]
        [3, false, 4, true, "2024-03-14T16:05:00.000Z"],
        [2, false, 3, true, "2024-03-14T12:10:00.000Z"],
        [2, true, 0, false, "2024-03-14T16:05:00.000Z"],
    ];
    for (const [before, ok, after, offlineAfter, nextAfter] of cases) {
        let succeed = false;
        const page = await openWidget({
            now: "2024-03-14T12:00:00Z",
            answers: {
                refresh_schedule: () => {
                    if (succeed) return snapshotOf(series("2024-03-14T09:00:00Z", 2));
                    throw new Error("offline");
                },
            },
        });
        page.set("retries", before);
        succeed = ok;
        await page.shell.emit("reload", null);
        await settleAll();
        assert.equal(page.get("retries"), after, `retries ${before}, ok ${ok}`);
        assert.equal(page.get("offline"), offlineAfter);
        assert.equal(iso(page.get("nextAt")), nextAfter);
        page.close();
    }
});

test("only one fetch runs at a time; a reload during it is dropped", async () => {
    const pending = deferred();
    const page = await openWidget({ answers: { refresh_schedule: () => pending.promise } });
    assert.equal(page.get("busy"), true);
    page.shell.emit("reload", null);
    await page.clock.advance(5000);
    assert.equal(page.shell.commands("refresh_schedule").length, 1);
    pending.resolve(snapshotOf(series("2024-03-14T09:00:00Z", 2)));
    await settleAll();
    assert.equal(page.get("busy"), false);
    await page.shell.emit("reload", null);
    await settleAll();
    assert.equal(page.shell.commands("refresh_schedule").length, 2);
    page.close();
});

test("nothing is fetched by a tick before the fetch at start has ended", async () => {
    const pending = deferred();
    const page = await openWidget({ answers: { refresh_schedule: () => pending.promise } });
    assert.equal(page.get("nextAt"), Infinity);
    await page.clock.advance(10000);
    assert.equal(page.shell.commands("refresh_schedule").length, 1);
    assert.equal(page.shell.commands("check_update").length, 0);
    page.close();
});

test("a due fetch asks for the update check once, however long it runs", async () => {
    // A slow fetch at the fixed time, then the fetch that it planned: one check each, whether the
    // fetch succeeds (next: the next fixed time) or fails (next: the retry ten minutes later).
    const cases = [
        { ok: true, next: "2024-03-15T00:05:00.000Z" },
        { ok: false, next: "2024-03-14T16:15:16.000Z" },
    ];
    for (const { ok, next } of cases) {
        let pending = null;
        const page = await openWidget({
            now: "2024-03-14T12:00:00Z",
            answers: {
                refresh_schedule: () => {
                    if (pending) return pending.promise;
                    return snapshotOf(series("2024-03-14T09:00:00Z", 3));
                },
            },
        });
        const checks = () => page.shell.commands("check_update").length;
        assert.equal(checks(), 0, "no check with the fetch at start");
        assert.equal(iso(page.get("nextAt")), "2024-03-14T16:05:00.000Z");

        pending = deferred();
        await page.clock.jumpTo(at("2024-03-14T16:05:00Z"));
        assert.equal(page.shell.commands("refresh_schedule").length, 2);
        assert.equal(checks(), 1, `ok ${ok}`);
        await page.clock.advance(16000);
        assert.equal(page.shell.commands("refresh_schedule").length, 2, "busy: no second fetch");
        assert.equal(checks(), 1, `ok ${ok}: the ticks of one fetch ask once`);

        if (ok) pending.resolve(snapshotOf(series("2024-03-14T09:00:00Z", 3)));
        else pending.reject("接続できません");
        await settleAll();
        await page.clock.advance(2000);
        assert.equal(checks(), 1, `ok ${ok}: fetch over, nothing due`);
        assert.equal(iso(page.get("nextAt")), next);

        await page.clock.jumpTo(page.get("nextAt"));
        await page.clock.advance(16000);
        assert.equal(page.shell.commands("refresh_schedule").length, 3);
        assert.equal(checks(), 2, `ok ${ok}: the planned fetch asks once more`);
        page.close();
    }
});

test("after sleeping through fixed times one fetch catches up and plans from its end", async () => {
    const page = await openWidget({
        now: "2024-03-14T14:00:00Z",
        answers: { refresh_schedule: () => snapshotOf(series("2024-03-14T09:00:00Z", 3)) },
    });
    assert.equal(iso(page.get("nextAt")), "2024-03-14T16:05:00.000Z");
    // The computer sleeps: the wall clock jumps, the page's timers do not run meanwhile.
    page.clock.wall = at("2024-03-14T18:00:00Z");
    await page.clock.advance(1000);
    assert.equal(page.shell.commands("refresh_schedule").length, 2);
    assert.equal(iso(page.get("nextAt")), "2024-03-15T00:05:00.000Z");
    page.close();
});
