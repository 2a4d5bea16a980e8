// The placeholder page: shows the overview and the last progress record as
// plain text until the launcher's real page takes its place.
"use strict";

(() => {
  const bridge = window.__AVORANE__;
  const $ = (id) => document.getElementById(id);
  const show = (id, value) => {
    $(id).textContent = typeof value === "string" ? value : JSON.stringify(value, null, 2);
  };
  const errorText = (error) =>
    error !== null && typeof error === "object" && "message" in error ? String(error.message) : String(error);

  if (!bridge) {
    show("status", "Pont de l’application indisponible.");
    return;
  }

  $("window-minimize").addEventListener("click", () => bridge.window.minimize().catch(() => {}));
  $("window-close").addEventListener("click", () => bridge.window.close().catch(() => {}));

  let progressSeen = false;

  async function start() {
    await bridge.listen("maj", (progress) => {
      progressSeen = true;
      show("progress", progress);
    });
    const overview = await bridge.invoke("overview");
    show("overview", overview);
    // A "maj" that came in meanwhile is newer than the overview's record.
    if (!progressSeen && overview !== null && typeof overview === "object" && "update" in overview) {
      show("progress", overview.update);
    }
    // Not awaited; a launcher without the command yet simply refuses it.
    bridge.invoke("update", { full: false }).catch(() => {});
  }

  start().catch((error) => show("status", "Démarrage interrompu : " + errorText(error)));
})();
