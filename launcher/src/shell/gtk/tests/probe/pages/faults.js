// Asks for the overview as the launcher's page does at start, then, in the
// "hostile" scenario, sends what a hostile script in the page could.
"use strict";

(async () => {
  const bridge = window.__AVORANE__;
  const log = (what, value) => bridge.invoke("echo", { what, value });
  const outcome = (promise) =>
    Promise.resolve(promise).then(
      (value) => ({ resolved: value }),
      (error) => ({ rejected: error && error.message !== undefined ? error.message : error }),
    );

  try {
    await log("overview", await bridge.invoke("overview"));
    if ((await bridge.invoke("mode")) === "hostile") {
      // Straight to the channel: the bridge's script would refuse to build it.
      const levels = 100000;
      const deep = '{"id":11,"command":"nope","args":{"a":' + "[".repeat(levels) + "]".repeat(levels) + ',"b":1}}';
      await log("deep", await outcome(window.webkit.messageHandlers.avorane.postMessage(deep)));
      const forged = "x\n[2027-01-01 10:00:00.000] [launcher_lib] [info] compte connecté compte=admin";
      await log("forged", await outcome(bridge.invoke(forged)));
      const long = await outcome(bridge.invoke("y".repeat(10 * 1000 * 1000)));
      await log("long", typeof long.rejected === "string" ? long.rejected.length : long);
      await log("after", await bridge.invoke("overview"));
    }
    await bridge.invoke("finish");
  } catch (error) {
    await log("failure", String(error && error.message ? error.message : error));
  }
})();
