// The page script's frame: the start-up, the sign-in form, the settings
// dialog, the site and window buttons, the return to the window and the décor.
import assert from "node:assert/strict";
import { test } from "node:test";
import { PROFILE, calls, openPage, settle, withBrowser } from "./harness.mjs";

const shared = withBrowser();

const commands = async (page) => (await calls(page)).map((call) => call.command);
const storeName = (name) => async (page) => {
  await page.addInitScript((value) => localStorage.setItem("lanceur.username", value), name);
};
const visible = (page, id) => page.locator(`#${id}`).waitFor({ state: "visible" });

test("the start-up awaits restore but neither the update nor the feeds", async () => {
  const never = { pending: true };
  const { context, page } = await openPage(shared.browser, shared.server, {
    script: { update: never, news: never, playlist: never, world: never, voters: never, shop: never, restore: { resolve: PROFILE } },
  });
  await visible(page, "home-screen");
  const seen = await calls(page);
  assert.deepEqual(seen.map((call) => call.command),
    ["shell:event_listen", "overview", "update", "news", "playlist", "world", "voters", "shop", "restore"]);
  assert.deepEqual(seen[0].args, { event: "maj" });
  assert.deepEqual(seen[2].args, { full: false });
  await context.close();

  // A failed restore leaves the player signed out, with the reason.
  const failed = await openPage(shared.browser, shared.server, {
    script: { restore: { reject: { kind: "unreachable", message: "Le serveur d'Avorane est injoignable." } } },
  });
  await visible(failed.page, "login-message");
  assert.equal(await failed.page.locator("#login-message").textContent(), "Le serveur d'Avorane est injoignable.");
  assert.equal(await failed.page.locator("#home-screen").isHidden(), true);
  await failed.context.close();
});

test("the home screen shows the name and the balance of the profile", async () => {
  const cases = [
    [{ username: "abcdefghijk", eclats: 0 }, { long: false, eclats: "0", eclatsShown: true }],
    [{ username: "abcdefghijkl", eclats: 1250 }, { long: true, eclats: "1\u202f250", eclatsShown: true }],
    [{ username: "Lunelle", eclats: null }, { long: false, eclats: "", eclatsShown: false }],
  ];
  for (const [fields, expected] of cases) {
    const { context, page } = await openPage(shared.browser, shared.server, { script: { restore: { resolve: { ...PROFILE, ...fields } } } });
    await visible(page, "home-screen");
    const seen = await page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        name: [$("welcome-name").textContent, $("welcome-name").title, $("account-name").textContent],
        long: $("welcome-name").classList.contains("long"),
        eclats: $("account-eclats-value").textContent,
        eclatsShown: !$("account-eclats").hidden,
        signedInOnly: [$("account-bar").hidden, $("nav-account").hidden, $("logout").hidden, $("login-screen").hidden],
      };
    });
    assert.deepEqual(seen, { name: [fields.username, fields.username, fields.username], signedInOnly: [false, false, false, true], ...expected });
    await context.close();
  }
});

test("the sign-in form checks its fields, stays busy while connecting and keeps the core's name", async () => {
  // A stored name fills the form and ticks the box; the focus goes to the password.
  const { context, page } = await openPage(shared.browser, shared.server, {
    before: storeName("lunelle"),
    script: { connect: { resolve: { ...PROFILE, username: "Lunelle" } } },
  });
  await visible(page, "login-screen");
  assert.deepEqual(await page.evaluate(() => [document.getElementById("username").value, document.getElementById("remember").checked, document.activeElement.id]),
    ["lunelle", true, "password"]);

  // A name of blanks, then no password: the focus moves and nothing is sent.
  await page.fill("#username", "   ");
  await page.fill("#password", "secret");
  await page.click("#login-submit");
  assert.equal(await page.evaluate(() => document.activeElement.id), "username");
  await page.fill("#username", "  lunelle ");
  await page.fill("#password", "");
  await page.click("#login-submit");
  assert.equal(await page.evaluate(() => document.activeElement.id), "password");
  assert.equal((await commands(page)).includes("connect"), false);

  await page.fill("#password", "secret");
  await page.click("#remember + i"); // the box the player sees
  await page.click("#login-submit");
  await visible(page, "home-screen");
  assert.deepEqual((await calls(page)).at(-1), { command: "connect", args: { username: "lunelle", password: "secret", remember: false } });
  const after = await page.evaluate(() => [localStorage.getItem("lanceur.username"), document.getElementById("welcome-name").textContent,
    document.getElementById("password").value, document.getElementById("login-submit-label").textContent]);
  assert.deepEqual(after, ["Lunelle", "Lunelle", "", "Se connecter"]);
  await context.close();

  // While the core answers: every control is off and the button says so.
  const waiting = await openPage(shared.browser, shared.server, { script: { connect: { pending: true } } });
  await visible(waiting.page, "login-screen");
  assert.equal(await waiting.page.evaluate(() => document.getElementById("remember").checked), false);
  await waiting.page.evaluate(() => {
    const message = document.getElementById("login-message");
    message.textContent = "ancien";
    message.hidden = false;
  });
  await waiting.page.fill("#username", "Lunelle");
  await waiting.page.fill("#password", "secret");
  await waiting.page.press("#password", "Enter");
  await waiting.page.waitForFunction(() => document.getElementById("login-submit").disabled);
  const busy = await waiting.page.evaluate(() => ({
    disabled: Array.from(document.querySelectorAll("#login button, #login input"), (control) => control.disabled),
    label: document.getElementById("login-submit-label").textContent,
    message: document.getElementById("login-message").hidden,
  }));
  assert.ok(busy.disabled.every(Boolean));
  assert.deepEqual([busy.label, busy.message], ["Connexion…", true]);
  await waiting.context.close();
});

test("a refused sign-in keeps the name, empties the password and shows why", async () => {
  const { context, page } = await openPage(shared.browser, shared.server, {
    stored: "en",
    script: { connect: { reject: { kind: "signedOut", message: "Nom de compte ou mot de passe incorrect." } } },
  });
  await visible(page, "login-screen");
  await page.fill("#username", "Lunelle");
  await page.fill("#password", "faux");
  await page.click("#login-submit");
  await visible(page, "login-message");
  const seen = await page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return [$("login-message").textContent, $("login-message").classList.contains("error"), $("username").value, $("password").value,
      document.activeElement.id, $("login-submit-label").textContent, $("login-submit").disabled, $("login-screen").hidden];
  });
  assert.deepEqual(seen, ["Nom de compte ou mot de passe incorrect.", true, "Lunelle", "", "password", "Sign in", false, false]);
  await context.close();
});

test("the Caps Lock hint follows the key state in the password field and leaves with it", async () => {
  const { context, page } = await openPage(shared.browser, shared.server);
  await visible(page, "login-screen");
  const press = (type, capsLock) => page.evaluate(([kind, on]) => {
    document.getElementById("password").dispatchEvent(new KeyboardEvent(kind, { key: "a", modifierCapsLock: on, bubbles: true }));
    return document.getElementById("caps").hidden;
  }, [type, capsLock]);
  await page.focus("#password");
  assert.equal(await press("keydown", true), false);
  assert.equal(await press("keyup", false), true);
  assert.equal(await press("keyup", true), false);
  await page.focus("#username");
  assert.equal(await page.locator("#caps").isHidden(), true);
  await context.close();
});

test("the settings dialog changes and opens the folder, verifies the files and signs out", async () => {
  const moved = { resolve: { installDir: "/srv/jeux/Avorane", moved: true } };
  const { context, page } = await openPage(shared.browser, shared.server, {
    script: {
      restore: { resolve: PROFILE },
      overview: { resolve: { update: { phase: "ready", done: 1, total: 1, filesDone: 1, filesTotal: 1, speed: 0, etaSecs: null, version: "1", message: null, launcher: null, beta: false }, installDir: "/home/joueur/Avorane", version: "0.4.0" } },
      choose_install_dir: moved,
      open_install_dir: { reject: { kind: "error", message: "Dossier d'installation impossible : refusé" } },
    },
  });
  await visible(page, "home-screen");
  const options = await page.evaluate(() => Array.from(document.getElementById("language").options, (o) => [o.value, o.lang, o.textContent, o.selected]));
  assert.deepEqual(options, [["fr", "fr", "Français", true], ["en", "en", "English", false], ["es", "es", "Español", false]]);

  const message = () => page.evaluate(() => {
    const shown = document.getElementById("settings-message");
    return [shown.hidden, shown.textContent, shown.classList.contains("error")];
  });
  await page.click("#settings-open");
  assert.equal(await page.evaluate(() => document.getElementById("settings").open), true);
  await page.click("#folder-change");
  await page.waitForFunction(() => window.__standIn.calls.filter((call) => call.command === "update").length === 2);
  assert.equal(await page.locator("#install-dir").textContent(), "/srv/jeux/Avorane");
  assert.deepEqual(await message(), [false, "Le jeu a été déplacé dans ce dossier.", false]);
  assert.deepEqual((await calls(page)).at(-1), { command: "update", args: { full: false } });

  await page.evaluate(() => { window.__STANDIN_SCRIPT__.choose_install_dir = { resolve: { installDir: "/srv/Neuf", moved: false } }; });
  await page.click("#folder-change");
  await page.waitForFunction(() => document.getElementById("install-dir").textContent === "/srv/Neuf");
  assert.deepEqual(await message(), [false, "Le jeu va s’installer dans ce dossier.", false]);

  // Cancelled: nothing changes and no update starts.
  const before = (await calls(page)).length;
  await page.evaluate(() => { window.__STANDIN_SCRIPT__.choose_install_dir = { resolve: null }; });
  await page.click("#folder-change");
  await page.waitForFunction((n) => window.__standIn.calls.length === n + 1, before);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.equal((await calls(page)).length, before + 1);
  assert.equal(await page.locator("#install-dir").textContent(), "/srv/Neuf");

  await page.evaluate(() => { window.__STANDIN_SCRIPT__.choose_install_dir = { reject: { kind: "error", message: "Dossier d'installation impossible : plein" } }; });
  await page.click("#folder-change");
  await page.waitForFunction(() => document.getElementById("settings-message").textContent.endsWith("plein"));
  assert.deepEqual(await message(), [false, "Dossier d'installation impossible : plein", true]);
  await page.click("#folder-open");
  await page.waitForFunction(() => document.getElementById("settings-message").textContent.endsWith("refusé"));

  // Reopening clears the message; verifying closes the dialog.
  await page.click("#settings .tool");
  await page.click("#settings-open");
  assert.deepEqual(await message(), [true, "", true]);
  await page.click("#verify");
  assert.equal(await page.evaluate(() => document.getElementById("settings").open), false);
  assert.deepEqual((await calls(page)).at(-1), { command: "update", args: { full: true } });

  await page.evaluate(() => { window.__STANDIN_SCRIPT__.disconnect = { reject: { kind: "unreachable", message: "x" } }; });
  await page.click("#settings-open");
  await page.click("#logout");
  await visible(page, "login-screen");
  assert.equal(await page.evaluate(() => document.getElementById("settings").open), false);
  assert.equal((await calls(page)).at(-1).command, "disconnect");
  assert.deepEqual(await page.evaluate(() => [document.getElementById("home-screen").hidden, document.getElementById("login-message").hidden]), [true, true]);
  await context.close();
});

test("choosing a language stores it and reloads the page in it", async () => {
  const { context, page } = await openPage(shared.browser, shared.server);
  await visible(page, "login-screen");
  await page.click("#settings-open");
  await page.selectOption("#language", "en");
  await page.waitForFunction(() => window.i18n?.language === "en");
  await visible(page, "login-screen");
  assert.equal(await page.evaluate(() => localStorage.getItem("lanceur.langue")), "en");
  await context.close();
});

test("site links open their target and show a refusal where the player is; the window buttons reach the shell", async () => {
  for (const [profile, where] of [[null, "login-message"], [PROFILE, "home-message"]]) {
    const { context, page } = await openPage(shared.browser, shared.server, {
      script: { restore: { resolve: profile }, open_link: { reject: { kind: "error", message: "Le jeu n'a pas pu être lancé : pas d'opener" } } },
    });
    await visible(page, profile === null ? "login-screen" : "home-screen");
    const start = (await calls(page)).length;
    await page.evaluate(() => { for (const button of document.querySelectorAll("[data-link]")) button.click(); });
    await visible(page, where);
    const links = (await calls(page)).slice(start).map((call) => call.args.link);
    assert.deepEqual(links, ["site", "discord", "account", "launcher", "signup", "discord", "vote", "vote", "terms"]);
    assert.equal(await page.locator(`#${where}`).textContent(), "Le jeu n'a pas pu être lancé : pas d'opener");
    await page.click("#window-minimize");
    await page.click("#window-close");
    assert.deepEqual((await commands(page)).slice(-2), ["shell:window_minimize", "shell:window_close"]);
    await context.close();
  }
});

test("a return to the window reads the profile at most every 3 s and the catalogue every 5 min", async () => {
  const { context, page } = await openPage(shared.browser, shared.server, { clock: true, script: { restore: { resolve: PROFILE } } });
  await visible(page, "home-screen");
  const focus = () => page.evaluate(() => window.dispatchEvent(new Event("focus")));
  const count = async (command) => (await commands(page)).filter((name) => name === command).length;

  await focus();
  await page.clock.runFor(2999);
  await focus();
  assert.deepEqual([await count("restore"), await count("shop")], [1, 1]);
  await page.clock.runFor(1);
  await page.evaluate(() => { window.__STANDIN_SCRIPT__.restore = { resolve: { ...window.__STANDIN_SCRIPT__.restore.resolve, eclats: 2000 } }; });
  await focus();
  await focus(); // held off by the read just started
  await settle(page, () => document.getElementById("account-eclats-value").textContent === "2\u202f000");
  assert.deepEqual([await count("restore"), await count("shop")], [2, 1]);

  // A refused read keeps what is shown.
  await page.evaluate(() => { window.__STANDIN_SCRIPT__.restore = { reject: { kind: "unreachable", message: "x" } }; });
  await page.clock.runFor(300_000);
  await focus();
  assert.deepEqual([await count("restore"), await count("shop")], [3, 2]);
  assert.equal(await page.locator("#home-screen").isVisible(), true);

  // The site no longer knows the session: back to the sign-in screen.
  await page.evaluate(() => { window.__STANDIN_SCRIPT__.restore = { resolve: null }; });
  await page.clock.runFor(3000);
  await focus();
  await visible(page, "login-screen");
  // Signed out, the profile is not read again.
  await page.clock.runFor(3000);
  await focus();
  assert.equal(await count("restore"), 4);
  await context.close();
});

test("a return to the window after a failed read reads again: the delays run from the last read that succeeded", async () => {
  const { context, page } = await openPage(shared.browser, shared.server, {
    clock: true,
    script: { restore: { resolve: PROFILE }, shop: { reject: { kind: "unreachable", message: "x" } } },
  });
  await visible(page, "home-screen");
  const focus = () => page.evaluate(() => window.dispatchEvent(new Event("focus")));
  const count = async (command) => (await commands(page)).filter((name) => name === command).length;
  const answered = (command) => page.evaluate((name) => new Promise((resolve) => {
    window.__standIn.onAnswer = (done) => { if (done === name) resolve(true); };
  }), command);

  // The start-up's catalogue read failed: the first return reads it again,
  // and a second read that succeeds holds off the next for five minutes.
  await page.clock.runFor(1000);
  await focus();
  assert.deepEqual([await count("restore"), await count("shop")], [1, 2]);
  await page.evaluate(() => { window.__STANDIN_SCRIPT__.shop = { resolve: { open: true, bonus: null, packs: [] } }; });
  await focus();
  assert.equal(await count("shop"), 3);
  await page.clock.runFor(299_000);
  await focus();
  assert.equal(await count("shop"), 3);

  assert.equal(await count("restore"), 2);

  // The profile read on a return fails: the next return reads it again at
  // once (the read before, 3 s ago, is the last that succeeded).
  await page.evaluate(() => { window.__STANDIN_SCRIPT__.restore = { reject: { kind: "unreachable", message: "x" } }; });
  await page.clock.runFor(3000);
  const failed = answered("restore");
  await focus();
  await failed;
  await focus();
  assert.equal(await count("restore"), 4);
  assert.equal(await page.locator("#home-screen").isVisible(), true);
  await context.close();
});

// The page's own generator, written again here: the same flakes at every start.
function firstFlake() {
  let seed = 20261128;
  const next = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  const near = next();
  const time = 20 - near * 9 + next() * 3;
  const x = next() * 100;
  const delay = -(next() * time);
  const drift = Math.round(20 + next() * 50);
  return {
    "--x": `${x.toFixed(1)}%`, "--size": `${(2 + near * 3).toFixed(1)}px`, "--alpha": (0.35 + near * 0.5).toFixed(2),
    "--time": `${time.toFixed(1)}s`, "--delay": `${delay.toFixed(1)}s`, "--drift": `${drift}px`,
  };
}

test("where an animation may choose its frame rate, the décor takes 20 frames a second on one grid of frames and the rest keeps its own", async () => {
  // Chromium has no such choice: a stand-in for WebKit's Animation.frameRate.
  // Its headless frames fall where the page's grid of 50 ms often falls: the stand-in
  // moves every start 7 ms off the frames it knows, as a display's frames fall.
  const withFrameRate = (p) => p.addInitScript(() => {
    const rates = new WeakMap();
    Object.defineProperty(Animation.prototype, "frameRate", {
      configurable: true,
      get() { return rates.get(this) ?? "auto"; },
      set(value) { rates.set(this, value); },
    });
    const start = Object.getOwnPropertyDescriptor(Animation.prototype, "startTime");
    Object.defineProperty(Animation.prototype, "startTime", {
      configurable: true,
      get() {
        const at = start.get.call(this);
        return at === null ? null : at + 7;
      },
      set(value) { start.set.call(this, value === null ? null : value - 7); },
    });
  });
  // Rankings long enough to roll under their podium, beside the timer bar.
  const level = (rank) => ({ rank, name: `Héros ${rank}`, breed: 8, level: 200 - rank });
  const world = { online: 0, levels: [1, 2, 3, 4, 5, 6, 7].map(level), guilds: null };
  const { context, page } = await openPage(shared.browser, shared.server, { before: withFrameRate, script: { world: { resolve: world } } });
  await visible(page, "login-screen");
  await page.locator("#board .roll.rolling").waitFor();
  const animations = () => page.evaluate(() => document.getAnimations().map((animation) => {
    const timing = animation.effect.getTiming();
    return {
      name: animation.animationName ?? animation.transitionProperty,
      decor: timing.iterations === Infinity || timing.duration >= 2000,
      state: animation.playState,
      start: animation.startTime,
      rate: animation.frameRate,
    };
  }));
  // Every décor animation at 20 frames a second, started on the grid of
  // those frames (50 ms), and every ended one at that rate too.
  const paced = () => document.getAnimations().every((animation) => {
    const timing = animation.effect.getTiming();
    const decor = timing.iterations === Infinity || timing.duration >= 2000;
    if (animation.playState === "finished") return animation.frameRate === 20;
    return !decor || (animation.frameRate === 20 && (animation.pending || animation.startTime % 50 === 0));
  });
  await settle(page, () => document.getAnimations().filter((animation) => animation.frameRate === 20).length >= 29);
  await settle(page, paced);
  const seen = await animations();
  assert.equal(seen.filter((animation) => animation.name === "fall" && animation.rate === 20).length, 28, JSON.stringify(seen));
  assert.ok(seen.some((animation) => animation.name === "breathe" && animation.rate === 20), JSON.stringify(seen));
  for (const animation of seen) {
    const want = animation.decor || animation.state === "finished" ? 20 : "auto";
    assert.equal(animation.rate, want, JSON.stringify(animation));
    if (animation.decor && animation.state === "running") assert.equal(animation.start % 50, 0, JSON.stringify(animation));
  }

  // Those that start later are paced as they start: the player's dancing
  // bars and turning disc, here as if a track played.
  await page.evaluate(() => {
    const player = document.getElementById("music");
    player.hidden = false;
    player.classList.add("playing");
  });
  await settle(page, () => {
    const playing = document.getElementById("music").getAnimations({ subtree: true });
    return playing.length >= 5 && playing.every((animation) => animation.frameRate === 20 && animation.startTime % 50 === 0);
  });

  // The rankings stop while the pointer is on them and go on from where
  // they were once it leaves: back on the grid.
  const boards = await page.locator("#boards").boundingBox();
  await page.mouse.move(boards.x + boards.width / 2, boards.y + boards.height / 2);
  await settle(page, () => document.querySelector("#boards").getAnimations({ subtree: true }).some((animation) => animation.playState === "paused"));
  await page.waitForTimeout(137);
  await page.mouse.move(2, 2);
  await settle(page, () => !document.querySelector("#boards").getAnimations({ subtree: true }).some((animation) => animation.playState === "paused"));
  await settle(page, paced);
  await context.close();
});

test("the snowfall is the same at every start and the décor follows the pointer, unless motion is reduced", async () => {
  const flakes = (page) => page.evaluate(() => Array.from(document.querySelectorAll("#snow > i"), (flake) =>
    Object.fromEntries(["--x", "--size", "--alpha", "--time", "--delay", "--drift"].map((name) => [name, flake.style.getPropertyValue(name)]))));
  const layers = (page) => page.evaluate(() => [document.getElementById("world").style.transform, document.getElementById("snow").style.transform]);

  const runs = [];
  for (let i = 0; i < 2; i += 1) {
    const { context, page } = await openPage(shared.browser, shared.server, { clock: true });
    await visible(page, "login-screen");
    runs.push(await flakes(page));
    if (i === 0) {
      const { width, height } = page.viewportSize();
      await page.mouse.move(width * 0.75, height * 0.25);
      await page.clock.runFor(10_000);
      const [world, snow] = await layers(page);
      const numbers = (text) => text.slice(text.indexOf("(")).match(/-?\d+(\.\d+)?/g).map(Number);
      const [wx, wy] = numbers(world);
      const [sx, sy] = numbers(snow);
      assert.ok(world.startsWith("translate3d(") && Math.abs(wx + 2.25) < 0.05 && Math.abs(wy - 1.5) < 0.05, world);
      assert.ok(Math.abs(sx + 4.5) < 0.05 && Math.abs(sy - 2.75) < 0.05, snow);
    }
    await context.close();
  }
  assert.equal(runs[0].length, 28);
  assert.deepEqual(runs[0], runs[1]);
  assert.deepEqual(runs[0][0], firstFlake());

  const { context, page } = await openPage(shared.browser, shared.server, { before: (p) => p.emulateMedia({ reducedMotion: "reduce" }) });
  await visible(page, "login-screen");
  await page.mouse.move(10, 10);
  assert.deepEqual(await flakes(page), []);
  assert.deepEqual(await layers(page), ["", ""]);
  await context.close();
});
