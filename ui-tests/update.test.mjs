// The update bar drawn from each progress record, the launcher notice, and
// the play buttons with their cooldown.
import assert from "node:assert/strict";
import { test } from "node:test";
import { PROFILE, RESET_RECORD, calls, openPage, withBrowser } from "./harness.mjs";

const shared = withBrowser();

const record = (fields) => ({ ...RESET_RECORD, ...fields });
const READY = record({ phase: "ready", done: 10, total: 10, filesDone: 2, filesTotal: 2, version: "1.2.0" });

const home = async (options = {}) => {
  const { profile = PROFILE, update = RESET_RECORD, script = {}, ...rest } = options;
  const opened = await openPage(shared.browser, shared.server, {
    script: {
      overview: { resolve: { update, installDir: "/home/joueur/Avorane", version: "0.4.0" } },
      restore: { resolve: profile },
      ...script,
    },
    ...rest,
  });
  await opened.page.locator(profile === null ? "#login-screen" : "#home-screen").waitFor({ state: "visible" });
  return opened;
};

const emit = (page, payload) => page.evaluate((value) => window.__standIn.emit("maj", value), payload);

// What the bar shows, read back from the document.
const bar = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      text: $("update-text").textContent,
      title: $("update-text").title,
      // Drawn as an error: in the danger colour (#ff7a5c), free to wrap.
      error: (() => {
        const style = getComputedStyle($("update-text"));
        return style.color === "rgb(255, 122, 92)" && style.whiteSpace === "normal";
      })(),
      detail: $("update-detail").textContent,
      percent: $("update-percent").textContent,
      fill: $("update-fill").style.transform,
      value: $("update-fill").parentElement.getAttribute("aria-valuenow"),
      failed: $("update-fill").classList.contains("failed"),
      moving: $("update-fill").classList.contains("moving"),
      retry: !$("retry").hidden,
      settingsLocked: [$("verify").disabled, $("folder-change").disabled],
    };
  });

const bare = { title: "", error: false, failed: false, retry: false };

test("each progress record draws the label, the detail line, the percentage and the fill", async () => {
  const n = "\u202f";
  const cases = [
    [RESET_RECORD, { ...bare, text: "Recherche des mises à jour…", detail: "", percent: "", fill: "scaleX(0)", value: "0", moving: false, settingsLocked: [true, true] }],
    [record({ phase: "launcher", done: 1_500_000, total: 3_000_000, speed: 2_400_000, etaSecs: 59 }),
      { ...bare, text: "Mise à jour du lanceur…", detail: "1,5 sur 3,0 Mo · 2,4 Mo/s · 59 s restantes", percent: "50 %", fill: "scaleX(0.5)", value: "50", moving: true, settingsLocked: [true, true] }],
    [record({ phase: "downloading", done: 1_234_500_000, total: 2_000_000_000, speed: 5_000_000, etaSecs: 3900 }),
      { ...bare, text: "Téléchargement du jeu…", detail: `1${n}234,5 sur 2${n}000,0 Mo · 5,0 Mo/s · 1 h 05 restantes`, percent: "62 %", fill: "scaleX(0.61725)", value: "62", moving: true, settingsLocked: [true, true] }],
    // Nothing measured yet: no bytes, no percentage, an empty bar.
    [record({ phase: "downloading", done: 5, total: 0, speed: 100 }),
      { ...bare, text: "Téléchargement du jeu…", detail: "", percent: "", fill: "scaleX(0)", value: "0", moving: true, settingsLocked: [true, true] }],
    // More done than announced: a full bar, never more.
    [record({ phase: "downloading", done: 12_000_000, total: 10_000_000, etaSecs: 0 }),
      { ...bare, text: "Téléchargement du jeu…", detail: "12,0 sur 10,0 Mo", percent: "100 %", fill: "scaleX(1)", value: "100", moving: true, settingsLocked: [true, true] }],
    [record({ phase: "scanning", done: 250, total: 1000, filesDone: 1000, filesTotal: 1200 }),
      { ...bare, text: "Vérification des fichiers…", detail: `1${n}000 sur 1${n}200 fichiers`, percent: "", fill: "scaleX(0.25)", value: "25", moving: true, settingsLocked: [true, true] }],
    [record({ phase: "copying", filesDone: 0, filesTotal: 1 }),
      { ...bare, text: "Copie des fichiers du jeu…", detail: "0 sur 1 fichier", percent: "", fill: "scaleX(0)", value: "0", moving: true, settingsLocked: [true, true] }],
    [record({ phase: "installing", done: 3, total: 4 }),
      { ...bare, text: "Installation…", detail: "", percent: "", fill: "scaleX(0.75)", value: "75", moving: false, settingsLocked: [true, true] }],
    // Ready is a full bar whatever the counts say.
    [record({ phase: "ready", done: 0, total: 0, version: "1.2.0" }),
      { ...bare, text: "Le jeu est à jour.", detail: "Version 1.2.0", percent: "", fill: "scaleX(1)", value: "100", moving: false, settingsLocked: [false, false] }],
    [record({ phase: "ready" }),
      { ...bare, text: "Le jeu est à jour.", detail: "", percent: "", fill: "scaleX(1)", value: "100", moving: false, settingsLocked: [false, false] }],
    [record({ phase: "failed", done: 4, total: 8, message: "Espace disque insuffisant pour installer le jeu." }),
      { text: "Espace disque insuffisant pour installer le jeu.", title: "Espace disque insuffisant pour installer le jeu.", error: true, detail: "", percent: "", fill: "scaleX(0.5)", value: "50", failed: true, moving: false, retry: true, settingsLocked: [false, false] }],
    [record({ phase: "failed" }),
      { text: "Mise à jour impossible.", title: "Mise à jour impossible.", error: true, detail: "", percent: "", fill: "scaleX(0)", value: "0", failed: true, moving: false, retry: true, settingsLocked: [false, false] }],
    [record({ phase: "downloading", done: 1_000_000, total: 4_000_000, beta: true }),
      { ...bare, text: "Bêta : Téléchargement du jeu…", detail: "1,0 sur 4,0 Mo", percent: "25 %", fill: "scaleX(0.25)", value: "25", moving: true, settingsLocked: [true, true] }],
  ];
  const { context, page } = await home();
  for (const [payload, expected] of cases) {
    await emit(page, payload);
    assert.deepEqual(await bar(page), expected, JSON.stringify(payload));
  }
  await context.close();
});

test("sizes, speeds and durations follow the page's locale; the units of a duration stay", async () => {
  const eta = [[59, "59 s"], [89, "1 min"], [90, "2 min"], [3570, "1 h 00"], [3900, "1 h 05"]];
  const expected = {
    fr: (d) => `1,5 sur 3,0 Mo · 2,4 Mo/s · ${d} restantes`,
    en: (d) => `1.5 of 3.0 MB · 2.4 MB/s · ${d} left`,
    es: (d) => `1,5 de 3,0 MB · 2,4 MB/s · Quedan ${d}`,
  };
  for (const [code, detail] of Object.entries(expected)) {
    const { context, page } = await home({ stored: code });
    for (const [seconds, written] of eta) {
      await emit(page, record({ phase: "downloading", done: 1_500_000, total: 3_000_000, speed: 2_400_000, etaSecs: seconds }));
      assert.equal((await bar(page)).detail, detail(written), `${code} ${seconds}`);
    }
    assert.equal((await bar(page)).percent, code === "en" ? "50%" : "50 %");
    await context.close();
  }
});

test("the launcher notice shows with the record that carries one and leaves with the next", async () => {
  const { context, page } = await home();
  const notice = () => page.evaluate(() => [
    document.getElementById("launcher-notice").hidden,
    document.getElementById("launcher-notice").classList.contains("required"),
    document.getElementById("launcher-notice-text").textContent,
  ]);
  await emit(page, record({ phase: "checking", launcher: { latest: "0.5.0", download: "https://x/l.dmg", required: true } }));
  assert.deepEqual(await notice(), [false, true, "Ce lanceur est trop ancien : téléchargez la version 0.5.0."]);
  await emit(page, record({ phase: "ready", launcher: { latest: "0.4.1", download: "https://x/l.dmg", required: false } }));
  assert.deepEqual(await notice(), [false, false, "Une nouvelle version du lanceur est disponible (0.4.1)."]);
  await page.locator("#launcher-notice button").dispatchEvent("click");
  assert.deepEqual((await calls(page)).at(-1), { command: "open_link", args: { link: "launcher" } });
  await emit(page, record({ phase: "ready" }));
  assert.equal((await notice())[0], true);
  await context.close();
});

test("a refused update is drawn as a failure, and Réessayer starts a plain update again", async () => {
  const message = "Le serveur d'Avorane est injoignable. Vérifiez votre connexion et réessayez.";
  const { context, page } = await home({ script: { update: { reject: { kind: "unreachable", message } } } });
  await page.locator("#retry").waitFor({ state: "visible" });
  const drawn = await bar(page);
  assert.deepEqual([drawn.text, drawn.error, drawn.failed, drawn.fill], [message, true, true, "scaleX(0)"]);
  await page.locator("#retry").click();
  const updates = (await calls(page)).filter((call) => call.command === "update");
  assert.deepEqual(updates.map((call) => call.args), [{ full: false }, { full: false }]);
  await context.close();
});

const buttons = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const button = (id) => ({ shown: !$(id).hidden, disabled: $(id).disabled, classes: [...$(id).classList].filter((c) => ["stacked", "level-1", "level-2"].includes(c)) });
    return {
      play: { disabled: $("play").disabled, label: $("play-label").textContent, title: $("play").title },
      moderator: { ...button("play-moderator"), label: $("play-moderator-label").textContent },
      animator: { ...button("play-animator"), label: $("play-animator-label").textContent },
      beta: button("play-beta"),
    };
  });

test("Jouer opens only when the game is ready and someone is signed in", async () => {
  const cases = [
    [PROFILE, RESET_RECORD, { disabled: true, label: "Jouer", title: "Le jeu se met à jour." }],
    [PROFILE, record({ phase: "failed", message: "x" }), { disabled: true, label: "Jouer", title: "Le jeu se met à jour." }],
    [null, READY, { disabled: true, label: "Jouer", title: "Connectez-vous pour jouer." }],
    [PROFILE, READY, { disabled: false, label: "Jouer", title: "" }],
  ];
  for (const [profile, update, expected] of cases) {
    const { context, page } = await home({ profile, update });
    assert.deepEqual((await buttons(page)).play, expected, JSON.stringify([profile?.username, update.phase]));
    await context.close();
  }
});

test("the seats of the profile show their buttons, stacked by how many stand below", async () => {
  const seat = { moderator: { character: "Garde" }, animator: { character: "Conteuse" } };
  const cases = [
    [{ ...seat, beta: true }, [true, true, true], [], ["stacked"], ["level-2"]],
    [{ animator: seat.animator, beta: true }, [false, true, true], [], [], ["level-1"]],
    [{ moderator: seat.moderator, beta: false }, [true, false, false], [], [], []],
    [{ beta: true }, [false, false, true], [], [], []],
  ];
  for (const [fields, shown, moderatorClasses, animatorClasses, betaClasses] of cases) {
    const { context, page } = await home({ profile: { ...PROFILE, ...fields }, update: READY });
    const seen = await buttons(page);
    assert.deepEqual([seen.moderator.shown, seen.animator.shown, seen.beta.shown], shown, JSON.stringify(fields));
    // Only a shown button's place matters.
    const placed = (button) => (button.shown ? button.classes : null);
    assert.deepEqual([placed(seen.moderator), placed(seen.animator), placed(seen.beta)],
      [moderatorClasses, animatorClasses, betaClasses].map((classes, i) => (shown[i] ? classes : null)));
    if (shown[0]) assert.equal(seen.moderator.label, "Jouer en modérateur (Garde)");
    if (shown[1]) assert.equal(seen.animator.label, "Jouer en animateur (Conteuse)");
    assert.deepEqual([seen.moderator.disabled, seen.animator.disabled, seen.beta.disabled], [false, false, false]);
    await context.close();
  }
});

test("a started game keeps every play button busy for six seconds, then frees them", async () => {
  const profile = { ...PROFILE, moderator: { character: "Garde" }, animator: { character: "Conteuse" }, beta: true };
  const { context, page } = await home({ profile, update: READY, clock: true, stored: "es" });
  await page.locator("#play").click();
  await page.waitForFunction(() => window.__standIn.calls.some((call) => call.command === "play"));
  assert.deepEqual((await calls(page)).at(-1), { command: "play", args: { langue: "es" } });
  const busy = async () => {
    const seen = await buttons(page);
    return [seen.play.disabled, seen.moderator.disabled, seen.animator.disabled, seen.beta.disabled, seen.play.label];
  };
  const message = () => page.evaluate(() => {
    const shown = document.getElementById("home-message");
    return [shown.hidden, shown.textContent, shown.classList.contains("error")];
  });
  assert.deepEqual(await busy(), [true, true, true, true, "Iniciando…"]);
  assert.deepEqual(await message(), [false, "El juego se está abriendo…", false]);
  await page.clock.runFor(5999);
  assert.deepEqual(await busy(), [true, true, true, true, "Iniciando…"]);
  await page.clock.runFor(1);
  assert.deepEqual(await busy(), [false, false, false, false, "Jugar"]);
  assert.deepEqual((await message()).slice(0, 2), [true, ""]);
  await context.close();
});

test("a failed start frees the buttons at once; a lost session goes back to the sign-in screen", async () => {
  const launch = "Le jeu n'a pas pu être lancé : fichier introuvable (os error 2)";
  const cases = [
    ["play", { kind: "error", message: launch }, "#play", "home-message"],
    ["play_moderator", { kind: "unreachable", message: "Le serveur d'Avorane est injoignable." }, "#play-moderator", "home-message"],
    ["play_beta", { kind: "signedOut", message: "Connectez-vous d'abord." }, "#play-beta", "login-message"],
  ];
  const profile = { ...PROFILE, moderator: { character: "Garde" }, beta: true };
  for (const [command, error, button, where] of cases) {
    const { context, page } = await home({ profile, update: READY, script: { [command]: { reject: error } } });
    await page.locator(button).click();
    await page.locator(`#${where}`).waitFor({ state: "visible" });
    const seen = await page.evaluate((id) => [
      document.getElementById(id).textContent,
      document.getElementById(id).classList.contains("error"),
      document.getElementById("login-screen").hidden,
      document.getElementById("play-label").textContent,
    ], where);
    assert.deepEqual(seen, [error.message, true, where !== "login-message", "Jouer"], command);
    const enabled = !(await page.locator("#play").isDisabled());
    assert.equal(enabled, where === "home-message", command);
    await context.close();
  }
});

test("texts from the core that look like markup are shown as typed and never run", async () => {
  const hostile = (n) => `<img src=x onerror="window.__ran=${n}"><script>window.__ran=${n}</script>`;
  const profile = {
    ...PROFILE, username: hostile(1), eclats: 3, moderator: { character: hostile(2) }, animator: { character: hostile(3) }, beta: true,
  };
  const { context, page } = await home({
    profile,
    update: record({ phase: "ready", version: hostile(4), launcher: { latest: hostile(5), download: "x", required: false } }),
    script: {
      overview: { resolve: { update: record({ phase: "ready", version: hostile(4), launcher: { latest: hostile(5), download: "x", required: false } }), installDir: hostile(6), version: hostile(7) } },
      play: { reject: { kind: "error", message: hostile(8) } },
      open_link: { reject: { kind: "error", message: hostile(9) } },
    },
  });
  await page.locator("#play").click();
  await page.locator("#home-message", { hasText: "window.__ran=8" }).waitFor();
  const seen = await page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    return {
      texts: [text("welcome-name"), text("account-name"), text("play-moderator-label"), text("play-animator-label"),
        text("update-detail"), text("launcher-notice-text"), text("install-dir"), text("launcher-version"), text("home-message")],
      title: document.getElementById("welcome-name").title,
    };
  });
  assert.deepEqual(seen.texts, [hostile(1), hostile(1), `Jouer en modérateur (${hostile(2)})`, `Jouer en animateur (${hostile(3)})`,
    `Version ${hostile(4)}`, `Une nouvelle version du lanceur est disponible (${hostile(5)}).`, hostile(6), hostile(7), hostile(8)]);
  assert.equal(seen.title, hostile(1));

  await emit(page, record({ phase: "failed", message: hostile(10) }));
  await page.locator('[data-link="vote"]').first().click();
  await page.locator("#home-message", { hasText: "window.__ran=9" }).waitFor();
  assert.equal(await page.locator("#update-text").textContent(), hostile(10));
  assert.equal(await page.locator("#update-text").getAttribute("title"), hostile(10));
  const ran = await page.evaluate(() => [window.__ran, document.querySelectorAll('img[src="x"], body script').length]);
  assert.deepEqual(ran, [undefined, 0]);
  await context.close();
});
