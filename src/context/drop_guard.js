// Files dropped onto the window stay with the shell, which does nothing with them: without this the
// web view would try to open a dropped file as a page. Nor does anything leave the page by drag and
// drop: a press and move is the page's own move of the window, and a drag of the web view's own (of
// the text last pressed) would take the pointer from it.
"use strict";
(() => {
  window.addEventListener("dragstart", (event) => event.preventDefault(), true);
  const holdsFiles = (event) => event.dataTransfer && [...event.dataTransfer.types].includes("Files");
  for (const type of ["dragover", "drop"]) {
    window.addEventListener(type, (event) => {
      if (!holdsFiles(event)) return;
      event.preventDefault();
      if (type === "dragover") event.dataTransfer.dropEffect = "none";
    });
  }
})();
