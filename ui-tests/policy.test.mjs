// The content security policy as Chromium applies it to the page: only the
// page's own files (and data: images) load, media only from the site and the
// one local address, no inline script.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, withBrowser } from "./harness.mjs";

const shared = withBrowser();

const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

test("foreign images, scripts, audio and connections and an added inline script are blocked", async () => {
  const { context, page } = await openPage(shared.browser, shared.server);
  await page.evaluate(() => window.i18n.ready);
  // The same server under another name is another origin.
  const foreign = shared.server.url.replace("127.0.0.1", "localhost");
  await page.evaluate(({ foreign, pixel }) => {
    window.violations = [];
    document.addEventListener("securitypolicyviolation", (event) => {
      window.violations.push([event.effectiveDirective, event.blockedURI]);
    });
    const image = new Image();
    image.src = `${foreign}/images/vip/vip-3.webp`;
    document.body.append(image);
    window.dataImage = new Image();
    window.dataImage.src = pixel;
    const script = document.createElement("script");
    script.src = `${foreign}/i18n.js`;
    document.head.append(script);
    const inline = document.createElement("script");
    inline.textContent = "window.inlineRan = true;";
    document.head.append(inline);
    new Audio(`${foreign}/musique.ogg`).play().catch(() => {});
    for (const allowed of ["http://127.0.0.1:5590/musique.ogg", "https://www.avorane.fr/musique.ogg"]) {
      new Audio(allowed).play().catch(() => {});
    }
    fetch(`${foreign}/index.html`).catch(() => {});
  }, { foreign, pixel: PIXEL });
  await page.waitForFunction(() => window.violations.length >= 5 && window.dataImage.complete);
  const seen = await page.evaluate(() => ({
    violations: window.violations.map(([directive, uri]) => `${directive} ${uri}`).sort(),
    inlineRan: window.inlineRan === true,
    dataImage: window.dataImage.naturalWidth,
  }));
  assert.deepEqual(seen.violations, [
    `connect-src ${foreign}/index.html`,
    `img-src ${foreign}/images/vip/vip-3.webp`,
    `media-src ${foreign}/musique.ogg`,
    "script-src-elem inline",
    `script-src-elem ${foreign}/i18n.js`,
  ].sort());
  assert.equal(seen.inlineRan, false);
  assert.equal(seen.dataImage, 1);
  await context.close();
});
