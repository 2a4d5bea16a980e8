// Drives the bridge from the page side; every observation goes back to the
// test program through the "echo" command.
"use strict";

(async () => {
  const bridge = window.__AVORANE__;
  const log = (what, value) => {
    document.getElementById("log").textContent += what + " " + JSON.stringify(value) + "\n";
    return bridge.invoke("echo", { what, value });
  };
  const outcome = (promise) => promise.then((value) => ({ resolved: value }), (error) => ({ rejected: error }));

  try {
    let majCount = 0;
    let unlistenMaj = null;
    unlistenMaj = await bridge.listen("maj", async (payload) => {
      majCount += 1;
      await log("maj", payload);
      if (majCount === 1) {
        unlistenMaj();
        bridge.invoke("after_unlisten");
      }
    });
    await bridge.listen("fin", async () => {
      await log("maj-count", majCount);
      await bridge.invoke("finish");
    });

    await log("overview", await bridge.invoke("overview"));
    await log("echoed", await bridge.invoke("echo", { what: "probe", value: { texte: "é€😀", n: 3 } }));
    await log("refused", await outcome(bridge.invoke("secret")));
    await log("case", await outcome(bridge.invoke("Overview")));
    await log("rejected", await outcome(bridge.invoke("fails")));
    await log("dropped", await outcome(bridge.invoke("dropped")));
    await log("bad-args", await outcome(bridge.invoke("echo", [1, 2])));
    await log("bad-event", await outcome(bridge.listen("bad event!", () => {})));
    await log("maximize", await outcome(bridge.invoke("shell:window_toggle_maximize")));
    await log("emit-from-page", await outcome(bridge.invoke("shell:event_emit", { event: "maj" })));
    await log("drag-without-press", await outcome(bridge.window.startDragging()));
    await log("minimize", await outcome(bridge.window.minimize()));
    await log("new-window", window.open("http://127.0.0.1:8/") === null);
    let evalBlocked = false;
    try {
      eval("1");
    } catch (error) {
      evalBlocked = true;
    }
    await log("eval-blocked", evalBlocked);
    localStorage.setItem("sonde", "gardé");
    await log("storage", localStorage.getItem("sonde"));
    try {
      window.__AVORANE__ = null;
    } catch (error) {
      // strict mode: assigning a read-only global throws
    }
    await log("bridge-kept", window.__AVORANE__ === bridge && Object.isFrozen(bridge));
    // Refused by the shell: the page stays where it is.
    location.href = "http://127.0.0.1:8/ailleurs";
    await bridge.invoke("start_events");
  } catch (error) {
    await log("failure", String(error && error.message ? error.message : error));
  }
})();
