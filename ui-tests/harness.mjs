// What the page tests share: the loopback server of the real embedded page,
// Debian's Chromium (found on PATH; Playwright never downloads a browser
// here) and a stand-in for the shell's script interface, injected before
// the page's own scripts, that records every call and answers from a script.
import { spawn } from "node:child_process";
import { accessSync, constants } from "node:fs";
import { delimiter, join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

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
  });
}

// The stand-in, as it runs in the page before any of the page's scripts.
function standIn(script) {
  const calls = [];
  const listeners = new Map();
  const answer = (command, args) => {
    calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
    const entry = script[command];
    if (entry === undefined) return Promise.resolve(null);
    if (entry.pending) return new Promise(() => {});
    if ("reject" in entry) return Promise.reject(entry.reject);
    return Promise.resolve(JSON.parse(JSON.stringify(entry.resolve)));
  };
  const listen = (event, handler) => {
    calls.push({ command: "shell:event_listen", args: { event } });
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return Promise.resolve(() => listeners.get(event).delete(handler));
  };
  const window_ = Object.freeze({
    close: () => answer("shell:window_close"),
    minimize: () => answer("shell:window_minimize"),
    startDragging: () => answer("shell:window_start_dragging"),
  });
  Object.defineProperty(window, "__AVORANE__", {
    value: Object.freeze({ invoke: answer, listen, window: window_, dragRegionAttribute: "data-avorane-drag-region" }),
  });
  window.__standIn = {
    calls,
    emit: (event, payload) => {
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
  };
}

// A fresh browser context on the page. `languages` are the system's
// preferred languages; `stored` the page's saved language choice.
export async function openPage(browser, server, options = {}) {
  const { script = {}, languages = ["fr-FR"], stored, clock = false, path = "/index.html", before, waitUntil = "load" } = options;
  const context = await browser.newContext({ locale: languages[0] });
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
  await page.addInitScript(standIn, { ...DEFAULT_SCRIPT, ...script });
  if (clock) {
    // Time moves only when the test says so.
    await page.clock.install({ time: 1_000_000 });
    await page.clock.pauseAt(1_000_001);
  }
  if (before) await before(page);
  await page.goto(server.url + path, { waitUntil });
  return { context, page };
}

export const calls = (page) => page.evaluate(() => window.__standIn.calls);
