// Every screen and dialog at the window's size in the three languages, with
// the demo's content and the longest account name: no text runs out of its
// box, and each view is kept as a screenshot (one set also at a device scale
// of 2) under AVORANE_SCREENSHOTS, by default page-screenshots/ in the
// test's working folder.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { runInThisContext } from "node:vm";
import { openPage, settle, withBrowser } from "./harness.mjs";

// The fixture, the views and the overflow finder, shared with the real
// window's test (tour.js).
const TOUR = new URL("tour.js", import.meta.url).pathname;
const tour = runInThisContext(readFileSync(TOUR, "utf8"), { filename: TOUR });

const shared = withBrowser();
const OUT = process.env.AVORANE_SCREENSHOTS ?? join(process.cwd(), "page-screenshots");
mkdirSync(OUT, { recursive: true });

const NOW = Date.parse("2026-11-20T12:00:00+01:00");

async function views(language, scale) {
  const problems = [];
  for (const { name, answers, clicks, at = NOW } of tour.views) {
    const { context, page } = await openPage(shared.browser, shared.server, {
      languages: [language],
      script: { ...tour.answers(at), ...answers },
      contextOptions: { viewport: { width: 1200, height: 700 }, deviceScaleFactor: scale },
      before: async (page) => {
        await page.clock.install({ time: at - 60_000 });
        await page.clock.pauseAt(at);
        await page.emulateMedia({ reducedMotion: "reduce" });
      },
    });
    await settle(page, tour.drawn);
    for (const selector of clicks) await page.locator(selector).click();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(OUT, `${name}-${language}${scale === 1 ? "" : `@${scale}x`}.png`) });
    for (const problem of await page.evaluate(tour.overflowing, tour.mayCut)) problems.push(`${name}: ${problem}`);
    await context.close();
  }
  return problems;
}

for (const language of ["fr-FR", "en-GB", "es-ES"]) {
  test(`no text overflows in ${language}`, async () => {
    assert.deepEqual(await views(language, 1), []);
  });
}

test("the views at a device scale of 2", async () => {
  assert.deepEqual(await views("fr-FR", 2), []);
});
