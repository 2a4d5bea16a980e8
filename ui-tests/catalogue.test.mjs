// Both catalogues hold the same keys, and every text the page marks for
// translation or passes to tr and trn has an entry in both.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { test } from "node:test";
import vm from "node:vm";
import { UI_DIR, openPage, withBrowser } from "./harness.mjs";

const catalogue = async (code) => {
  const sandbox = { window: {} };
  vm.runInNewContext(await readFile(`${UI_DIR}/i18n/${code}.js`, "utf8"), sandbox);
  return sandbox.window.CATALOGUE_LANCEUR;
};

const shared = withBrowser();

test("every key of the page and of launcher.js is in both catalogues", async () => {
  const en = await catalogue("en");
  const es = await catalogue("es");
  assert.deepEqual(Object.keys(es).sort(), Object.keys(en).sort());
  for (const [key, value] of Object.entries(en)) {
    for (const [name, entry] of [["en", value], ["es", es[key]]]) {
      if (typeof entry === "object") {
        assert.ok(typeof entry.one === "string" && typeof entry.other === "string", `${name}: ${key}`);
      } else {
        assert.equal(typeof entry, "string", `${name}: ${key}`);
      }
    }
  }

  // The French document's marked texts, read as translate reads them.
  const { context, page } = await openPage(shared.browser, shared.server, { script: { restore: { pending: true } } });
  const marked = await page.evaluate(() => {
    const keys = new Set();
    for (const element of document.querySelectorAll("[data-tr]")) {
      for (const node of element.childNodes) {
        if (node.nodeType !== Node.TEXT_NODE) continue;
        const key = node.nodeValue.trim().replace(/\s+/g, " ");
        if (key !== "") keys.add(key);
      }
    }
    for (const element of document.querySelectorAll("*")) {
      for (const attribute of element.attributes) {
        if (!attribute.name.startsWith("data-tr-")) continue;
        const value = element.getAttribute(attribute.name.slice("data-tr-".length));
        if (value) keys.add(value);
      }
    }
    return [...keys];
  });
  await context.close();
  assert.ok(marked.length > 60);

  // The script's tr("…") and trn("…", "…") texts, written as literals.
  const script = await readFile(`${UI_DIR}/launcher.js`, "utf8");
  const literal = /"((?:[^"\\]|\\.)*)"/.source;
  const used = [];
  for (const match of script.matchAll(new RegExp(`\\btr\\(\\s*${literal}`, "g"))) used.push(JSON.parse(`"${match[1]}"`));
  for (const match of script.matchAll(new RegExp(`\\btrn\\(\\s*${literal}`, "g"))) used.push(JSON.parse(`"${match[1]}"`));
  assert.ok(used.length > 0);

  const missing = [...marked, ...used].filter((key) => !(key in en) || !(key in es));
  assert.deepEqual(missing, []);
});
