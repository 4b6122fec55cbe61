"use strict";
// Paging, the context menu, moving and resizing, clicks and the copy queue.

const test = require("node:test");
const assert = require("node:assert/strict");
const { openWidget, settleAll, deferred } = require("./harness");
const { shift, series, snapshotOf } = require("./fixtures");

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

// Three shifts from 14 March 16:00 UTC (01:00 on the 15th in Japan), the first running.
function threeShifts(fields = {}) {
    return snapshotOf(series("2024-03-14T16:00:00Z", 3, 8, fields));
}

async function widget({ count = 3, snapshot = threeShifts(), copy = null, ...options } = {}) {
    return openWidget({
        now: "2024-03-14T17:00:00Z",
        ...options,
        answers: {
            settings: settings({ count, ...(options.settings ?? {}) }),
            cached_schedule: snapshot,
            refresh_schedule: never,
            ...(copy ? { copy_image: copy } : {}),
            ...(options.answers ?? {}),
        },
    });
}

function rect(element, left, top, width, height) {
    element.getBoundingClientRect = () => ({
        left,
        top,
        width,
        height,
        right: left + width,
        bottom: top + height,
        x: left,
        y: top,
    });
}

const copies = (page) => page.shell.commands("copy_image").map((c) => c.args);

test("a press near an edge starts a resize towards it; elsewhere it is recorded", async () => {
    const cases = [
        [2, 50, "West"],
        [243, 1, "NorthEast"],
        [240, 80, "SouthEast"],
        [239.9, 79.9, null],
        [3.9, 3.9, "NorthWest"],
        [4, 4, null],
        [120, 0, "North"],
        [120, 83.5, "South"],
        [0, 80, "SouthWest"],
        [244, 40, "East"],
    ];
    const page = await widget();
    for (const [x, y, direction] of cases) {
        page.shell.drags = [];
        page.pointer("pointerdown", { clientX: x, clientY: y, screenX: 1000 + x, screenY: 500 + y });
        const recorded = JSON.parse(page.get("JSON.stringify(dragStart)"));
        assert.deepEqual(page.shell.drags, direction ? [direction] : [], `press at ${x},${y}`);
        assert.deepEqual(recorded, direction ? null : { x: 1000 + x, y: 500 + y }, `press at ${x},${y}`);
        assert.equal(page.get("moved"), direction !== null);
        page.pointer("pointerup", { clientX: x, clientY: y, screenX: 1000 + x, screenY: 500 + y });
        assert.equal(page.get("dragStart"), null);
    }
    page.close();
});

test("only the primary button presses", async () => {
    const page = await widget();
    page.set("moved", true);
    for (const button of [1, 2]) {
        page.pointer("pointerdown", { button, clientX: 2, clientY: 40, screenX: 2, screenY: 40 });
        page.pointer("pointerdown", { button, clientX: 100, clientY: 40, screenX: 100, screenY: 40 });
    }
    assert.deepEqual(page.shell.drags, []);
    assert.equal(page.get("dragStart"), null);
    assert.equal(page.get("moved"), true);
    page.close();
});

test("a pointer that travels 3 CSS pixels moves the window instead of clicking", async () => {
    const cases = [
        // [movement, buttons held during the move, a move drag, a click]
        [[2.9, 0], 1, false, true],
        [[3, 0], 1, true, false],
        [[0, -3], 1, true, false],
        [[2.2, 2.2], 1, true, false], // 3.11 along the diagonal, less than 3 on each axis
        [[10, 0], 0, false, true], // the button is no longer held
        [[10, 0], 3, true, false], // primary and secondary held
        [[10, 0], 2, false, true], // only the secondary held
    ];
    for (const [[dx, dy], buttons, drag, click] of cases) {
        const page = await widget();
        const target = page.cards()[1];
        page.pointer("pointerdown", { target, clientX: 100, clientY: 50, screenX: 600, screenY: 400 });
        page.pointer("pointermove", {
            target,
            buttons,
            clientX: 100 + dx,
            clientY: 50 + dy,
            screenX: 600 + dx,
            screenY: 400 + dy,
        });
        page.pointer("pointerup", {
            target,
            clientX: 100 + dx,
            clientY: 50 + dy,
            screenX: 600 + dx,
            screenY: 400 + dy,
        });
        assert.deepEqual(page.shell.drags, drag ? ["move"] : [], `move ${dx},${dy}`);
        assert.equal(page.get("lastClick") !== null, click, `move ${dx},${dy}`);
        page.close();
    }
});

test("a release after a resize press or of another button is no click", async () => {
    const page = await widget();
    page.pointer("pointerdown", { clientX: 1, clientY: 40, screenX: 1, screenY: 40 });
    page.pointer("pointerup", { clientX: 1, clientY: 40, screenX: 1, screenY: 40 });
    page.pointer("pointerdown", { clientX: 100, clientY: 40, screenX: 100, screenY: 40 });
    page.pointer("pointerup", { button: 2, clientX: 100, clientY: 40, screenX: 100, screenY: 40 });
    page.pointer("pointerup", { clientX: 100, clientY: 40, screenX: 100, screenY: 40 });
    assert.equal(page.get("lastClick"), null);
    page.close();
});

test("double clicks are told by time and position", async () => {
    const whole = { area: null, name: "Corvanta_0315-0100_3件" };
    const single = (n) => ({
        name: `Corvanta_${["0315-0100", "0315-0900", "0315-1700"][n]}_ステージ${n + 1}`,
    });
    const cases = [
        // [name, clicks as [ms after the previous one, dx, dy, card], copies afterwards]
        [
            "450 ms and 4 px apart: double",
            [
                [0, 0, 0, 0],
                [450, 4, 4, 0],
            ],
            [whole],
        ],
        [
            "499 ms apart: still double",
            [
                [0, 0, 0, 0],
                [499, -4, 0, 0],
            ],
            [whole],
        ],
        [
            "5 px apart in x: two singles",
            [
                [0, 0, 0, 0],
                [200, 5, 0, 1],
            ],
            [single(1)],
        ],
        [
            "5 px apart in y",
            [
                [0, 0, 0, 0],
                [200, 0, -5, 2],
            ],
            [single(2)],
        ],
        [
            "too slow",
            [
                [0, 0, 0, 0],
                [600, 0, 0, 0],
            ],
            [single(0), single(0)],
        ],
        [
            "three quick clicks",
            [
                [0, 0, 0, 0],
                [100, 0, 0, 0],
                [100, 0, 0, 2],
            ],
            [whole, single(2)],
        ],
        [
            "four quick clicks",
            [
                [0, 0, 0, 0],
                [100, 0, 0, 0],
                [100, 0, 0, 0],
                [100, 0, 0, 0],
            ],
            [whole, whole],
        ],
    ];
    for (const [name, clicks, expected] of cases) {
        const page = await widget();
        let x = 120;
        let y = 20;
        for (const [wait, dx, dy, cardIndex] of clicks) {
            await page.clock.advance(wait);
            x += dx;
            y += dy;
            page.click(x, y, page.cards()[cardIndex].querySelector(".stage"));
        }
        await page.clock.advance(1000);
        assert.deepEqual(
            copies(page).map((c) => (c.area === null ? { area: null, name: c.name } : { name: c.name })),
            expected,
            name,
        );
        page.close();
    }
});

test("a click outside every card and a double click without cards copy nothing", async () => {
    const page = await widget({ answers: { refresh_schedule: () => Promise.reject("down") } });
    page.click(100, 80, page.host.querySelector(".stale"));
    await page.clock.advance(1000);
    assert.deepEqual(copies(page), []);
    page.close();

    const empty = await widget({ snapshot: null });
    empty.click(100, 40, empty.host.querySelector(".message"));
    empty.click(100, 40, empty.host.querySelector(".message"));
    await empty.clock.advance(1000);
    assert.deepEqual(copies(empty), []);
    empty.close();
});

test("the single copy finds its card again after a redrawing, and not after the shift ended", async () => {
    const cases = [
        // [clock at the click, copies expected]
        ["2024-03-14T17:00:00Z", ["Corvanta_0315-0100_ステージ1"]],
        ["2024-03-14T23:59:59.800Z", []], // the first shift ends while the copy waits
    ];
    for (const [now, expected] of cases) {
        const page = await widget({ now, count: 1, answers: { refresh_schedule: threeShifts() } });
        page.click(100, 40, page.cards()[0]);
        await page.clock.advance(300);
        // A reload redraws every card while the single copy waits.
        const before = page.cards()[0];
        await page.shell.emit("reload", null);
        await settleAll();
        assert.notEqual(page.cards()[0], before);
        await page.clock.advance(200);
        assert.deepEqual(
            copies(page).map((c) => c.name),
            expected,
            now,
        );
        page.close();
    }
});

test("copy names and stamps are Japan time", async () => {
    const page = await widget({ snapshot: threeShifts({ rule: "BIG_RUN", stage: "" }) });
    const stamps = [
        ["2024-03-14T16:00:00Z", "0315-0100"],
        ["2024-03-14T15:05:00Z", "0315-0005"],
        ["2024-12-31T15:00:00.123456789Z", "0101-0000"],
    ];
    for (const [value, stamp] of stamps) assert.equal(page.get(`stampOf(${JSON.stringify(value)})`), stamp);
    page.window.__card = page.cards()[1];
    assert.equal(page.get("copyName(host, true)"), "Corvanta_0315-0100_3件");
    assert.equal(page.get("copyName(__card, false)"), "Corvanta_0315-0900_ビッグラン・ステージ未定");
    page.host.replaceChildren();
    assert.equal(page.get("copyName(host, true)"), "Corvanta");
    page.close();
});

test("a single copy sends its card's rectangle in physical pixels", async () => {
    const page = await widget({ dpr: 1.5 });
    rect(page.cards()[1], 0.4, 28.25, 244, 28.1);
    page.click(100, 40, page.cards()[1]);
    await page.clock.advance(500);
    assert.deepEqual(copies(page), [
        {
            area: { x: 0.6000000000000001, y: 42.375, width: 366, height: 42.150000000000006 },
            name: "Corvanta_0315-0900_ステージ2",
        },
    ]);
    page.close();
});

test("copies run one after another; a failure does not stop the queue", async () => {
    const answers = [deferred(), deferred(), deferred()];
    let calls = 0;
    const page = await widget({ copy: () => answers[calls++].promise });
    page.window.__cards = page.cards();
    page.get("copyImage(__cards[0], false); copyImage(host, true); copyImage(__cards[2], false)");
    await settleAll();
    assert.equal(copies(page).length, 1);
    answers[0].reject("clipboard busy");
    await settleAll();
    assert.equal(copies(page).length, 2, "the failed copy let the next one go");
    assert.equal(page.frame().classList.contains("copied"), false, "no frame after a failure");
    answers[1].resolve(null);
    await settleAll();
    assert.equal(page.frame().style.width, "244px", "the whole widget was framed");
    // The third copy waits for the frame of the second to leave the picture.
    assert.equal(copies(page).length, 2);
    assert.equal(page.frame().classList.contains("copied"), false);
    await page.clock.frame();
    assert.equal(copies(page).length, 2, "one animation frame is not enough");
    await page.clock.frame();
    assert.equal(copies(page).length, 3);
    assert.deepEqual(
        copies(page).map((c) => c.name),
        ["Corvanta_0315-0100_ステージ1", "Corvanta_0315-0100_3件", "Corvanta_0315-1700_ステージ3"],
    );
    page.close();
});

test("a card that leaves the page is not copied, or gets no frame", async () => {
    // Gone before its turn: the queue skips it.
    const first = deferred();
    const page = await widget({ copy: () => first.promise });
    page.window.__cards = page.cards();
    page.get("copyImage(__cards[0], false); copyImage(__cards[1], false)");
    await settleAll();
    page.host.replaceChildren();
    first.resolve(null);
    await settleAll();
    assert.equal(copies(page).length, 1);
    page.close();

    // Gone while its copy runs: copied, but no frame.
    const running = deferred();
    const other = await widget({ copy: () => running.promise });
    other.window.__card = other.cards()[0];
    other.get("copyImage(__card, false)");
    await settleAll();
    other.host.replaceChildren();
    running.resolve(null);
    await settleAll();
    assert.equal(copies(other).length, 1);
    assert.equal(other.frame().classList.contains("copied"), false);
    other.close();
});

test("flash frames the target in whole physical pixels with a line that grows with scale and zoom", async () => {
    const cases = [
        // [scale factor, dpr, zoom, view, card rectangle or null for the whole widget, expected style]
        [1.25, 1.25, 100, [305, 105], null, { left: 0, top: 0, width: 244, height: 84, border: 3.05 / 1.25 }],
        [1, 1, 85, [207, 71], null, { left: 0, top: 0, width: 207, height: 71, border: 2.05 }],
        [1.5, 1.5, 150, [549, 189], null, { left: 0, top: 0, width: 366, height: 126, border: 5.05 / 1.5 }],
        // left 0.3×1.5 = 0.45 → 0; top 28.1×1.5 = 42.15 → 42; right 244.2×1.5 = 366.3 → 366; bottom 56.3×1.5 = 84.45 → 84
        [
            1.5,
            1.5,
            100,
            [366, 126],
            [0.3, 28.1, 243.9, 28.2],
            { left: 0, top: 28, width: 244, height: 28, border: 3.05 / 1.5 },
        ],
        // halves round upward: 10.5 → 11 (left), 20.5 → 21 (bottom); clamped to the view: 400 → 300
        [
            1,
            1,
            100,
            [300, 100],
            [10.5, -5, 389.5, 25.5],
            { left: 11, top: 0, width: 289, height: 21, border: 2.05 },
        ],
    ];
    for (const [scale, dpr, zoom, [width, height], box, expected] of cases) {
        const page = await widget({ scale, dpr, size: { width, height }, settings: { zoom } });
        let target = page.host;
        if (box) {
            target = page.cards()[0];
            rect(target, ...box);
        }
        page.window.__target = target;
        page.get("flash(__target)");
        const style = page.frame().style;
        const actual = ["left", "top", "width", "height", "borderWidth"].map((p) => parseFloat(style[p]));
        const wanted = [expected.left, expected.top, expected.width, expected.height, expected.border];
        actual.forEach((v, i) =>
            assert.ok(
                Math.abs(v - wanted[i]) < 1e-9,
                `${scale}/${dpr}/${zoom} ${box}: ${actual} vs ${wanted}`,
            ),
        );
        assert.equal(page.frame().className, "copied-frame copied");
        page.close();
    }
});

test("the frame lies outside the body and hides 400 ms after the last flash", async () => {
    const page = await widget();
    const frame = page.frame();
    assert.equal(frame.parentElement, page.document.documentElement);
    assert.equal(page.document.documentElement.lastElementChild, frame);
    page.get("flash(host)");
    await page.clock.advance(300);
    page.get("flash(host)");
    await page.clock.advance(300);
    assert.equal(frame.classList.contains("copied"), true, "the second flash restarted the 400 ms");
    await page.clock.advance(100);
    assert.equal(frame.classList.contains("copied"), false);
    page.close();
});

test("the wheel and the arrow keys page one shift per event", async () => {
    const snapshot = snapshotOf(series("2024-03-14T16:00:00Z", 5));
    const page = await widget({ count: 2, snapshot });
    const shown = () => page.cards().map((c) => c.dataset.stage);
    const wheel = (deltaY, deltaX = 0) => {
        const event = new page.window.WheelEvent("wheel", {
            deltaY,
            deltaX,
            bubbles: true,
            cancelable: true,
        });
        page.host.firstElementChild.dispatchEvent(event);
        return event.defaultPrevented;
    };
    const steps = [
        [() => wheel(120), ["ステージ2", "ステージ3"], true],
        [() => wheel(0, 50), ["ステージ2", "ステージ3"], true],
        [() => wheel(-3), ["ステージ1", "ステージ2"], true],
        [() => wheel(-100), ["ステージ1", "ステージ2"], true],
        [() => page.key("ArrowRight").defaultPrevented, ["ステージ2", "ステージ3"], true],
        [() => page.key("ArrowRight").defaultPrevented, ["ステージ3", "ステージ4"], true],
        [() => page.key("ArrowRight").defaultPrevented, ["ステージ4", "ステージ5"], true],
        [() => page.key("ArrowRight").defaultPrevented, ["ステージ4", "ステージ5"], true],
        [() => page.key("ArrowLeft").defaultPrevented, ["ステージ3", "ステージ4"], true],
        [() => page.key("ArrowDown").defaultPrevented, ["ステージ3", "ステージ4"], false],
    ];
    steps.forEach(([act, expected, prevented], i) => {
        assert.equal(act(), prevented, `step ${i}`);
        assert.deepEqual(shown(), expected, `step ${i}`);
    });
    page.close();
});

test("the context menu opens from the menu key, Shift+F10 and a right click", async () => {
    const cases = [
        [(page) => page.key("ContextMenu"), 1],
        [(page) => page.key("F10", { shiftKey: true }), 1],
        [(page) => page.key("F10"), 0],
        [
            (page) => {
                const event = new page.window.MouseEvent("contextmenu", {
                    bubbles: true,
                    cancelable: true,
                    button: 2,
                });
                page.host.dispatchEvent(event);
                return event;
            },
            1,
        ],
    ];
    for (const [act, calls] of cases) {
        const page = await widget({ answers: { context_menu: () => Promise.reject("no menu") } });
        const event = act(page);
        await settleAll();
        assert.equal(page.shell.commands("context_menu").length, calls);
        assert.equal(event.defaultPrevented, calls === 1);
        page.close();
    }
});
