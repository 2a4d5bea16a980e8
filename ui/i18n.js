// The page's languages: French (the page's own, and each text's key),
// English and Spanish. Runs in the head, before the body is parsed: it picks
// the language, writes the catalogue's script element right after itself,
// translates the document once it is parsed and offers tr and trn to
// launcher.js as window.i18n.
(() => {
  "use strict";

  const LANGUAGES = Object.freeze(["fr", "en", "es"]);
  const NAMES = Object.freeze({ fr: "Français", en: "English", es: "Español" });
  const TAGS = Object.freeze({ fr: "fr-FR", en: "en-GB", es: "es-ES" });
  const KEY = "lanceur.langue";
  const VARIABLE = /\{([\p{L}\p{N}_]+)\}/gu;
  const REVEAL_MS = 1500;

  const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

  // "en-US", "EN_gb", " es " -> "en", "en", "es"; anything else -> null.
  function normalise(value) {
    const text = String(value ?? "").trim().toLowerCase().split(/[-_]/)[0];
    return LANGUAGES.includes(text) ? text : null;
  }

  function stored() {
    try {
      return normalise(window.localStorage.getItem(KEY));
    } catch (error) {
      return null;
    }
  }

  function pick() {
    const saved = stored();
    if (saved !== null) return saved;
    const preferred = Array.isArray(navigator.languages) ? navigator.languages : [navigator.language];
    for (const candidate of preferred) {
      const known = normalise(candidate);
      if (known !== null) return known;
    }
    return "fr";
  }

  const language = pick();
  const tag = TAGS[language];
  const plurals = new Intl.PluralRules(tag);
  const integers = new Intl.NumberFormat(tag, { maximumFractionDigits: 0 });
  let catalogue; // undefined until the first lookup, then an object or null

  function entries() {
    if (catalogue === undefined) {
      const found = window.CATALOGUE_LANCEUR;
      catalogue = language !== "fr" && found !== null && typeof found === "object" ? found : null;
    }
    return catalogue;
  }

  function entry(key) {
    const table = entries();
    return table !== null && own(table, key) ? table[key] : undefined;
  }

  function fill(text, vars) {
    if (vars === null || typeof vars !== "object") return text;
    return text.replace(VARIABLE, (whole, name) => (own(vars, name) ? String(vars[name]) : whole));
  }

  function tr(text, vars) {
    const found = entry(text);
    return fill(typeof found === "string" && found !== "" ? found : text, vars);
  }

  function trn(one, other, count, vars) {
    const category = plurals.select(count);
    const french = category === "one" ? one : other;
    const forms = entry(one);
    let text = french;
    if (forms !== null && typeof forms === "object") {
      // The category's own form, else the catalogue's "other" form, else the French one.
      const filled = (value) => typeof value === "string" && value !== "";
      const form = category === "one" ? forms.one : category === "many" ? forms.many : forms.other;
      if (filled(form)) text = form;
      else if (filled(forms.other)) text = forms.other;
    }
    return fill(text, { n: integers.format(count), ...(vars ?? {}) });
  }

  function translate(root) {
    if (language === "fr" || root === null || root === undefined) return;
    const marked = root.querySelectorAll ? Array.from(root.querySelectorAll("[data-tr]")) : [];
    if (root.hasAttribute && root.hasAttribute("data-tr")) marked.unshift(root);
    for (const element of marked) {
      for (const node of Array.from(element.childNodes)) {
        if (node.nodeType !== Node.TEXT_NODE) continue;
        const value = node.nodeValue;
        const key = value.trim().replace(/\s+/g, " ");
        if (key === "") continue;
        const translated = tr(key);
        if (translated === key) continue;
        const start = value.search(/\S/);
        const end = value.length - (value.length - value.trimEnd().length);
        node.nodeValue = value.slice(0, start) + translated + value.slice(end);
      }
    }
    const all = root.querySelectorAll ? Array.from(root.querySelectorAll("*")) : [];
    if (root.attributes) all.unshift(root);
    for (const element of all) {
      for (const attribute of Array.from(element.attributes)) {
        if (!attribute.name.startsWith("data-tr-")) continue;
        const target = attribute.name.slice("data-tr-".length);
        const value = element.getAttribute(target);
        if (value !== null && value !== "") element.setAttribute(target, tr(value));
      }
    }
  }

  function choose(code) {
    const next = normalise(code);
    if (next === null || next === language) return;
    try {
      window.localStorage.setItem(KEY, next);
    } catch (error) {
      return;
    }
    location.reload();
  }

  const root = document.documentElement;
  root.lang = language;
  let reveal = () => {};
  if (language !== "fr") {
    root.style.visibility = "hidden";
    const timer = setTimeout(() => reveal(), REVEAL_MS);
    reveal = () => {
      clearTimeout(timer);
      root.style.removeProperty("visibility");
    };
    // A parser-inserted script: it runs before the body and before the
    // deferred launcher.js. The policy admits the page's own files only.
    document.write('<script src="i18n/' + language + '.js"><\/script>');
  }

  const ready = new Promise((resolve, reject) => {
    const run = () => {
      try {
        translate(document);
        reveal();
        resolve();
      } catch (error) {
        reveal();
        reject(error);
      }
    };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", run, { once: true });
    else run();
  });

  window.i18n = Object.freeze({
    tr,
    trn,
    ready,
    translate,
    choose,
    language,
    tag,
    languages: LANGUAGES,
    names: NAMES,
  });
})();
