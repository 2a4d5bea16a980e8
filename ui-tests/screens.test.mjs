// Every screen and dialog at the window's size in the three languages, with
// the demo's content and the longest account name: no text runs out of its
// box, and each view is kept as a screenshot (one set also at a device scale
// of 2) under AVORANE_SCREENSHOTS, by default page-screenshots/ in the
// test's working folder.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { PROFILE, openPage, settle, withBrowser } from "./harness.mjs";

const shared = withBrowser();
const OUT = process.env.AVORANE_SCREENSHOTS ?? join(process.cwd(), "page-screenshots");
mkdirSync(OUT, { recursive: true });

const NOW = Date.parse("2026-11-20T12:00:00+01:00");
const NAME = "Vingtcaracteresdunom";
const breedOf = (at) => [1, 5, 8, 12, 16, 21, 19][at % 7];
const SCRIPT = {
  restore: { resolve: { ...PROFILE, username: NAME, eclats: 1234567, vip: { level: "vip", until: NOW / 1000 + 12 * 86_400, lifetime: false } } },
  news: { resolve: [
    { date: "2026-11-18", titre: "Les Sorts de Tolva arrivent avec la mise à jour 3.8", texte: "Trois nouvelles îles, des quêtes de guilde et un donjon sous la glace. ".repeat(3), etiquette: "Mise à jour" },
    { date: "2026-11-10", titre: "Bêta ouverte", texte: "Essayez les nouveautés sur le serveur de test avant tout le monde." },
    { date: "2026-11-02", titre: "Concours d’hiver", texte: "Partagez vos plus belles captures du sanctuaire enneigé." },
  ] },
  world: { resolve: {
    online: 1842,
    levels: Array.from({ length: 9 }, (_, at) => ({ rank: at + 1, name: at === 0 ? "Aldébaran-le-très-long" : `Héros${at + 1}`, breed: breedOf(at), level: 200 - at * 3 })),
    guilds: Array.from({ length: 5 }, (_, at) => ({ rank: at + 1, name: `Les Veilleurs ${at + 1}`, members: 48 - at, experience: 98_765_432 - at * 1_000_000 })),
  } },
  voters: { resolve: {
    monthEndsAt: Date.parse("2026-11-30T23:59:59+01:00") / 1000,
    thisMonth: Array.from({ length: 12 }, (_, at) => ({ rank: at + 1, name: at === 2 ? null : `Voteur${at + 1}`, breed: at === 2 ? null : breedOf(at), level: at === 2 ? null : 120 + at, votes: 62 - at * 3 })),
    allTime: Array.from({ length: 12 }, (_, at) => ({ rank: at + 1, name: `Fidèle${at + 1}`, breed: breedOf(at + 2), level: 180, votes: 900 - at * 40 })),
  } },
  shop: { resolve: {
    open: true,
    bonus: { name: "Nuit des lanternes", percent: 25, endsAt: NOW / 1000 + 5 * 86_400, pioneers: true, details: "Sur chaque pack, pendant toute la semaine." },
    packs: [
      { id: "s", eclats: 500, priceCents: 499, bonusEclats: 0 },
      { id: "m", eclats: 1200, priceCents: 999, bonusEclats: 125 },
      { id: "l", eclats: 2600, priceCents: 1999, bonusEclats: 650 },
      { id: "xl", eclats: 7000, priceCents: 4999, bonusEclats: 2500 },
    ],
  } },
  playlist: { resolve: Array.from({ length: 6 }, (_, at) => ({ title: ["Le sanctuaire sous la neige", "Port des brumes", "Forêt des lucioles", "Marché d’Avorane", "Sommets gelés", "Veillée"][at], url: `http://127.0.0.1:5590/media/musique/${at}.ogg` })) },
};

// Elements whose text may be cut with an ellipsis or a line clamp on purpose
// (names and texts from the server).
const MAY_CUT = "#welcome-name, #account-name, .player-title, #update-text, #update-detail, .news-list p, .step-name, .step-sub, .roll .name, .voter-name, .voter small, #music-tracks .name";

// Texts wider or taller than their box, or outside the window.
function overflowing(cut) {
  const found = [];
  for (const element of document.querySelectorAll("body *")) {
    if (element.closest("svg") || element.matches(cut)) continue;
    const hasText = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.nodeValue.trim() !== "");
    if (!hasText || element.getClientRects().length === 0) continue;
    const style = getComputedStyle(element);
    if (style.visibility === "hidden" || element.closest("[hidden], dialog:not([open])")) continue;
    const box = element.getBoundingClientRect();
    const wide = element.scrollWidth > element.clientWidth + 1 && style.display !== "inline";
    const tall = element.scrollHeight > element.clientHeight + 1 && (style.overflowY === "hidden" || style.overflowY === "clip");
    const outside = box.right > innerWidth + 1 || box.bottom > innerHeight + 1 || box.left < -1;
    if (wide || tall || outside) found.push(`${element.tagName.toLowerCase()}#${element.id}.${element.className} «${element.textContent.trim().slice(0, 40)}»`);
  }
  return found;
}

const VIEWS = [
  ["sign-in", { restore: { resolve: null } }, async () => {}],
  ["home", {}, async () => {}],
  ["settings", {}, (page) => page.locator("#settings-open").click()],
  ["voters", {}, async (page) => {
    await page.locator("#board-voters").click();
    await page.locator("#board .board-foot .link").click();
  }],
  ["shop", {}, (page) => page.locator("#nav-shop").click()],
  ["playlist", {}, (page) => page.locator("#music-list-open").click()],
];

async function views(language, scale) {
  const problems = [];
  for (const [name, script, act] of VIEWS) {
    const { context, page } = await openPage(shared.browser, shared.server, {
      languages: [language],
      script: { ...SCRIPT, ...script },
      contextOptions: { viewport: { width: 1200, height: 700 }, deviceScaleFactor: scale },
      before: async (page) => {
        await page.clock.install({ time: NOW });
        await page.clock.pauseAt(NOW);
        await page.emulateMedia({ reducedMotion: "reduce" });
      },
    });
    await settle(page, () => !document.querySelector("#login-screen").hidden || !document.querySelector("#home-screen").hidden);
    await settle(page, () => !document.querySelector("#music").hidden && !document.querySelector("#promo").hidden);
    await act(page);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(OUT, `${name}-${language}${scale === 1 ? "" : `@${scale}x`}.png`) });
    for (const problem of await page.evaluate(overflowing, MAY_CUT)) problems.push(`${name}: ${problem}`);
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
