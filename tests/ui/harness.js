"use strict";
// Loads the real widget page (index.html + widget.js) into jsdom with a fake page API and a
// clock that only moves when a test moves it.

const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");

const UI = path.join(__dirname, "..", "..", "ui");
const WIDGET_HTML = fs.readFileSync(path.join(UI, "index.html"), "utf8");
const WIDGET_JS = fs.readFileSync(path.join(UI, "widget.js"), "utf8");
const WIDGET_CSS = fs.readFileSync(path.join(UI, "widget.css"), "utf8");

// Lets every pending promise chain and microtask of the page settle.
function settle() {
    return new Promise((resolve) => setImmediate(resolve));
}

async function settleAll(rounds = 5) {
    for (let i = 0; i < rounds; i += 1) await settle();
}

function deferred() {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
        resolve = res;
        reject = rej;
    });
    return { promise, resolve, reject };
}

// Timers, animation frames, the wall clock and the monotonic clock of one page.
class FakeClock {
    constructor(wall) {
        this.wall = wall;
        this.mono = 1000;
        this.timers = new Map();
        this.nextId = 1;
        this.frames = [];
    }

    install(window) {
        const clock = this;
        window.Date.now = () => clock.wall;
        Object.defineProperty(window.performance, "now", { value: () => clock.mono });
        window.setTimeout = (fn, ms = 0) => clock.add(fn, ms, 0);
        window.setInterval = (fn, ms = 0) => clock.add(fn, ms, Math.max(1, ms));
        window.clearTimeout = (id) => clock.timers.delete(id);
        window.clearInterval = (id) => clock.timers.delete(id);
        window.requestAnimationFrame = (fn) => {
            clock.frames.push(fn);
            return clock.frames.length;
        };
    }

    add(fn, ms, repeat) {
        const id = this.nextId++;
        this.timers.set(id, { fn, at: this.mono + Math.max(0, ms), repeat });
        return id;
    }

    pendingTimers() {
        return this.timers.size;
    }

    // Moves both clocks forward, running each timer that falls due at its moment.
    async advance(ms) {
        const end = this.mono + ms;
        for (;;) {
            let dueId = null;
            let due = null;
            for (const [id, timer] of this.timers) {
                if (timer.at <= end && (due === null || timer.at < due.at)) {
                    dueId = id;
                    due = timer;
                }
            }
            if (due === null) break;
            this.wall += due.at - this.mono;
            this.mono = due.at;
            if (due.repeat) due.at += due.repeat;
            else this.timers.delete(dueId);
            due.fn();
            await settleAll();
        }
        this.wall += end - this.mono;
        this.mono = end;
        await settleAll();
    }

    // Skips idle time: the wall clock is set so that the next timer fires at `wallMs`.
    async jumpTo(wallMs) {
        let first = Infinity;
        for (const timer of this.timers.values()) first = Math.min(first, timer.at);
        const wait = first - this.mono;
        this.wall = wallMs - wait;
        await this.advance(wait);
    }

    // Runs the animation frames queued so far (those they queue wait for the next call).
    async frame() {
        const frames = this.frames;
        this.frames = [];
        for (const fn of frames) fn(this.mono);
        await settleAll();
    }
}

// The shell's page API: commands answer from `answers` (a value, or a function of the
// arguments that returns a value, a promise or throws); every call is recorded.
class FakeShell {
    constructor(window, options) {
        this.window = window;
        this.calls = [];
        this.listeners = {};
        this.answers = {
            settings: {
                count: 1,
                zoom: 100,
                top: false,
                quality: 90,
                x: null,
                y: null,
                width: 244,
                height: 84,
            },
            cached_schedule: null,
            refresh_schedule: () => {
                throw new Error("no schedule");
            },
            check_update: null,
            context_menu: null,
            copy_image: null,
            gear_image: () => {
                throw new Error("no picture");
            },
            ...options.answers,
        };
        this.scale = options.scale ?? 1;
        this.size = options.size ?? { width: 244, height: 84 };
        this.windowFailure = options.windowFailure ?? null;
        this.drags = [];
    }

    // Values cross into the page as JSON, as they do from the real shell.
    toPage(value) {
        return value === undefined ? null : this.window.JSON.parse(JSON.stringify(value));
    }

    invoke(command, args) {
        this.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
        const answer = this.answers[command];
        try {
            const value = typeof answer === "function" ? answer(args) : answer;
            return Promise.resolve(value).then((v) => this.toPage(v));
        } catch (error) {
            return Promise.reject(String(error.message ?? error));
        }
    }

    listen(event, handler) {
        if (this.answers[`listen:${event}`] === "refuse") return Promise.reject("refused");
        this.listeners[event] = handler;
        return Promise.resolve();
    }

    emit(event, payload) {
        return this.listeners[event]({ event, payload: this.toPage(payload) });
    }

    commands(name) {
        return this.calls.filter((call) => call.command === name);
    }

    api() {
        const shell = this;
        const query = (value) =>
            shell.windowFailure ? Promise.reject(shell.windowFailure) : Promise.resolve(value());
        return {
            invoke: (command, args) => shell.invoke(command, args),
            listen: (event, handler) => shell.listen(event, handler),
            window: {
                scaleFactor: () => query(() => shell.scale),
                innerSize: () => query(() => shell.toPage(shell.size)),
                startDragging: () => {
                    shell.drags.push("move");
                    return Promise.resolve();
                },
                startResizeDragging: (direction) => {
                    shell.drags.push(direction);
                    return Promise.resolve();
                },
            },
        };
    }
}

// Opens the widget page at the wall-clock moment `now` (ms or a date-time text).
async function openWidget(options = {}) {
    const now =
        typeof options.now === "string"
            ? Date.parse(options.now)
            : (options.now ?? Date.parse("2024-03-14T12:00:00Z"));
    const dom = new JSDOM(WIDGET_HTML, {
        runScripts: "dangerously",
        url: "corvanta://localhost/index.html",
    });
    const window = dom.window;
    const clock = new FakeClock(now);
    clock.install(window);
    const shell = new FakeShell(window, options);
    window.corvanta = shell.api();
    Object.defineProperty(window, "devicePixelRatio", {
        value: options.dpr ?? 1,
        writable: true,
        configurable: true,
    });
    Object.defineProperty(window, "innerWidth", {
        value: options.innerWidth ?? 244,
        writable: true,
        configurable: true,
    });
    Object.defineProperty(window, "innerHeight", {
        value: options.innerHeight ?? 84,
        writable: true,
        configurable: true,
    });

    // jsdom loads no linked stylesheet; the page's own rules go in as they are, so that a test
    // reads what they hide with getComputedStyle.
    const style = window.document.createElement("style");
    style.textContent = WIDGET_CSS;
    window.document.head.append(style);

    const script = window.document.createElement("script");
    script.textContent = WIDGET_JS;
    window.document.head.append(script);
    await settleAll();
    return new Page(dom, window, clock, shell);
}

class Page {
    constructor(dom, window, clock, shell) {
        this.dom = dom;
        this.window = window;
        this.document = window.document;
        this.clock = clock;
        this.shell = shell;
        this.host = window.document.getElementById("shifts");
    }

    // Reads or writes one of the script's page-wide variables or calls its functions.
    get(expression) {
        return this.window.eval(expression);
    }

    set(name, value) {
        this.window.__testValue = value === undefined ? undefined : this.shell.toPage(value);
        this.window.eval(`${name} = __testValue`);
        delete this.window.__testValue;
    }

    cards() {
        return Array.from(this.host.querySelectorAll("article"));
    }

    texts() {
        return Array.from(this.host.children).map((child) => child.textContent);
    }

    frame() {
        return this.document.querySelector(".copied-frame");
    }

    pointer(type, init) {
        const target = init.target ?? this.document.body;
        const event = new this.window.MouseEvent(type, {
            bubbles: true,
            cancelable: true,
            button: 0,
            buttons: type === "pointerup" ? 0 : 1,
            ...init,
        });
        target.dispatchEvent(event);
        return event;
    }

    // One press and release at one place, without movement.
    click(x, y, target) {
        const at = { clientX: x, clientY: y, screenX: x + 500, screenY: y + 300, target };
        this.pointer("pointerdown", at);
        this.pointer("pointerup", at);
    }

    key(key, init = {}) {
        const event = new this.window.KeyboardEvent("keydown", {
            key,
            bubbles: true,
            cancelable: true,
            ...init,
        });
        this.document.body.dispatchEvent(event);
        return event;
    }

    close() {
        this.dom.window.close();
    }
}

module.exports = { openWidget, deferred, settleAll };
