// The page document at load and the two screens once the session is known.
import assert from "node:assert/strict";
import { test } from "node:test";
import { PROFILE, calls, openPage, withBrowser } from "./harness.mjs";

const shared = withBrowser();

test("before the session is known, neither screen shows and every extra is hidden", async () => {
  const { context, page } = await openPage(shared.browser, shared.server, { script: { restore: { pending: true } } });
  await page.waitForFunction(() => window.__standIn.calls.some((call) => call.command === "restore"));
  const state = await page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => $(id).checkVisibility();
    const hiddenAtLoad = ["login-screen", "home-screen", "account-bar", "nav-account", "launcher-notice", "vip",
      "online", "boards", "launch", "promo", "music", "play-moderator", "play-animator", "play-beta",
      "caps", "login-message", "home-message", "news-empty", "retry", "music-list", "board-voters",
      "shop-balance", "shop-bonus", "shop-empty", "settings-message", "shop-message", "voters-reset"];
    return {
      hidden: hiddenAtLoad.filter((id) => !$(id).hidden),
      shown: ["world", "snow", "news-list", "update-text", "play"].filter((id) => !shown(id)),
      disabled: ["play", "play-moderator", "play-animator", "play-beta"].filter((id) => !$(id).disabled),
      classes: {
        scene: document.querySelector(".scene").getAttribute("aria-hidden"),
        login: $("login-screen").className,
        stage: document.querySelector("main").className,
        dock: document.querySelector("footer").className,
        settings: $("settings").className,
        voters: $("voters").className,
        shop: $("shop").className,
      },
      drag: Array.from(document.querySelectorAll("[data-avorane-drag-region]"), (e) => e.className),
      links: Array.from(document.querySelectorAll("[data-link]"), (e) => e.dataset.link),
      shops: document.querySelectorAll("[data-shop]").length,
      pressed: ["board-levels", "board-guilds", "board-voters", "voters-month", "voters-ever"].map((id) => $(id).getAttribute("aria-pressed")),
      inputs: {
        username: [$("username").maxLength, $("username").autocomplete, $("username").spellcheck],
        password: [$("password").maxLength, $("password").type, $("password").autocomplete],
        volume: [$("music-volume").min, $("music-volume").max, $("music-volume").step],
        seek: [$("music-seek").min, $("music-seek").max, $("music-seek").value],
      },
      dialogs: ["settings", "voters", "shop"].map((id) => $(id).open),
      // The script styles the flakes and the fill itself, through the CSSOM.
      inline: document.querySelectorAll("[style]:not(html, #snow > i, #update-fill), style, script:not([src])").length,
      scripts: Array.from(document.scripts, (s) => [s.getAttribute("src"), s.defer]),
    };
  });
  assert.deepEqual(state.hidden, []);
  assert.deepEqual(state.shown, []);
  assert.deepEqual(state.disabled, []);
  assert.deepEqual(state.classes, {
    scene: "true", login: "pg-panel login", stage: "stage", dock: "dock", settings: "pg-panel",
    voters: "pg-panel voters-dialog", shop: "pg-panel shop-dialog",
  });
  assert.deepEqual(state.drag, ["top", "links", "top-actions"]);
  assert.deepEqual(state.links, ["site", "discord", "account", "launcher", "signup", "discord", "vote", "vote", "terms"]);
  assert.equal(state.shops, 3);
  assert.deepEqual(state.pressed, ["true", "false", "false", "true", "false"]);
  assert.deepEqual(state.inputs, {
    username: [20, "username", false], password: [128, "password", "current-password"],
    volume: ["0", "100", "5"], seek: ["0", "1000", "0"],
  });
  assert.deepEqual(state.dialogs, [false, false, false]);
  assert.equal(state.inline, 0);
  assert.deepEqual(state.scripts, [["i18n.js", false], ["launcher.js", true]]);
  await context.close();
});

test("the start-up subscribes, reads the overview, starts the update and shows the screen of the session", async () => {
  for (const [profile, screen] of [[null, "login-screen"], [PROFILE, "home-screen"]]) {
    const { context, page } = await openPage(shared.browser, shared.server, { script: { restore: { resolve: profile } } });
    await page.locator(`#${screen}`).waitFor({ state: "visible" });
    const order = (await calls(page)).map((call) => call.command);
    assert.deepEqual(order, ["shell:event_listen", "overview", "update", "news", "playlist", "world", "voters", "shop", "restore"]);
    assert.equal(await page.locator("#install-dir").textContent(), "/home/joueur/Avorane");
    assert.equal(await page.locator("#launcher-version").textContent(), "0.4.0");
    if (profile !== null) {
      assert.equal(await page.locator("#welcome-name").textContent(), "Lunelle");
      assert.equal(await page.locator("#account-eclats-value").textContent(), "1\u202f250");
      assert.equal(await page.locator("#login-screen").isHidden(), true);
    } else {
      assert.equal(await page.locator("#home-screen").isHidden(), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), "username");
    }
    await context.close();
  }
});
