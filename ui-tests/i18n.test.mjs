// The page's languages: the choice at load, tr and trn, the translation of
// the document, the stored choice and the reload, and the longest time the
// document stays hidden.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, settle, withBrowser } from "./harness.mjs";

const shared = withBrowser();

const ready = (page) => page.evaluate(() => window.i18n.ready.then(() => true));

test("the language comes from the stored choice, then the system's languages, then French", async () => {
  const cases = [
    { stored: "es-MX", languages: ["en-GB"], expected: "es" },
    { stored: " EN_gb ", languages: ["fr-FR"], expected: "en" },
    { stored: "de", languages: ["pt-BR", "es-ES", "en"], expected: "es" },
    { languages: ["de-DE", "en-US"], expected: "en" },
    { languages: ["de-DE", "pt-BR"], expected: "fr" },
  ];
  for (const { stored, languages, expected } of cases) {
    const { context, page } = await openPage(shared.browser, shared.server, { stored, languages });
    await ready(page);
    const seen = await page.evaluate(() => [window.i18n.language, document.documentElement.lang, window.i18n.tag]);
    assert.deepEqual(seen, [expected, expected, { fr: "fr-FR", en: "en-GB", es: "es-ES" }[expected]], JSON.stringify({ stored, languages }));
    await context.close();
  }
});

test("tr fills its placeholders and trn picks the plural form of each locale", async () => {
  const expected = {
    fr: {
      tr: ["Ouverture à {heure}", "Ouverture à 20 h", "Bêta : Installation…", "Jouer"],
      trn: ["0 éclat", "1 éclat", "2 éclats", "1\u202f000 éclats", "Encore 3 jour", "3 sur 1 fichier", "moi"],
    },
    en: {
      tr: ["Opens at {heure}", "Opens at 20 h", "Beta: Installation…", "Play"],
      trn: ["0 shards", "1 shard", "2 shards", "1,000 shards", "3 days left", "3 of 1 file", "moi"],
    },
    es: {
      tr: ["Apertura a las {heure}", "Apertura a las 20 h", "Beta: Installation…", "Jugar"],
      trn: ["0 fragmentos", "1 fragmento", "2 fragmentos", "1000 fragmentos", "Quedan 3 días", "3 de 1 archivo", "moi"],
    },
  };
  for (const [language, want] of Object.entries(expected)) {
    const { context, page } = await openPage(shared.browser, shared.server, { stored: language });
    await ready(page);
    const seen = await page.evaluate(() => {
      const { tr, trn } = window.i18n;
      return {
        tr: [
          tr("Ouverture à {heure}"),
          tr("Ouverture à {heure}", { heure: "20 h", autre: "x" }),
          tr("Bêta : {étape}", { étape: "Installation…" }),
          tr("Jouer"),
        ],
        trn: [
          trn("{n} éclat", "{n} éclats", 0),
          trn("{n} éclat", "{n} éclats", 1),
          trn("{n} éclat", "{n} éclats", 2),
          trn("{n} éclat", "{n} éclats", 1000),
          trn("Encore {n} jour", "Encore {n} jours", 3),
          trn("{fait} sur {n} fichier", "{fait} sur {n} fichiers", 1, { fait: 3 }),
          trn("{n}", "{n}", 5, { n: "moi" }),
        ],
      };
    });
    // French has no catalogue: "Encore {n} jours" is the page's own plural.
    if (language === "fr") want.trn[4] = "Encore 3 jours";
    assert.deepEqual(seen, want, language);
    await context.close();
  }
});

test("Spanish numbers in the many category take the other form", async () => {
  const { context, page } = await openPage(shared.browser, shared.server, { stored: "es" });
  await ready(page);
  const seen = await page.evaluate(() => [
    new Intl.PluralRules("es-ES").select(1000000),
    window.i18n.trn("{n} vote", "{n} votes", 1000000),
  ]);
  assert.deepEqual(seen, ["many", "1.000.000 votos"]);
  await context.close();
});

test("an empty or missing plural form falls back to the catalogue's other form, then to the French one", async () => {
  // [forms in the catalogue, count, language, expected]
  const cases = [
    [{ one: "", other: "{n} shards" }, 1, "en", "1 shards"],
    [{ other: "{n} shards" }, 1, "en", "1 shards"],
    [{ one: "", other: "" }, 1, "en", "1 éclat"],
    [{ one: "{n} shard", other: "" }, 2, "en", "2 éclats"],
    [{ one: "{n} fragmento", many: "", other: "{n} fragmentos" }, 1000000, "es", "1.000.000 fragmentos"],
    [{ one: "{n} fragmento", many: "", other: "" }, 1000000, "es", "1.000.000 éclats"],
  ];
  for (const [forms, count, language, expected] of cases) {
    const { context, page } = await openPage(shared.browser, shared.server, { stored: language });
    await ready(page);
    const seen = await page.evaluate(([forms, count]) => {
      window.CATALOGUE_LANCEUR["{n} éclat"] = forms;
      return window.i18n.trn("{n} éclat", "{n} éclats", count);
    }, [forms, count]);
    assert.equal(seen, expected, JSON.stringify(forms));
    await context.close();
  }
});

test("translate changes only the text nodes and marked attributes, keeping white space and children", async () => {
  const { context, page } = await openPage(shared.browser, shared.server, { stored: "en" });
  await ready(page);
  const seen = await page.evaluate(() => {
    const box = document.createElement("div");
    const p = document.createElement("p");
    p.setAttribute("data-tr", "");
    p.append("\n   Pas encore   de\n compte ?  ", document.createElement("b"), "  Voter ");
    const button = document.createElement("button");
    button.setAttribute("title", "Fermer");
    button.setAttribute("data-tr-title", "");
    button.setAttribute("aria-label", "");
    button.setAttribute("data-tr-aria-label", "");
    box.append(p, button);
    window.i18n.translate(box);
    return [Array.from(p.childNodes, (node) => node.nodeName === "B" ? "<b>" : node.nodeValue), button.title, button.getAttribute("aria-label")];
  });
  assert.deepEqual(seen, [["\n   No account yet?  ", "<b>", "  Vote "], "Close", ""]);
  // The document: the terms label's two texts and its link are three keys;
  // the names that are never translated stay.
  const document = await page.evaluate(() => ({
    terms: Array.from(document.querySelector("#shop-terms span").childNodes, (node) => node.textContent.trim()),
    untouched: [document.querySelector(".wordmark").textContent, document.querySelector(".plus span").textContent,
      document.querySelector("#discord strong").textContent],
    label: document.getElementById("window-close").getAttribute("aria-label"),
  }));
  assert.deepEqual(document.terms, ["I have read and accept the", "terms of sale",
    ". Shards are for in-game use only and can be neither refunded nor exchanged for money. I ask for immediate delivery and so waive my right of withdrawal."]);
  assert.deepEqual(document.untouched, ["AVORANE", "VIP+", "Discord"]);
  assert.equal(document.label, "Close the launcher");
  await context.close();
});

test("choosing a language stores it and reloads; the current one or an unknown one does nothing", async () => {
  const { context, page } = await openPage(shared.browser, shared.server, { languages: ["fr-FR"] });
  await ready(page);
  await page.evaluate(() => {
    window.i18n.choose("fr");
    window.i18n.choose("de");
    window.loadedOnce = true;
  });
  assert.equal(await page.evaluate(() => [window.loadedOnce, localStorage.getItem("lanceur.langue")].join()), "true,");
  await Promise.all([page.waitForEvent("load"), page.evaluate(() => window.i18n.choose(" ES "))]);
  await ready(page);
  assert.deepEqual(await page.evaluate(() => [window.loadedOnce, window.i18n.language, localStorage.getItem("lanceur.langue")]),
    [undefined, "es", "es"]);
  assert.equal(await page.locator("#play-label").textContent(), "Jugar");
  // The selector of the settings dialog offers the three, the current one chosen.
  const options = await page.locator("#language option").evaluateAll((all) => all.map((o) => [o.value, o.lang, o.textContent, o.selected]));
  assert.deepEqual(options, [["fr", "fr", "Français", false], ["en", "en", "English", false], ["es", "es", "Español", true]]);
  await context.close();
});

test("a non-French page stays hidden until translated, and no longer than 1,500 ms", async () => {
  // The catalogue never arrives: the timer shows the page in French.
  const { context, page } = await openPage(shared.browser, shared.server, {
    stored: "en",
    clock: true,
    before: (p) => p.route("**/i18n/en.js", () => {}),
    waitUntil: "commit",
  });
  await settle(page, () => document.documentElement.lang === "en");
  const visibility = () => page.evaluate(() => getComputedStyle(document.documentElement).visibility);
  assert.equal(await visibility(), "hidden");
  await page.clock.runFor(1499);
  assert.equal(await visibility(), "hidden");
  await page.clock.runFor(1);
  assert.equal(await visibility(), "visible");
  await context.close();

  // With the catalogue, it shows as soon as it is translated.
  const loaded = await openPage(shared.browser, shared.server, { stored: "en" });
  await ready(loaded.page);
  assert.equal(await loaded.page.evaluate(() => getComputedStyle(document.documentElement).visibility), "visible");
  assert.equal(await loaded.page.locator("#play-label").textContent(), "Play");
  await loaded.context.close();
});
