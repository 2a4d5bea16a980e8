// What the page tests share: the loopback server of the real embedded page,
// Debian's Chromium (found on PATH; Playwright never downloads a browser
// here) and the stand-in for the shell's script interface
// (stand-in-bridge.js), injected before the page's own scripts.
import { spawn } from "node:child_process";
import { accessSync, constants } from "node:fs";
import { delimiter, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const STAND_IN = new URL("stand-in-bridge.js", import.meta.url).pathname;

export const UI_DIR = process.env.AVORANE_UI_DIR ?? new URL("../ui", import.meta.url).pathname;

// The record a reset update starts from.
export const RESET_RECORD = Object.freeze({
  phase: "checking", done: 0, total: 0, filesDone: 0, filesTotal: 0, speed: 0,
  etaSecs: null, version: null, message: null, launcher: null, beta: false,
});

export const PROFILE = Object.freeze({
  username: "Lunelle", eclats: 1250, vip: { level: "vip", until: null, lifetime: true },
  moderator: null, animator: null, beta: false,
});

// Each command's answer: { resolve: value }, { reject: error } or
// { pending: true } (never answered). A command not listed resolves null.
export const DEFAULT_SCRIPT = Object.freeze({
  overview: { resolve: { update: RESET_RECORD, installDir: "/home/joueur/Avorane", version: "0.4.0" } },
  restore: { resolve: null },
});

export async function startServer() {
  const program = process.env.AVORANE_PAGE_SERVER;
  if (!program) throw new Error("AVORANE_PAGE_SERVER is not set (the tests run from ctest)");
  const child = spawn(program, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`page_server ended with ${code}`)));
  });
  return {
    url,
    stop: () =>
      new Promise((resolve) => {
        child.once("exit", resolve);
        child.stdin.end();
      }),
  };
}

function onPath(name) {
  for (const folder of (process.env.PATH ?? "").split(delimiter)) {
    const candidate = join(folder, name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  throw new Error(`${name} is not on PATH (scripts/install-deps.sh installs Debian's chromium)`);
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: onPath("chromium"),
    // Chromium's sandbox cannot run as root; anyone else keeps it.
    chromiumSandbox: process.getuid?.() !== 0,
    // The music starts without a click, as in the launcher's window.
    args: ["--autoplay-policy=no-user-gesture-required"],
  });
}

// A fresh browser context on the page. `languages` are the system's
// preferred languages; `stored` the page's saved language choice.
export async function openPage(browser, server, options = {}) {
  const { script = {}, languages = ["fr-FR"], stored, clock = false, path = "/index.html", before, waitUntil = "load", contextOptions = {} } = options;
  const context = await browser.newContext({ locale: languages[0], ...contextOptions });
  const page = await context.newPage();
  await page.addInitScript((list) => {
    Object.defineProperty(navigator, "languages", { get: () => list });
    Object.defineProperty(navigator, "language", { get: () => list[0] });
  }, languages);
  if (stored !== undefined) {
    await page.addInitScript((value) => {
      if (sessionStorage.getItem("stored") === null) {
        localStorage.setItem("lanceur.langue", value);
        sessionStorage.setItem("stored", "1");
      }
    }, stored);
  }
  await page.addInitScript((answers) => {
    window.__STANDIN_SCRIPT__ = answers;
  }, { ...DEFAULT_SCRIPT, ...script });
  await page.addInitScript({ path: STAND_IN });
  if (clock) {
    // Time moves only when the test says so. Installed a minute before the
    // pause, so that pausing never lands in the past on a busy machine.
    await page.clock.install({ time: 940_000 });
    await page.clock.pauseAt(1_000_000);
  }
  if (before) await before(page);
  await page.goto(server.url + path, { waitUntil });
  return { context, page };
}

// Waits until a condition holds in the page, paced from here: under the
// test's clock the page's own frames and timers stand still.
export async function settle(page, condition, arg) {
  for (let tries = 0; tries < 500; tries += 1) {
    if (await page.evaluate(condition, arg)) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error(`never true: ${condition}`);
}

export const calls = (page) => page.evaluate(() => window.__standIn.calls);

// Starts the page server and the browser before a file's tests and stops
// them after: the tests read `server` and `browser` from what it gives.
export function withBrowser() {
  const shared = {};
  before(async () => {
    shared.server = await startServer();
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.stop();
  });
  return shared;
}
