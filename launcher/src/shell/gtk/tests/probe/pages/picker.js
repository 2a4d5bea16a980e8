"use strict";

(async () => {
  const bridge = window.__AVORANE__;
  const picked = await bridge.invoke("pick");
  await bridge.invoke("echo", { what: "picked", value: picked });
  await bridge.invoke("finish");
})();
