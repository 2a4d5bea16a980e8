// The home panels, rankings, shop and music player, driven through the
// stand-in bridge with the page's clock under the test's control.
import assert from "node:assert/strict";
import { test } from "node:test";
import { PROFILE, calls, openPage, settle, withBrowser } from "./harness.mjs";

const shared = withBrowser();

const NOW = Date.parse("2026-11-20T12:00:00+01:00");
const OPENING = Date.parse("2026-11-28T21:00:00+01:00");
const HOUR = 3_600_000;

// Opens the page with its clock paused at `time` (installed a minute before,
// so that pausing never lands in the past on a busy machine); it then runs
// on only when the test moves it.
async function open(options = {}) {
  const { time = NOW, ...rest } = options;
  return openPage(shared.browser, shared.server, {
    ...rest,
    before: async (page) => {
      await page.clock.install({ time: time - 60_000 });
      await page.clock.pauseAt(time);
      if (rest.before) await rest.before(page);
    },
  });
}

const text = (page, id) => page.locator(`#${id}`).textContent();
const shown = (page, id) => page.locator(`#${id}`).isVisible();
const signedIn = (profile) => ({ restore: { resolve: profile } });
const commandCount = async (page, command) => (await calls(page)).filter((call) => call.command === command).length;

test("the VIP card follows the level, the time left and the lifetime", async () => {
  const now = NOW / 1000;
  const cases = [
    { vip: null, card: false },
    { vip: { level: null, until: null, lifetime: false }, over: "Dans la boutique du jeu", title: "Passez VIP", spans: true, icon: "vip-vie" },
    { vip: { level: "vip", until: now + 25 * 3600, lifetime: false }, over: "Encore 1 jour", title: "VIP actif", text: /^Jusqu’au 21 novembre 2026\. Le VIP\+ monte/ },
    { vip: { level: "vip", until: now + 23 * 3600, lifetime: false }, over: "Encore 23 heures" },
    { vip: { level: "vip", until: now + 61 * 60, lifetime: false }, over: "Encore 2 heures" },
    { vip: { level: "vip", until: now + 30 * 60, lifetime: false }, over: "Dernière heure" },
    { vip: { level: "vip", until: now - 60, lifetime: false }, over: "Dernière heure" },
    { vip: { level: "vipPlus", until: null, lifetime: true }, over: "À vie", title: "VIP+ actif", icon: "vip-plus-vie",
      text: /^Tous vos bonus à \+50\u00a0%, déplacement ×1,8, Souffle du Dragon, autopilote\.$/ },
  ];
  for (const expected of cases) {
    const { context, page } = await open({ script: signedIn({ ...PROFILE, vip: expected.vip }) });
    await page.locator("#home-screen").waitFor();
    const label = JSON.stringify(expected.vip);
    assert.equal(await shown(page, "vip"), expected.card ?? true, label);
    if (expected.card !== false) {
      assert.equal(await text(page, "vip-over"), expected.over, label);
      if (expected.title) assert.equal(await text(page, "vip-title"), expected.title, label);
      if (expected.text) assert.match(await text(page, "vip-text"), expected.text, label);
      assert.equal(await shown(page, "vip-spans"), expected.spans === true, label);
      assert.equal(await page.locator("#vip").evaluate((card) => card.classList.contains("active")), expected.spans !== true, label);
      if (expected.icon) assert.match(await page.locator("#vip-icon").getAttribute("src"), new RegExp(`/${expected.icon}\\.webp$`));
    }
    await context.close();
  }
});

test("news keep their order, dates and tags, show server texts as text, and say when they failed", async () => {
  const news = [
    { date: "2026-01-01", titre: "<b>Nouvel an</b>", texte: "<img src=x onerror=alert(1)> & co", etiquette: "Fête" },
    { date: "2026-11-28", titre: "Ouverture", texte: "Le jeu ouvre." },
  ];
  for (const timezoneId of ["Pacific/Kiritimati", "Pacific/Pago_Pago"]) {
    const { context, page } = await open({ script: { news: { resolve: news } }, contextOptions: { timezoneId } });
    const items = page.locator("#news-list > li");
    await items.nth(1).waitFor();
    assert.equal(await items.nth(0).locator("time").textContent(), "1 janvier", timezoneId);
    assert.equal(await items.nth(0).locator("time").getAttribute("datetime"), "2026-01-01");
    assert.equal(await items.nth(0).locator(".news-tag").textContent(), "Fête");
    assert.equal(await items.nth(0).locator("h3").textContent(), "<b>Nouvel an</b>");
    assert.equal(await items.nth(0).locator("p").textContent(), "<img src=x onerror=alert(1)> & co");
    assert.equal(await page.locator("#news-list img, #news-list b").count(), 0);
    assert.equal(await items.nth(1).locator(".news-tag").count(), 0);
    assert.equal(await shown(page, "news-empty"), false);
    await context.close();
  }
  for (const [answer, message] of [
    [{ reject: { kind: "unreachable", message: "injoignable" } }, "Les nouvelles n’ont pas pu être chargées."],
    [{ resolve: [] }, "Aucune nouvelle pour l’instant."],
  ]) {
    const { context, page } = await open({ script: { news: answer } });
    await page.locator("#news-empty").waitFor();
    assert.equal(await text(page, "news-empty"), message);
    await context.close();
  }
});

test("a long news text unfolds on a click or a key, but not when a selection ends", async () => {
  const long = "Une très longue nouvelle ".repeat(30);
  const { context, page } = await open({ script: { news: { resolve: [{ date: "2026-11-01", titre: "Long", texte: long }] } } });
  const entry = page.locator("#news-list > li").first();
  await settle(page, () => document.querySelector("#news-list > li.more") !== null);
  assert.equal(await entry.getAttribute("aria-expanded"), "false");
  await entry.click();
  assert.equal(await entry.getAttribute("aria-expanded"), "true");
  await entry.press("Enter");
  assert.equal(await entry.getAttribute("aria-expanded"), "false");
  await page.evaluate(() => {
    const range = document.createRange();
    range.selectNodeContents(document.querySelector("#news-list p"));
    window.getSelection().removeAllRanges();
    window.getSelection().addRange(range);
  });
  await page.evaluate(() => document.querySelector("#news-list > li").dispatchEvent(new MouseEvent("click", { bubbles: true })));
  assert.equal(await entry.getAttribute("aria-expanded"), "false");
  await context.close();
});

test("the countdown runs across the change to winter time, opens, and goes after a day", async () => {
  // 24 October 2026, 21:00 in Paris (summer time): the clocks go back an hour
  // before the opening, so 35 days and one hour are left.
  const start = Date.parse("2026-10-24T21:00:00+02:00");
  const { context, page } = await open({ time: start });
  await page.locator("#launch").waitFor();
  assert.equal(await text(page, "launch-title"), "Ouverture à 21 h");
  assert.deepEqual(await Promise.all(["launch-hours", "launch-minutes", "launch-seconds"].map((id) => text(page, id))), ["841", "00", "00"]);
  // Each jump lands just after a displayed second changed. One fast-forward
  // of the page's clock goes at most 2^31 - 1 ms: the month goes in two.
  const far = OPENING - 3 * 24 * HOUR - start + 50;
  await page.clock.fastForward(Math.floor(far / 2));
  await page.clock.fastForward(far - Math.floor(far / 2));
  assert.equal(await text(page, "launch-hours"), "72");
  await page.clock.fastForward(3 * 24 * HOUR - 1000);
  assert.deepEqual(await Promise.all(["launch-hours", "launch-minutes", "launch-seconds"].map((id) => text(page, id))), ["00", "00", "01"]);
  assert.equal(await page.locator("#play").evaluate((play) => play.classList.contains("spotlight")), false);
  await page.clock.fastForward(1000);
  assert.equal(await text(page, "launch-title"), "Le jeu est ouvert !");
  assert.equal(await shown(page, "launch-clock"), false);
  assert.equal(await shown(page, "launch-open"), true);
  assert.equal(await page.locator("#play").evaluate((play) => play.classList.contains("spotlight")), true);
  await page.clock.fastForward(24 * HOUR + 1000);
  assert.equal(await shown(page, "launch"), false);
  assert.equal(await page.locator("#play").evaluate((play) => play.classList.contains("spotlight")), false);
  await context.close();

  const english = await open({ time: NOW, languages: ["en-GB"] });
  await english.page.locator("#launch").waitFor();
  assert.equal(await text(english.page, "launch-title"), "Opens at 21:00");
  await english.context.close();
});

const level = (rank, breed = 8) => ({ rank, name: `Héros ${rank}`, breed, level: 200 - rank });
const guild = (rank) => ({ rank, name: `Guilde ${rank}`, members: rank === 1 ? 1 : 12, experience: 1234567 });
const voter = (rank, name = `Voteur ${rank}`) => ({ rank, name, breed: name === null ? null : 3, level: name === null ? null : 50, votes: 40 - rank });
const VOTERS = {
  monthEndsAt: Date.parse("2026-11-30T23:59:59+01:00") / 1000,
  thisMonth: [voter(1, null), voter(2), voter(3), voter(4)],
  allTime: [voter(1, "Ancien"), voter(2)],
};

test("boards draw podiums, roll only beyond three rows, and turn in order", async () => {
  const world = {
    online: 0,
    levels: [level(1), level(2, 19), level(3), level(4), level(5), level(6), level(7)],
    guilds: [guild(1), guild(2), guild(3), guild(4), guild(5), guild(6)],
  };
  const { context, page } = await open({ script: { world: { resolve: world }, voters: { resolve: VOTERS } } });
  await page.locator("#boards").waitFor();
  assert.equal(await text(page, "online-count"), "Serveur ouvert");
  assert.equal(await page.locator(".side").evaluate((side) => side.classList.contains("with-boards")), true);
  const steps = page.locator("#board .step");
  assert.deepEqual(await steps.evaluateAll((all) => all.map((step) => step.className)), ["step first", "step second", "step third"]);
  assert.equal(await steps.nth(0).locator(".step-sub").textContent(), "Bretteur\u00a0· niv.\u00a0199");
  assert.equal(await steps.nth(1).locator(".step-sub").textContent(), "Niveau 198");
  // Four rows below the podium roll, written twice.
  assert.equal(await page.locator("#board .roll.rolling li").count(), 8);
  assert.equal(await page.locator("#board .roll").evaluate((roll) => roll.style.getPropertyValue("--roll")), "9.6s");

  const turn = () => page.locator("#board-timer").dispatchEvent("animationend");
  await turn();
  assert.equal(await page.locator("#board-guilds").getAttribute("aria-pressed"), "true");
  assert.equal(await page.locator("#board .roll:not(.rolling) li").count(), 3);
  assert.equal(await page.locator("#board .roll .value").first().textContent(), "1\u202f234\u202f567 XP");
  assert.equal(await steps.nth(0).locator(".step-sub").textContent(), "1 membre");
  await turn();
  assert.equal(await page.locator("#board-voters").getAttribute("aria-pressed"), "true");
  assert.equal(await page.locator("#board .step-name.anonymous").textContent(), "Aventurier anonyme");
  assert.equal(await page.locator("#board .board-foot span").textContent(), "Remise à zéro le 1er décembre");
  assert.equal(await page.locator("#board .roll").count(), 0);
  await turn();
  assert.equal(await page.locator("#board-levels").getAttribute("aria-pressed"), "true");
  await page.locator("#board-voters").click();
  assert.equal(await page.locator("#board-voters").getAttribute("aria-pressed"), "true");
  await context.close();
});

test("names and texts from the feeds that look like markup are shown as typed and never run", async () => {
  const hostile = (n) => `<img src=x onerror="window.__ran=${n}"><script>window.__ran=${n}</script>`;
  const { context, page } = await open({
    script: {
      world: { resolve: { online: 3, levels: [level(1), level(2), { ...level(3), name: hostile(1) }], guilds: [{ ...guild(1), name: hostile(2) }] } },
      voters: { resolve: { ...VOTERS, thisMonth: [voter(1, hostile(3)), voter(2)], allTime: [voter(1, hostile(4))] } },
      shop: { resolve: { open: true, bonus: { name: hostile(5), percent: 10, endsAt: null, pioneers: false, details: hostile(6) }, packs: [] } },
      playlist: { resolve: [{ title: hostile(7), url: "http://127.0.0.1:9/piste.ogg" }] },
    },
  });
  await page.locator("#boards").waitFor();
  await page.locator("#promo").waitFor();
  const names = () => page.locator("#board .step-name").allTextContents();
  assert.deepEqual(await names(), ["Héros 1", "Héros 2", hostile(1)]);
  const turn = () => page.locator("#board-timer").dispatchEvent("animationend");
  await turn();
  assert.deepEqual(await names(), [hostile(2)]);
  await turn();
  assert.deepEqual(await names(), [hostile(3), "Voteur 2"]);
  await page.locator("#board .board-foot .link").click();
  await page.locator("#voters-ever").click();
  assert.deepEqual(await page.locator("#voters-list .voter-name").allTextContents(), [hostile(4)]);
  await page.keyboard.press("Escape");
  assert.equal(await text(page, "promo-name"), hostile(5));
  await page.locator("#promo-name").hover();
  await page.locator(".bubble").waitFor();
  assert.equal(await page.locator(".bubble").textContent(), hostile(6));
  assert.equal(await text(page, "music-title"), hostile(7));
  const ran = await page.evaluate(() => [window.__ran, document.querySelectorAll('img[src="x"], body script').length]);
  assert.deepEqual(ran, [undefined, 0]);
  await context.close();
});

test("with voters alone the panel holds one tab, and null voters take the board away", async () => {
  const { context, page } = await open({ script: { voters: { resolve: VOTERS } } });
  await page.locator("#boards").waitFor();
  assert.deepEqual(await page.locator("#boards .tab:visible").evaluateAll((tabs) => tabs.map((tab) => tab.id)), ["board-voters"]);
  await page.locator("#board-timer").dispatchEvent("animationend");
  assert.equal(await page.locator("#board-voters").getAttribute("aria-pressed"), "true");
  assert.equal(await page.locator("#board .podium").count(), 1);
  assert.equal(await shown(page, "online"), false);
  await context.close();
});

test("the voters dialog switches periods, reads again after a minute only, and says when it has nothing", async () => {
  const { context, page } = await open({ script: { voters: { resolve: VOTERS } }, languages: ["en-GB"] });
  await page.locator("#boards").waitFor();
  await page.locator("#board-voters").click();
  await page.locator("#board .board-foot .link").click();
  assert.equal(await page.locator("#voters").evaluate((dialog) => dialog.open), true);
  assert.equal(await text(page, "voters-reset"), "Resets on 1 December.");
  const rows = page.locator("#voters-list li");
  assert.equal(await rows.count(), 4);
  assert.equal(await rows.nth(0).getAttribute("class"), "top first");
  assert.equal(await rows.nth(3).getAttribute("class"), null);
  assert.equal(await rows.nth(0).locator(".voter-name").textContent(), await page.evaluate(() => window.i18n.tr("Aventurier anonyme")));
  assert.equal(await rows.nth(0).locator("small").textContent(), await page.evaluate(() => window.i18n.tr("Sans personnage pour l’instant")));
  await page.locator("#voters-ever").click();
  assert.equal(await page.locator("#voters-ever").getAttribute("aria-pressed"), "true");
  assert.equal(await shown(page, "voters-reset"), false);
  assert.equal(await rows.count(), 2);
  assert.equal(await commandCount(page, "voters"), 1);
  await page.keyboard.press("Escape");
  await page.clock.runFor(30_000);
  await page.locator("#board .board-foot .link").click();
  assert.equal(await commandCount(page, "voters"), 1);
  await page.keyboard.press("Escape");
  await page.clock.runFor(31_000);
  await page.locator("#board .board-foot .link").click();
  await settle(page, () => window.__standIn.calls.filter((call) => call.command === "voters").length === 2);
  await context.close();

  const closed = await open({ script: { voters: { reject: { kind: "error", message: "non" } } } });
  await closed.page.evaluate(() => document.querySelector("#voters").showModal());
  await closed.page.locator("#voters-month").click();
  assert.equal(await text(closed.page, "voters-list"), "Le classement des voteurs est indisponible pour l’instant.");
  await closed.context.close();
});

const PACKS = [
  { id: "p1", eclats: 500, priceCents: 499, bonusEclats: 0 },
  { id: "p2", eclats: 1200, priceCents: 999, bonusEclats: 500 },
];
const catalog = (bonus) => ({ open: true, bonus, packs: PACKS });

test("the bonus banner shows its end in Paris time, goes when it ends and the catalogue is read again", async () => {
  const endsAt = NOW / 1000 + 90;
  const bonus = { name: "Fête des neiges éternelles!", percent: 20, endsAt, pioneers: true, details: "<i>Pour tous</i>" };
  const { context, page } = await open({ script: { ...signedIn(PROFILE), shop: { resolve: catalog(bonus) } } });
  await page.locator("#promo").waitFor();
  assert.equal(await text(page, "promo-name"), bonus.name);
  assert.equal(await page.locator("#promo-name").evaluate((name) => name.classList.contains("long")), true);
  assert.equal(await text(page, "promo-percent"), "+20 %");
  assert.equal(await text(page, "promo-until"), "aux membres d’une guilde pionnière jusqu’au vendredi 20 novembre à 12 h 01");
  await page.locator("#promo-name").hover();
  assert.equal(await page.locator("#bubble").textContent(), "<i>Pour tous</i>");
  assert.equal(await commandCount(page, "shop"), 1);
  await page.clock.runFor(91_000);
  await settle(page, () => window.__standIn.calls.filter((call) => call.command === "shop").length === 2);
  await settle(page, () => document.querySelector("#promo").hidden);
  await context.close();

  // Without an end, a 24-character name keeps the large type; an ended one is never shown.
  for (const [given, visible] of [[{ ...bonus, name: "x".repeat(24), endsAt: null }, true], [{ ...bonus, endsAt: NOW / 1000 - 1 }, false]]) {
    const other = await open({ script: { shop: { resolve: catalog(given) } } });
    await settle(other.page, () => window.__standIn.calls.some((call) => call.command === "shop"));
    await other.page.clock.runFor(10);
    assert.equal(await shown(other.page, "promo"), visible);
    if (visible) {
      assert.equal(await other.page.locator("#promo-name").evaluate((name) => name.classList.contains("long")), false);
      assert.equal(await text(other.page, "promo-until"), "aux membres d’une guilde pionnière");
    }
    await other.context.close();
  }
});

test("the bonus line's explanation shows above the open shop, and goes with the shop", async () => {
  const bonus = { name: "Nuit des lanternes", percent: 25, endsAt: null, pioneers: false, details: "Sur chaque pack, toute la semaine." };
  const { context, page } = await open({ script: { ...signedIn(PROFILE), shop: { resolve: catalog(bonus) } } });
  await page.locator("#home-screen").waitFor();
  await page.locator("#nav-shop").click();
  await page.locator("#shop-bonus .has-bubble").hover();
  await page.locator("#bubble").waitFor();
  // What a player sees at the bubble's middle is the bubble itself, not the
  // dialog drawn over the page (the bubble lets the pointer through, so it is
  // asked for once with pointer events).
  const seen = await page.evaluate(() => {
    const bubble = document.getElementById("bubble");
    bubble.style.pointerEvents = "auto";
    const box = bubble.getBoundingClientRect();
    const found = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    bubble.style.pointerEvents = "";
    return [found === bubble, bubble.textContent];
  });
  assert.deepEqual(seen, [true, bonus.details]);
  // Closing the shop takes its bubble away.
  await page.keyboard.press("Escape");
  await page.locator("#shop").waitFor({ state: "hidden" });
  assert.equal(await page.locator("#bubble").isVisible(), false);
  await context.close();
});

test("the shop lists packs with prices in the page's locale, or says why it cannot", async () => {
  for (const [languages, price, extra] of [[["fr-FR"], "4,99\u00a0€", "+ 500 offerts"], [["en-GB"], "€4.99", "+ 500 free"]]) {
    const { context, page } = await open({ languages, script: { ...signedIn(PROFILE), shop: { resolve: catalog(null) } } });
    await page.locator("#home-screen").waitFor();
    await page.locator("#nav-shop").click();
    const packs = page.locator("#shop-packs .pack");
    await packs.nth(1).waitFor();
    assert.equal(await packs.nth(0).locator(".pack-price").textContent(), price);
    assert.equal(await packs.nth(0).locator(".pack-bonus").count(), 0);
    assert.equal(await packs.nth(1).locator(".pack-bonus").textContent(), extra);
    assert.equal(await shown(page, "shop-balance"), true);
    assert.equal(await shown(page, "shop-terms"), true);
    await context.close();
  }
  for (const [answer, message] of [
    [{ reject: { kind: "unreachable", message: "non" } }, "La boutique ne répond pas pour l’instant : réessayez dans un moment."],
    [{ resolve: { open: false, bonus: null, packs: PACKS } }, "L’achat d’éclats ouvre très bientôt."],
  ]) {
    const { context, page } = await open({ script: { shop: answer } });
    await settle(page, () => window.__standIn.calls.some((call) => call.command === "shop"));
    await page.locator("#nav-shop").click();
    await page.locator("#shop-empty").waitFor();
    assert.equal(await text(page, "shop-empty"), message);
    assert.equal(await shown(page, "shop-terms"), false);
    await context.close();
  }
});

test("a purchase needs a session and the ticked box, sends one call, and reports each outcome", async () => {
  const cases = [
    { name: "signed out", profile: null, tick: true, calls: 0, message: "Connectez-vous d’abord pour acheter des éclats." },
    { name: "box not ticked", profile: PROFILE, tick: false, calls: 0, message: "Acceptez les conditions de vente pour continuer." },
    { name: "opened", profile: PROFILE, tick: true, buy: { resolve: null }, calls: 1,
      message: "La page de paiement s’est ouverte dans votre navigateur. Vos éclats arrivent sur le compte dès le paiement validé." },
    { name: "refused", profile: PROFILE, tick: true, buy: { reject: { kind: "error", message: "Pack <inconnu>." } }, calls: 1, message: "Pack <inconnu>." },
    { name: "session lost", profile: PROFILE, tick: true, buy: { reject: { kind: "signedOut", message: "Session expirée." } }, calls: 1, signedOut: true },
  ];
  for (const expected of cases) {
    const script = { ...signedIn(expected.profile), shop: { resolve: catalog(null) } };
    if (expected.buy) script.buy = expected.buy;
    const { context, page } = await open({ script });
    await settle(page, () => !document.querySelector("#login-screen").hidden || !document.querySelector("#home-screen").hidden);
    await page.locator("#nav-shop").click();
    if (expected.tick) await page.locator("#shop-terms i").click();
    await page.locator("#shop-packs .pack").nth(1).click();
    await settle(page, () => !document.querySelector("#shop-packs .pack").disabled);
    assert.equal(await commandCount(page, "buy"), expected.calls, expected.name);
    if (expected.calls) assert.deepEqual((await calls(page)).find((call) => call.command === "buy").args, { pack: "p2", terms: true });
    if (expected.signedOut) {
      assert.equal(await page.locator("#shop").evaluate((dialog) => dialog.open), false, expected.name);
      assert.equal(await shown(page, "login-screen"), true);
      assert.equal(await text(page, "login-message"), "Session expirée.");
    } else {
      assert.equal(await text(page, "shop-message"), expected.message, expected.name);
      assert.equal(await page.locator("#shop-terms-box").isChecked(), expected.tick);
    }
    await context.close();
  }

  // Two quick clicks while the first call is under way make one call.
  const { context, page } = await open({ script: { ...signedIn(PROFILE), shop: { resolve: catalog(null) }, buy: { pending: true } } });
  await page.locator("#home-screen").waitFor();
  await page.locator("#nav-shop").click();
  await page.locator("#shop-terms i").click();
  await page.locator("#shop-packs .pack").first().evaluate((pack) => {
    pack.click();
    pack.click();
  });
  assert.equal(await commandCount(page, "buy"), 1);
  assert.equal(await page.locator("#shop-packs .pack").first().isDisabled(), true);
  assert.equal(await text(page, "shop-message"), "Ouverture de la page de paiement…");
  await context.close();
});

// A short silent WAV, served for the tracks of the local media origin.
function silence(seconds) {
  const rate = 8000;
  const data = Buffer.alloc(rate * seconds, 128);
  const head = Buffer.alloc(44);
  head.write("RIFF", 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVEfmt ", 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate, 28);
  head.writeUInt16LE(1, 32);
  head.writeUInt16LE(8, 34);
  head.write("data", 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

const LOCAL = "http://127.0.0.1:5590/media/musique/";
const serveTracks = async (page) => {
  const body = silence(12);
  await page.route(`${LOCAL}**`, (route) => route.fulfill({ status: 200, contentType: "audio/wav", body, headers: { "accept-ranges": "bytes" } }));
};
const storage = (values) => async (page) => {
  await serveTracks(page);
  await page.addInitScript((entries) => {
    if (sessionStorage.getItem("seeded") !== null) return;
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    sessionStorage.setItem("seeded", "1");
  }, values);
};
const tracks = (count) => Array.from({ length: count }, (_, at) => ({ title: `Piste ${at + 1}`, url: `${LOCAL}piste-${at + 1}.wav` }));

test("stored settings are read back with their defaults and bounds", async () => {
  const cases = [
    [{ "lanceur.musique.volume": "abc" }, 12, "40", 0],
    [{ "lanceur.musique.volume": "150", "lanceur.musique.piste": "15" }, 12, "100", 3],
    [{ "lanceur.musique.volume": "-5", "lanceur.musique.piste": "-1" }, 12, "0", 11],
    [{}, 1, "40", 0],
  ];
  for (const [stored, count, volume, index] of cases) {
    const { context, page } = await open({
      script: { playlist: { resolve: tracks(count) } },
      before: storage({ ...stored, "lanceur.musique.pause": "1" }),
    });
    await page.locator("#music").waitFor();
    assert.equal(await page.locator("#music-volume").inputValue(), volume, JSON.stringify(stored));
    assert.equal(await text(page, "music-title"), `Piste ${index + 1}`);
    assert.equal(await page.locator("#music-tracks li.current .number").textContent(), String(index + 1));
    assert.equal(await text(page, "music-count"), count === 1 ? "1 titre" : `${count} titres`);
    assert.equal(await page.evaluate(() => localStorage.getItem("lanceur.musique.piste")), String(index));
    await context.close();
  }
});

test("the player's controls play, pause, skip, mute and keep their settings", async () => {
  const { context, page } = await open({ script: { playlist: { resolve: tracks(3) } }, before: storage({}) });
  await page.locator("#music").waitFor();
  const player = page.locator("#music");
  const playing = () => player.evaluate((music) => music.classList.contains("playing"));
  await settle(page, () => document.querySelector("#music").classList.contains("playing"));
  assert.equal(await page.locator("#music-toggle").getAttribute("aria-label"), "Pause");

  await page.locator("#music-toggle").click();
  assert.equal(await playing(), false);
  assert.equal(await page.evaluate(() => localStorage.getItem("lanceur.musique.pause")), "1");
  await page.locator("#music-next").click();
  assert.equal(await text(page, "music-title"), "Piste 2");
  assert.equal(await playing(), false, "next keeps the pause");
  await page.locator("#music-previous").click();
  await page.locator("#music-previous").click();
  assert.equal(await text(page, "music-title"), "Piste 3", "previous wraps to the last track");

  await page.locator("#music-list-open").click();
  assert.equal(await page.locator("#music-list-open").getAttribute("aria-expanded"), "true");
  await page.locator("#music-tracks li").nth(0).locator("button").click();
  await settle(page, () => document.querySelector("#music").classList.contains("playing"));
  assert.equal(await page.evaluate(() => localStorage.getItem("lanceur.musique.pause")), "0");
  await page.keyboard.press("Escape");
  assert.equal(await shown(page, "music-list"), false);

  // Past four seconds "previous" restarts the track.
  await settle(page, () => document.querySelector("#music-length").textContent === "0:12");
  await page.locator("#music-seek").fill("500");
  assert.equal(await text(page, "music-now"), "0:06");
  await page.locator("#music-previous").click();
  assert.equal(await text(page, "music-title"), "Piste 1");
  assert.equal(await text(page, "music-now"), "0:00");

  await page.locator("#music-mute").click();
  assert.equal(await player.evaluate((music) => music.classList.contains("muted")), true);
  assert.equal(await page.locator("#music-mute").getAttribute("title"), "Remettre le son");
  assert.equal(await page.evaluate(() => localStorage.getItem("lanceur.musique.muet")), "1");
  await page.locator("#music-volume").fill("70");
  assert.equal(await player.evaluate((music) => music.classList.contains("muted")), false, "the volume slider unmutes");
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem("lanceur.musique.volume"), localStorage.getItem("lanceur.musique.muet")]), ["70", "0"]);
  assert.equal(await page.locator("#music-volume").evaluate((slider) => slider.style.getPropertyValue("--fill")), "70%");

  // Everything is read back at the next start, the pause included.
  await page.locator("#music-toggle").click();
  await page.reload();
  await page.locator("#music").waitFor();
  assert.equal(await page.locator("#music-volume").inputValue(), "70");
  assert.equal(await text(page, "music-title"), "Piste 1");
  assert.equal(await playing(), false);
  await context.close();
});

test("a track from another origin is blocked and the player moves on, and stops once all failed", async () => {
  const list = [
    { title: "Ailleurs", url: "https://ailleurs.example/piste.ogg" },
    { title: "Ici", url: `${LOCAL}ici.wav` },
  ];
  const watchPolicy = async (page) => {
    await storage({})(page);
    await page.addInitScript(() => {
      window.__blocked = [];
      document.addEventListener("securitypolicyviolation", (event) => window.__blocked.push(`${event.effectiveDirective} ${event.blockedURI}`));
    });
  };
  const { context, page } = await open({ script: { playlist: { resolve: list } }, before: watchPolicy });
  await settle(page, () => document.querySelector("#music-title").textContent === "Ici");
  await settle(page, () => document.querySelector("#music").classList.contains("playing"));
  assert.deepEqual(await page.evaluate(() => window.__blocked), ["media-src https://ailleurs.example/piste.ogg"]);
  await context.close();

  const nowhere = await open({ script: { playlist: { resolve: [list[0], { title: "Aussi ailleurs", url: "https://autre.example/b.ogg" }] } }, before: storage({}) });
  await settle(nowhere.page, () => document.querySelector("#music-title").textContent === "Aussi ailleurs");
  await nowhere.page.clock.runFor(1000);
  assert.equal(await text(nowhere.page, "music-title"), "Aussi ailleurs", "after every track failed the player stops trying");
  // Nothing plays, and the player says so.
  assert.deepEqual(await nowhere.page.evaluate(() => [
    document.querySelector("#music").classList.contains("playing"), document.querySelector("#music-toggle").title,
  ]), [false, "Lecture"]);
  // The toggle then tries again rather than storing a pause.
  await nowhere.page.locator("#music-toggle").click();
  assert.equal(await nowhere.page.evaluate(() => localStorage.getItem("lanceur.musique.pause")), "0");
  await nowhere.context.close();
});
