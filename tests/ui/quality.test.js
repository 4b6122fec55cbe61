"use strict";
// The JPEG-quality page: its layout, the stored value at load, the delayed store while the slider
// moves, and the final store before the window closes.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");
const { settleAll, deferred } = require("./harness");

const UI = path.join(__dirname, "..", "..", "ui");
const QUALITY_HTML = fs.readFileSync(path.join(UI, "quality.html"), "utf8");
const QUALITY_JS = fs.readFileSync(path.join(UI, "quality.js"), "utf8");

// The page with a fake command call and timers that only run when the test moves the clock.
// `answers` maps a command to a value, or to a function of the arguments returning a value or a
// promise, or throwing.
async function openQuality(answers = {}) {
    const dom = new JSDOM(QUALITY_HTML, { runScripts: "dangerously", url: "corvanta://localhost/quality.html" });
    const { window } = dom;
    const page = { window, document: window.document, calls: [], now: 0, timers: new Map() };
    let nextTimer = 1;
    window.setTimeout = (fn, ms = 0) => {
        const id = nextTimer++;
        page.timers.set(id, { fn, at: page.now + ms });
        return id;
    };
    window.clearTimeout = (id) => page.timers.delete(id);
    const table = { settings: { count: 1, zoom: 100, top: false, quality: 90, x: null, y: null, width: 244, height: 84 }, set_quality: (a) => a.value, close_quality: null, ...answers };
    window.corvanta = {
        invoke(command, args) {
            // Arguments cross to the program as JSON, as they do through the real bridge.
            page.calls.push({ command, args: JSON.parse(JSON.stringify(args)), at: page.now, typeofValue: typeof args.value });
            const answer = table[command];
            try {
                const value = typeof answer === "function" ? answer(args) : answer;
                return Promise.resolve(value).then((v) => (v === undefined ? null : window.JSON.parse(JSON.stringify(v))));
            } catch (error) {
                return Promise.reject(String(error.message ?? error));
            }
        },
    };
    page.advance = async (ms) => {
        const end = page.now + ms;
        for (;;) {
            const due = [...page.timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
            if (!due) break;
            page.timers.delete(due[0]);
            page.now = due[1].at;
            due[1].fn();
            await settleAll();
        }
        page.now = end;
        await settleAll();
    };
    page.slider = window.document.getElementById("quality");
    page.output = window.document.getElementById("value");
    page.move = (value) => {
        page.slider.value = String(value);
        page.slider.dispatchEvent(new window.Event("input", { bubbles: true }));
    };
    page.key = (key) => window.document.body.dispatchEvent(new window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    page.commands = (name) => page.calls.filter((c) => c.command === name);
    page.names = () => page.calls.map((c) => c.command);

    const script = window.document.createElement("script");
    script.textContent = QUALITY_JS;
    window.document.head.append(script);
    await settleAll();
    return page;
}

test("the page lays out a caption, the value, the slider and its scale", () => {
    const { document } = new JSDOM(QUALITY_HTML).window;
    assert.equal(document.doctype.name, "html");
    assert.equal(document.documentElement.lang, "ja");
    assert.equal(document.title, "JPEG品質");
    const head = Array.from(document.head.children).map((e) => e.tagName);
    assert.deepEqual(head, ["META", "META", "TITLE", "STYLE", "SCRIPT"]);
    assert.equal(document.querySelector("meta[charset]").getAttribute("charset"), "utf-8");
    assert.equal(document.querySelector("meta[name=viewport]").content, "width=device-width, initial-scale=1");
    // The shell puts a fresh nonce here at each load; the policy allows no other inline style.
    const styles = document.querySelectorAll("style");
    assert.equal(styles.length, 1);
    assert.equal(styles[0].getAttribute("nonce"), "__CORVANTA_STYLE_NONCE__");
    const script = document.querySelector("script");
    assert.equal(script.getAttribute("src"), "quality.js");
    assert.equal(script.defer, true);
    assert.equal(script.textContent.trim(), "");
    assert.equal(QUALITY_HTML.match(/\son[a-z]+=/i), null);

    const body = Array.from(document.body.children);
    assert.deepEqual(body.map((e) => e.tagName), ["LABEL", "INPUT", "DIV"]);
    const [label, slider, scale] = body;
    assert.equal(label.className, "head");
    assert.equal(label.control, slider);
    assert.deepEqual(Array.from(label.children).map((e) => [e.tagName, e.id, e.textContent]), [["SPAN", "", "JPEG品質"], ["OUTPUT", "value", "90"]]);
    assert.equal(label.querySelector("output").htmlFor.value, "quality");
    assert.deepEqual([slider.type, slider.id, slider.min, slider.max, slider.step, slider.value], ["range", "quality", "60", "100", "1", "90"]);
    assert.equal(slider.getAttribute("aria-label"), "JPEG品質");
    assert.equal(scale.className, "scale");
    assert.deepEqual(Array.from(scale.children).map((e) => [e.tagName, e.textContent]), [["SPAN", "60"], ["SPAN", "100"]]);
});

test("the style sheet holds the rules in order", () => {
    const { document } = new JSDOM(QUALITY_HTML).window;
    const rules = Array.from(document.styleSheets[0].cssRules);
    assert.deepEqual(rules.map((r) => r.selectorText), [":root", "*", "html, body", "body", ".head", ".head span", "output", "input[type=range]", ".scale"]);
    const decl = (selector) => rules.find((r) => r.selectorText === selector).style;
    const root = decl(":root");
    assert.equal(root.getPropertyValue("color-scheme"), "dark");
    assert.equal(root.getPropertyValue("background"), "#292d30");
    assert.equal(root.getPropertyValue("color"), "#faf5ea");
    assert.equal(root.getPropertyValue("font"), '12px/1.2 Meiryo, "VL PGothic", sans-serif');
    assert.equal(root.getPropertyValue("user-select"), "none");
    assert.equal(decl("*").getPropertyValue("box-sizing"), "border-box");
    const body = decl("body");
    assert.deepEqual(
        ["display", "grid-template-rows", "align-content", "gap", "padding", "border"].map((p) => body.getPropertyValue(p)),
        ["grid", "auto auto auto", "center", "2px", "6px 12px", "1px solid #464b4f"],
    );
    const output = decl("output");
    assert.equal(output.getPropertyValue("font"), '700 13px "Segoe UI", sans-serif');
    assert.equal(output.getPropertyValue("color"), "#f2d282");
    assert.equal(output.getPropertyValue("font-variant-numeric"), "tabular-nums");
    assert.equal(decl("input[type=range]").getPropertyValue("accent-color"), "#f2d282");
    const scale = decl(".scale");
    assert.deepEqual(["display", "justify-content", "font-size", "color"].map((p) => scale.getPropertyValue(p)), ["flex", "space-between", "10px", "#adb8b6"]);
});

test("at load the stored quality is shown and the slider takes the focus", async () => {
    const page = await openQuality({ settings: { count: 2, zoom: 115, top: true, quality: 72, x: 1, y: 2, width: 300.0, height: 200.0 } });
    assert.deepEqual(page.calls.map((c) => [c.command, c.args]), [["settings", {}]]);
    assert.equal(page.slider.value, "72");
    assert.equal(page.output.value, "72");
    assert.equal(page.output.textContent, "72");
    assert.equal(page.document.activeElement, page.slider);
});

test("a failed settings call leaves 90 without focus", async () => {
    const page = await openQuality({
        settings: () => {
            throw new Error("not yet");
        },
    });
    assert.equal(page.slider.value, "90");
    assert.equal(page.output.textContent, "90");
    assert.notEqual(page.document.activeElement, page.slider);
    assert.deepEqual(page.names(), ["settings"]);
});

test("a late settings answer replaces a value moved meanwhile", async () => {
    const answer = deferred();
    const page = await openQuality({ settings: () => answer.promise });
    assert.equal(page.output.textContent, "90");
    page.move(80);
    answer.resolve({ count: 1, zoom: 100, top: false, quality: 65, x: null, y: null, width: 244, height: 84 });
    await settleAll();
    assert.equal(page.slider.value, "65");
    assert.equal(page.output.textContent, "65");
});

test("one drag is stored once, 150 ms after it stops, while every value is shown at once", async () => {
    const page = await openQuality();
    const shown = [];
    for (const value of [88, 84, 80, 77, 75]) {
        page.move(value);
        shown.push(page.output.textContent);
        await page.advance(100);
    }
    assert.deepEqual(shown, ["88", "84", "80", "77", "75"]);
    assert.equal(page.commands("set_quality").length, 0);
    await page.advance(49);
    assert.equal(page.commands("set_quality").length, 0);
    await page.advance(1);
    const stores = page.commands("set_quality");
    assert.deepEqual(stores.map((c) => [c.args, c.at, c.typeofValue]), [[{ value: 75 }, 550, "number"]]);
    await page.advance(1000);
    assert.equal(page.commands("set_quality").length, 1);
    assert.deepEqual(page.names(), ["settings", "set_quality"]);
});

test("a failed store is ignored", async () => {
    const page = await openQuality({
        set_quality: () => {
            throw new Error("保存先がありません");
        },
    });
    page.move(70);
    await page.advance(150);
    page.move(71);
    await page.advance(150);
    assert.deepEqual(page.commands("set_quality").map((c) => c.args.value), [70, 71]);
    assert.equal(page.output.textContent, "71");
});

for (const [name, leave] of [
    ["Escape", (page) => page.key("Escape")],
    ["Enter", (page) => page.key("Enter")],
    ["the loss of focus", (page) => page.window.dispatchEvent(new page.window.FocusEvent("blur"))],
]) {
    test(`${name} cancels the pending store, stores the shown value once and then closes`, async () => {
        const store = deferred();
        const page = await openQuality({ set_quality: () => store.promise });
        page.move(75);
        await page.advance(50);
        leave(page);
        await settleAll();
        assert.deepEqual(page.calls.slice(1).map((c) => [c.command, c.args]), [["set_quality", { value: 75 }]]);
        store.resolve(75);
        await settleAll();
        assert.deepEqual(page.calls.slice(1).map((c) => [c.command, c.args]), [["set_quality", { value: 75 }], ["close_quality", {}]]);
        await page.advance(1000);
        assert.equal(page.commands("set_quality").length, 1);
    });
}

test("a failed final store still closes, and closing twice asks twice", async () => {
    const page = await openQuality({
        set_quality: () => Promise.reject("保存先がありません"),
        close_quality: () => Promise.reject("gone"),
    });
    page.key("Escape");
    await settleAll();
    page.window.dispatchEvent(new page.window.FocusEvent("blur"));
    await settleAll();
    assert.deepEqual(page.names(), ["settings", "set_quality", "close_quality", "set_quality", "close_quality"]);
});

test("other keys neither store nor close", async () => {
    const page = await openQuality();
    for (const key of ["ArrowLeft", "a", " ", "Tab", "Esc"]) page.key(key);
    await page.advance(1000);
    assert.deepEqual(page.names(), ["settings"]);
});

test("a right click opens no menu", async () => {
    const page = await openQuality();
    const event = new page.window.MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2 });
    page.slider.dispatchEvent(event);
    assert.equal(event.defaultPrevented, true);
});
