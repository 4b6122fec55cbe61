// Files dropped onto the window stay with the shell, which does nothing with them: without this the
// web view would try to open a dropped file as a page.
"use strict";
(() => {
  const holdsFiles = (event) => event.dataTransfer && [...event.dataTransfer.types].includes("Files");
  for (const type of ["dragover", "drop"]) {
    window.addEventListener(type, (event) => {
      if (!holdsFiles(event)) return;
      event.preventDefault();
      if (type === "dragover") event.dataTransfer.dropEffect = "none";
    });
  }
})();
