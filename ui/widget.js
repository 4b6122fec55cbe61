"use strict";

// The shell injects the page API before this script runs; take what we need once.
const shellApi = window.corvanta;
const invoke = shellApi.invoke.bind(shellApi);
const listen = shellApi.listen.bind(shellApi);
const nativeWindow = shellApi.window;

// UTC hours of the fixed fetch times (01:05, 09:05 and 17:05 in Japan), each at minute 5.
const SLOT_HOURS_UTC = [16, 0, 8];
const RETRY_MS = 600000;
const MAX_RETRIES = 3;
const TICK_MS = 1000;

// Windows' default double-click time; also how long a single click waits before it copies.
const DOUBLE_CLICK_MS = 500;
const RESIZE_MARGIN = 4;
const MOVE_THRESHOLD = 3;
const DOUBLE_CLICK_TOLERANCE = 4;
const FRAME_MS = 400;

const host = document.getElementById("shifts");
// Picture URL without its query → pending or finished answer of gear_image.
const pictures = new Map();
// Japan time is UTC + 9 h all year (no daylight saving since 1951), so plain arithmetic gives
// the texts that an Intl date formatter for "ja-JP" and "Asia/Tokyo" gives, without the
// engine loading its locale and time-zone data into the page's process.
const JAPAN_OFFSET_MS = 9 * 60 * 60 * 1000;

let snapshot = null;
let count = 1;
let offset = 0;
let offline = false;
let busy = false;
let nextAt = Infinity;
let retries = 0;
let checkedFor = null; // the due nextAt whose fetch has asked for the update check
let lastDrawing; // undefined matches no key, so the first draw always draws
let userZoom = 100;
let nativeScale = 1;
let view = { width: 0, height: 0 };

let dragStart = null;
let moved = false;
let lastClick = null;
let singleTimer = null;
let copying = Promise.resolve();
let frameTimer = null;

function node(tag, cls, text) {
    const element = document.createElement(tag);
    if (cls) element.className = cls;
    if (text !== null && text !== undefined) element.textContent = text;
    return element;
}

// Fire-and-forget for shell calls whose answer and failure do not matter.
function quietly(call) {
    try {
        Promise.resolve(call()).catch(() => {});
    } catch {
        // A synchronous throw is as ignorable as a rejection.
    }
}

// Milliseconds since the epoch of a date-time text. The program writes up to nine
// fraction digits; not every engine parses more than three, and the rest never matters.
function momentOf(value) {
    return Date.parse(String(value).replace(/(\.\d{3})\d+/, "$1"));
}

function twoDigits(n) {
    return String(n).padStart(2, "0");
}

// Month, day, hour (00–23) and minute of a moment in Japan time, two digits each; seconds
// are dropped, not rounded. A text that is no date-time fails as a formatter would.
function partsOf(value) {
    const moment = momentOf(value);
    if (!Number.isFinite(moment)) throw new RangeError("Invalid time value");
    const japan = new Date(moment + JAPAN_OFFSET_MS);
    return {
        month: twoDigits(japan.getUTCMonth() + 1),
        day: twoDigits(japan.getUTCDate()),
        hour: twoDigits(japan.getUTCHours()),
        minute: twoDigits(japan.getUTCMinutes()),
    };
}

// MM/DD HH:mm in Japan time.
function dateText(value) {
    const p = partsOf(value);
    return `${p.month}/${p.day} ${p.hour}:${p.minute}`;
}

function stampOf(value) {
    const p = partsOf(value);
    return `${p.month}${p.day}-${p.hour}${p.minute}`;
}

// ---- start-up and scaling ----

async function scaleContent() {
    const [factor, size] = await Promise.all([nativeWindow.scaleFactor(), nativeWindow.innerSize()]);
    nativeScale = factor;
    view = { width: size.width, height: size.height };
    const dpr = window.devicePixelRatio;
    // Sized from the window's real inner size: the CSS viewport can be rounded a pixel
    // or two larger than the window at fractional ratios and would clip the edges.
    const style = document.body.style;
    style.setProperty("--content-scale", String((nativeScale * userZoom) / (100 * dpr)));
    style.setProperty("--view-width", `${view.width / dpr}px`);
    style.setProperty("--view-height", `${view.height / dpr}px`);
}

async function start() {
    let quality = null;
    await listen("settings", async (event) => {
        const settings = event.payload;
        // A quality change alone must not move what the user is looking at.
        const qualityOnly = quality !== null && settings.quality !== quality;
        quality = settings.quality;
        if (qualityOnly) return;
        count = settings.count;
        userZoom = settings.zoom;
        offset = 0;
        try {
            await scaleContent();
        } catch {
            return; // the old scale stays; the next tick draws the new count
        }
        draw();
    });
    await listen("reload", refresh);
    const settings = await invoke("settings", {});
    quality = settings.quality;
    count = settings.count;
    userZoom = settings.zoom;
    await scaleContent();
    window.addEventListener("resize", () => quietly(scaleContent));
    snapshot = await invoke("cached_schedule", {});
    draw();
    refresh();
    setInterval(tick, TICK_MS);
}

// ---- fetch timing ----

function nextSlot(after) {
    const date = new Date(after);
    let best = Infinity;
    for (const dayOffset of [0, 1]) {
        for (const hour of SLOT_HOURS_UTC) {
            const slot = Date.UTC(
                date.getUTCFullYear(),
                date.getUTCMonth(),
                date.getUTCDate() + dayOffset,
                hour,
                5,
                0,
                0,
            );
            if (slot > after && slot < best) best = slot;
        }
    }
    return best;
}

async function refresh() {
    if (busy) return;
    busy = true;
    try {
        snapshot = await invoke("refresh_schedule", {});
        offline = false;
        retries = 0;
        lastDrawing = null; // a new snapshot rebuilds every card, even an identical one
    } catch {
        offline = true;
        retries += 1;
    }
    busy = false;
    const now = Date.now();
    nextAt = offline && retries <= MAX_RETRIES ? Math.min(now + RETRY_MS, nextSlot(now)) : nextSlot(now);
    draw();
}

function tick() {
    if (Date.now() >= nextAt) {
        refresh();
        askForUpdateCheck();
    }
    draw();
}

// Once per due fetch: every tick while that fetch runs finds the same nextAt, and a check that
// fails before it reads the manifest records nothing, so each tick would start one more. A fetch
// that ends always plans a later nextAt, which asks again when it is due.
function askForUpdateCheck() {
    if (checkedFor === nextAt) return;
    checkedFor = nextAt;
    quietly(() => invoke("check_update", {}));
}

// ---- shift cards ----

function isRunning(shift, now) {
    return momentOf(shift.startTime) <= now;
}

function available(now) {
    if (!snapshot) return [];
    return snapshot.items.filter((shift) => momentOf(shift.endTime) > now);
}

function stageText(shift) {
    const name = shift.stage || "ステージ未定";
    if (shift.rule === "BIG_RUN") return `ビッグラン・${name}`;
    if (shift.rule === "TEAM_CONTEST") return `コンテスト・${name}`;
    return name;
}

function draw() {
    const now = Date.now();
    const open = available(now);
    offset = Math.max(0, Math.min(offset, open.length - count));
    const shown = open.slice(offset, offset + count);
    const running = shown.map((shift) => isRunning(shift, now));
    const key = JSON.stringify([snapshot ? snapshot.fetched : null, shown, running, offset, count, offline]);
    if (key === lastDrawing) return;
    lastDrawing = key;

    const next = open.find((shift) => !isRunning(shift, now));
    host.replaceChildren();
    if (shown.length > 0) {
        shown.forEach((shift, i) => host.append(card(shift, running[i], shift === next)));
        if (offline) host.append(node("p", "stale", `前回取得 ${dateText(snapshot.fetched)}`));
        return;
    }
    let message = "予定を読み込み中";
    if (offline) message = "予定を取得できません";
    else if (snapshot) message = "開催予定はありません";
    host.append(node("p", "message", message));
}

function card(s, active, next) {
    let cls = "shift";
    let label = "予定";
    if (active) {
        cls = "shift active";
        label = "開催中";
    } else if (next) {
        cls = "shift next";
        label = "次回";
    }
    const stage = stageText(s);
    const article = node("article", cls);
    article.setAttribute("aria-label", label);
    article.dataset.start = s.startTime;
    article.dataset.stage = stage;

    const title = node("strong", "stage", stage);
    title.title = stage;

    const period = node("div", "period");
    period.append(
        shiftTime(s.startTime, true, !active),
        node("span", "arrow", "→"),
        shiftTime(s.endTime, false, active),
    );

    const gear = node("div", "gear");
    for (const weapon of s.weapons) gear.append(imageFor("weapon", weapon));
    if (s.boss && s.rule !== "TEAM_CONTEST") gear.append(imageFor("king", s.boss));

    article.append(title, period, gear);
    return article;
}

function shiftTime(value, isStart, emphasize) {
    const p = partsOf(value);
    const day = `${p.month}/${p.day}`;
    const clock = `${p.hour}:${p.minute}`;
    const element = node("time", emphasize ? "stamp emphasis" : "stamp");
    element.setAttribute("datetime", value);
    element.setAttribute("aria-label", `${isStart ? "開始" : "終了"} ${day} ${clock}`);
    element.append(node("span", "day", day), " ", node("span", "clock", clock));
    return element;
}

function imageFor(kind, gear) {
    const label = gear.name || (kind === "king" ? "オカシラシャケ" : "支給ブキ");
    const box = node("span", kind === "king" ? "icon boss" : "icon");
    box.title = label;
    box.setAttribute("aria-label", label);
    box.setAttribute("role", "img");
    const img = node("img");
    img.alt = "";
    img.addEventListener("load", () => img.classList.add("loaded"));
    box.append(img);

    const unavailable = () => {
        const missing = `${label}（画像未取得）`;
        box.replaceChildren("—");
        box.title = missing;
        box.setAttribute("aria-label", missing);
    };

    const remote = async () => {
        if (!gear.image) {
            unavailable();
            return;
        }
        const key = gear.image.split("?")[0];
        if (!pictures.has(key)) {
            const pending = invoke("gear_image", { url: gear.image }).catch(() => {
                // Not remembered: the next drawing that needs it asks again.
                if (pictures.get(key) === pending) pictures.delete(key);
                return null;
            });
            pictures.set(key, pending);
        }
        const url = await pictures.get(key);
        if (!url) {
            unavailable();
            return;
        }
        img.addEventListener("error", unavailable, { once: true });
        img.src = url;
    };

    if (gear.id !== null && gear.id !== undefined) {
        // A picture that is not stored reaches us as an HTML page and fails to load.
        img.addEventListener("error", () => remote(), { once: true });
        img.src = `gear/${kind}/${gear.id}.webp`;
    } else {
        remote();
    }
    return box;
}

// ---- paging, menu, moving and copying ----

function step(n) {
    offset += n;
    draw();
}

function openMenu() {
    quietly(() => invoke("context_menu", {}));
}

function onPointerDown(e) {
    if (e.button !== 0) return;
    moved = false;
    let vertical = "";
    if (e.clientY < RESIZE_MARGIN) vertical = "North";
    else if (e.clientY >= window.innerHeight - RESIZE_MARGIN) vertical = "South";
    let horizontal = "";
    if (e.clientX < RESIZE_MARGIN) horizontal = "West";
    else if (e.clientX >= window.innerWidth - RESIZE_MARGIN) horizontal = "East";
    if (vertical || horizontal) {
        moved = true;
        quietly(() => nativeWindow.startResizeDragging(vertical + horizontal));
        return;
    }
    dragStart = { x: e.screenX, y: e.screenY };
}

function onPointerMove(e) {
    if (!dragStart || (e.buttons & 1) === 0) return;
    if (Math.hypot(e.screenX - dragStart.x, e.screenY - dragStart.y) < MOVE_THRESHOLD) return;
    dragStart = null;
    moved = true;
    quietly(() => nativeWindow.startDragging());
}

function onPointerUp(e) {
    const pressed = dragStart;
    dragStart = null;
    if (e.button === 0 && pressed && !moved) clicked(e);
}

// The second click is told by time and place, not by the reported click count, which
// starts again for a click that brings the window to the front.
function clicked(e) {
    const now = performance.now();
    const second =
        lastClick !== null &&
        now - lastClick.time <= DOUBLE_CLICK_MS &&
        Math.abs(e.screenX - lastClick.x) <= DOUBLE_CLICK_TOLERANCE &&
        Math.abs(e.screenY - lastClick.y) <= DOUBLE_CLICK_TOLERANCE;
    lastClick = second ? null : { time: now, x: e.screenX, y: e.screenY };
    clearTimeout(singleTimer);
    singleTimer = null;

    if (second) {
        if (host.querySelector(".shift")) copyImage(host, true);
        return;
    }
    const target = e.target instanceof Element ? e.target.closest(".shift") : null;
    if (!target || !host.contains(target)) return;
    // Waiting keeps a double click from flashing the card as well as the whole widget;
    // the card is looked up again because a drawing in between replaces every card.
    const start = target.dataset.start;
    singleTimer = setTimeout(() => {
        singleTimer = null;
        const again = Array.from(host.querySelectorAll(".shift")).find(
            (element) => element.dataset.start === start,
        );
        if (again) copyImage(again, false);
    }, DOUBLE_CLICK_MS);
}

function copyName(target, whole) {
    const cards = Array.from(host.querySelectorAll(".shift"));
    const reference = whole ? cards[0] : target;
    if (!reference) return "Corvanta";
    const label = whole ? `${cards.length}件` : reference.dataset.stage;
    return `Corvanta_${stampOf(reference.dataset.start)}_${label}`;
}

function copyImage(target, whole) {
    const name = copyName(target, whole);
    copying = copying
        .then(async () => {
            // The previous frame must not end up in this capture.
            if (frame.classList.contains("copied")) {
                frame.classList.remove("copied");
                await nextFrame();
            }
            let area = null;
            if (!whole) {
                if (!target.isConnected) return;
                const rect = target.getBoundingClientRect();
                const dpr = window.devicePixelRatio;
                area = {
                    x: rect.left * dpr,
                    y: rect.top * dpr,
                    width: rect.width * dpr,
                    height: rect.height * dpr,
                };
            }
            await invoke("copy_image", { area, name });
            if (target.isConnected) flash(target);
        })
        .catch(() => {});
}

// The frame lies outside the zoomed body and is placed in whole physical pixels, so
// all four sides look equally thick and it never reaches past the real window.
function flash(target) {
    const dpr = window.devicePixelRatio;
    let left = 0;
    let top = 0;
    let right = view.width;
    let bottom = view.height;
    if (target !== host) {
        const rect = target.getBoundingClientRect();
        left = Math.max(0, Math.round(rect.left * dpr));
        top = Math.max(0, Math.round(rect.top * dpr));
        right = Math.min(view.width, Math.round(rect.right * dpr));
        bottom = Math.min(view.height, Math.round(rect.bottom * dpr));
    }
    const line = Math.max(2, Math.round((2 * nativeScale * userZoom) / 100));
    frame.style.left = `${left / dpr}px`;
    frame.style.top = `${top / dpr}px`;
    frame.style.width = `${(right - left) / dpr}px`;
    frame.style.height = `${(bottom - top) / dpr}px`;
    // The extra 0.05 keeps the engine from rounding the border one pixel thinner.
    frame.style.borderWidth = `${(line + 0.05) / dpr}px`;
    frame.classList.add("copied");
    clearTimeout(frameTimer);
    frameTimer = setTimeout(() => {
        frameTimer = null;
        frame.classList.remove("copied");
    }, FRAME_MS);
}

function nextFrame() {
    return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

const frame = node("div", "copied-frame");
document.documentElement.append(frame);

host.addEventListener(
    "wheel",
    (e) => {
        e.preventDefault();
        if (e.deltaY !== 0) step(Math.sign(e.deltaY));
    },
    { passive: false },
);
document.addEventListener("keydown", (e) => {
    if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
        e.preventDefault();
        step(e.key === "ArrowLeft" ? -1 : 1);
    } else if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
        e.preventDefault();
        openMenu();
    }
});
document.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    openMenu();
});
document.addEventListener("pointerdown", onPointerDown);
document.addEventListener("pointermove", onPointerMove);
document.addEventListener("pointerup", onPointerUp);

start().catch(() => {
    host.replaceChildren(node("p", "message", "予定を表示できません"));
});
