"use strict";
// The JPEG-quality window: one slider whose value is stored shortly after it stops moving, and
// once more when the window closes (Escape, Enter or a click elsewhere). Errors are never shown.

// A run of changes closer together than this is stored once, after the last of them.
const STORE_DELAY_MS = 150;

const slider = document.getElementById("quality");
const output = document.getElementById("value");
const invoke = window.corvanta.invoke.bind(window.corvanta);
let pending = null;

function show(value) {
    output.value = String(value);
    output.textContent = String(value);
}

function storeQuality() {
    return invoke("set_quality", { value: Number(slider.value) });
}

function cancelPendingStore() {
    clearTimeout(pending);
    pending = null;
}

// Escape does not undo: it keeps the value shown, like Enter.
function close() {
    cancelPendingStore();
    storeQuality()
        .catch(() => {})
        .then(() => invoke("close_quality", {}))
        .catch(() => {});
}

function onInput() {
    show(slider.value);
    cancelPendingStore();
    pending = setTimeout(() => {
        pending = null;
        storeQuality().catch(() => {});
    }, STORE_DELAY_MS);
}

function onKeyDown(event) {
    if (event.key === "Escape" || event.key === "Enter") close();
}

slider.addEventListener("input", onInput);
document.addEventListener("keydown", onKeyDown);
window.addEventListener("blur", close);
document.addEventListener("contextmenu", (event) => event.preventDefault());

invoke("settings", {})
    .then((settings) => {
        slider.value = String(settings.quality);
        show(settings.quality);
        slider.focus();
    })
    .catch(() => {});
