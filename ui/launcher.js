// The page script: reaches the core through the shell's script interface
// (window.__AVORANE__), runs the start-up sequence, shows the sign-in or the
// home screen, draws the update bar and opens the game. Everything that comes
// from the core is set as text or as an attribute, never as markup. Every
// timer runs on the page's own clock (setTimeout, Date.now,
// requestAnimationFrame).
(() => {
  "use strict";

  const shell = window.__AVORANE__;
  const { tr, trn } = window.i18n;

  const REMEMBERED_USERNAME = "lanceur.username";
  const LONG_NAME = 11;
  const ACCOUNT_REFRESH_MS = 3000;
  const SHOP_REFRESH_MS = 5 * 60 * 1000;
  const MB = 1_000_000;
  const PLAY_COOLDOWN_MS = 6000;

  // The one place that asks whether the system wants reduced motion: the
  // snowfall and the pointer-following décor do not start then (the style
  // sheet stops its own animations under the same query).
  const CALM = window.matchMedia("(prefers-reduced-motion: reduce)").matches;

  const PHASES = Object.freeze({
    checking: tr("Recherche des mises à jour…"),
    launcher: tr("Mise à jour du lanceur…"),
    scanning: tr("Vérification des fichiers…"),
    copying: tr("Copie des fichiers du jeu…"),
    downloading: tr("Téléchargement du jeu…"),
    installing: tr("Installation…"),
    ready: tr("Le jeu est à jour."),
    failed: tr("Mise à jour impossible."),
  });

  // Page state.
  const state = {
    profile: null,
    update: null,
    launching: false,
    accountReadAt: 0,
    shopReadAt: 0,
  };

  // ---- shared helpers ----

  const $ = (id) => document.getElementById(id);

  function errorText(error) {
    return error !== null && typeof error === "object" && typeof error.message === "string"
      ? error.message
      : String(error);
  }

  function showMessage(target, text, isError = true) {
    target.textContent = text ?? "";
    target.hidden = target.textContent === "";
    target.classList.toggle("error", isError);
  }

  function setBusy(container, busy) {
    for (const control of container.querySelectorAll("button, input")) control.disabled = busy;
  }

  function remembered(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (error) {
      return null;
    }
  }

  function remember(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch (error) {
      // This run only.
    }
  }

  function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined && text !== null) made.textContent = text;
    return made;
  }

  const integers = new Intl.NumberFormat(window.i18n.tag, { maximumFractionDigits: 0 });
  const whole = (value) => integers.format(value);
  const MEGABYTES = new Intl.NumberFormat(window.i18n.tag, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  const size = (bytes) => MEGABYTES.format(bytes / MB);

  // 59 -> "59 s", 89 -> "1 min", 3900 -> "1 h 05"; the units stay as they are.
  function duration(seconds) {
    if (seconds < 60) return `${seconds} s`;
    const minutes = Math.round(seconds / 60);
    if (minutes < 60) return `${minutes} min`;
    return `${Math.floor(minutes / 60)} h ${String(minutes % 60).padStart(2, "0")}`;
  }

  const invoke = (command, args) => shell.invoke(command, args ?? {});
  const signedIn = () => state.profile !== null;

  // Play and purchase failures: a lost session goes back to the sign-in
  // screen with its message there; anything else is shown where it happened.
  function handle(error, target) {
    if (error !== null && typeof error === "object" && error.kind === "signedOut") {
      state.profile = null;
      showScreen();
      showMessage($("login-message"), errorText(error));
    } else {
      showMessage(target, errorText(error));
    }
  }

  // ---- screens ----

  function showScreen() {
    const profile = state.profile;
    const inside = profile !== null;
    $("login-screen").hidden = inside;
    $("home-screen").hidden = !inside;
    $("account-bar").hidden = !inside;
    $("nav-account").hidden = !inside;
    $("logout").hidden = !inside;
    if (inside) {
      const balance = typeof profile.eclats === "number" ? whole(profile.eclats) : "";
      const name = $("welcome-name");
      name.textContent = profile.username;
      name.title = profile.username;
      name.classList.toggle("long", String(profile.username).length > LONG_NAME);
      $("account-name").textContent = profile.username;
      $("account-eclats").hidden = balance === "";
      $("account-eclats-value").textContent = balance;
    } else {
      const shop = $("shop");
      if (shop.open) shop.close();
      ($("username").value !== "" ? $("password") : $("username")).focus();
    }
    refreshPlay();
  }

  // ---- update bar ----

  function showUpdate(record) {
    state.update = record;
    const phase = record.phase;
    const failed = phase === "failed";

    const text = $("update-text");
    if (failed) text.textContent = record.message ?? PHASES.failed;
    else text.textContent = record.beta === true ? tr("Bêta : {étape}", { étape: PHASES[phase] ?? "" }) : PHASES[phase] ?? "";
    text.title = failed ? text.textContent : "";
    text.classList.toggle("error", failed);

    const measured = (phase === "downloading" || phase === "launcher") && record.total > 0;
    let detail = "";
    if (measured) {
      detail = tr("{fait} sur {total} Mo", { fait: size(record.done), total: size(record.total) });
      if (record.speed > 0) detail += " · " + tr("{vitesse} Mo/s", { vitesse: size(record.speed) });
      if (record.etaSecs !== null && record.etaSecs > 0) detail += " · " + tr("{durée} restantes", { durée: duration(record.etaSecs) });
    } else if ((phase === "scanning" || phase === "copying") && record.filesTotal > 0) {
      detail = trn("{fait} sur {n} fichier", "{fait} sur {n} fichiers", record.filesTotal, { fait: whole(record.filesDone) });
    } else if (phase === "ready" && record.version !== null && record.version !== undefined) {
      detail = tr("Version {version}", { version: record.version });
    }
    $("update-detail").textContent = detail;

    const fraction = phase === "ready" ? 1 : record.total > 0 ? Math.min(record.done / record.total, 1) : 0;
    const percent = Math.round(fraction * 100);
    $("update-percent").textContent = measured ? tr("{n} %", { n: percent }) : "";
    const fill = $("update-fill");
    fill.style.transform = `scaleX(${fraction})`;
    fill.classList.toggle("failed", failed);
    fill.classList.toggle("moving", ["downloading", "launcher", "scanning", "copying"].includes(phase));
    fill.parentElement.setAttribute("aria-valuenow", String(percent));
    $("retry").hidden = !failed;

    const notice = record.launcher;
    $("launcher-notice").hidden = notice === null || notice === undefined;
    if (notice !== null && notice !== undefined) {
      const required = notice.required === true;
      $("launcher-notice").classList.toggle("required", required);
      $("launcher-notice-text").textContent = required
        ? tr("Ce lanceur est trop ancien : téléchargez la version {version}.", { version: notice.latest })
        : tr("Une nouvelle version du lanceur est disponible ({version}).", { version: notice.latest });
    }

    const running = phase !== "ready" && !failed;
    $("verify").disabled = running;
    $("folder-change").disabled = running;
    refreshPlay();
  }

  function startUpdate(full) {
    return invoke("update", { full }).catch((error) => {
      showUpdate({
        phase: "failed", done: 0, total: 0, filesDone: 0, filesTotal: 0, speed: 0,
        etaSecs: null, version: null, message: errorText(error), launcher: null, beta: false,
      });
    });
  }

  // ---- play buttons ----

  function refreshPlay() {
    const ready = state.update !== null && state.update.phase === "ready";
    const profile = state.profile;
    const disabled = !ready || state.launching || profile === null;
    const play = $("play");
    play.disabled = disabled;
    $("play-label").textContent = state.launching ? tr("Lancement…") : tr("Jouer");
    play.title = !ready ? tr("Le jeu se met à jour.") : profile === null ? tr("Connectez-vous pour jouer.") : "";

    const moderator = profile?.moderator ?? null;
    const animator = profile?.animator ?? null;
    $("play-moderator").hidden = moderator === null;
    if (moderator !== null) $("play-moderator-label").textContent = tr("Jouer en modérateur ({name})", { name: moderator.character });
    $("play-animator").hidden = animator === null;
    if (animator !== null) $("play-animator-label").textContent = tr("Jouer en animateur ({name})", { name: animator.character });
    $("play-animator").classList.toggle("stacked", moderator !== null);
    const seats = (moderator !== null ? 1 : 0) + (animator !== null ? 1 : 0);
    $("play-beta").hidden = profile?.beta !== true;
    $("play-beta").classList.toggle("level-1", seats === 1);
    $("play-beta").classList.toggle("level-2", seats === 2);
    for (const id of ["play-moderator", "play-animator", "play-beta"]) $(id).disabled = disabled;
  }

  async function openGame(command) {
    state.launching = true;
    refreshPlay();
    showMessage($("home-message"), tr("Le jeu s’ouvre…"), false);
    try {
      await invoke(command, { langue: window.i18n.language });
    } catch (error) {
      state.launching = false;
      refreshPlay();
      handle(error, $("home-message"));
      return;
    }
    setTimeout(() => {
      state.launching = false;
      refreshPlay();
      showMessage($("home-message"), null);
    }, PLAY_COOLDOWN_MS);
  }

  // ---- sign-in form ----

  async function signIn(event) {
    event.preventDefault();
    const form = $("login");
    const username = $("username").value.trim();
    const password = $("password").value;
    if (username === "") return $("username").focus();
    if (password === "") return $("password").focus();
    setBusy(form, true);
    showMessage($("login-message"), null);
    $("login-submit-label").textContent = tr("Connexion…");
    let refused = false;
    try {
      state.profile = await invoke("connect", { username, password, remember: $("remember").checked });
      state.accountReadAt = Date.now();
      remember(REMEMBERED_USERNAME, state.profile.username);
      showMessage($("home-message"), null);
      showScreen();
    } catch (error) {
      showMessage($("login-message"), errorText(error));
      refused = true;
    } finally {
      $("password").value = "";
      $("login-submit-label").textContent = tr("Se connecter");
      setBusy(form, false);
    }
    // A disabled field takes no focus: it moves once the form is usable again.
    if (refused) $("password").focus();
  }

  function watchCapsLock() {
    const password = $("password");
    const caps = $("caps");
    const check = (event) => {
      caps.hidden = !event.getModifierState("CapsLock");
    };
    password.addEventListener("keydown", check);
    password.addEventListener("keyup", check);
    password.addEventListener("blur", () => {
      caps.hidden = true;
    });
  }

  // ---- settings, links, window ----

  function fillLanguages() {
    const select = $("language");
    const { languages, names, language } = window.i18n;
    for (const code of languages) {
      const option = element("option", null, names[code]);
      option.value = code;
      option.lang = code;
      option.selected = code === language;
      select.append(option);
    }
    select.addEventListener("change", () => window.i18n.choose(select.value));
  }

  async function changeFolder() {
    const message = $("settings-message");
    let chosen;
    try {
      chosen = await invoke("choose_install_dir");
    } catch (error) {
      showMessage(message, errorText(error));
      return;
    }
    if (chosen === null || chosen === undefined) return;
    $("install-dir").textContent = chosen.installDir;
    showMessage(message, chosen.moved === true
      ? tr("Le jeu a été déplacé dans ce dossier.")
      : tr("Le jeu va s’installer dans ce dossier."), false);
    await startUpdate(false);
  }

  // Shop reads are the shop panel's; this keeps when the catalogue was last
  // asked for, so a return to the window reads it at most every five minutes.
  function loadShop() {
    state.shopReadAt = Date.now();
    return invoke("shop").catch(() => {});
  }

  async function returned() {
    if (Date.now() - state.shopReadAt > SHOP_REFRESH_MS) loadShop();
    if (!signedIn() || Date.now() - state.accountReadAt < ACCOUNT_REFRESH_MS) return;
    state.accountReadAt = Date.now();
    let profile;
    try {
      profile = await invoke("restore");
    } catch (error) {
      return; // the balance shown stays
    }
    state.profile = profile ?? null;
    showScreen();
  }

  function wireControls() {
    $("login").addEventListener("submit", signIn);
    watchCapsLock();
    $("settings-open").addEventListener("click", () => {
      showMessage($("settings-message"), null);
      $("settings").showModal();
    });
    $("folder-change").addEventListener("click", () => changeFolder());
    $("folder-open").addEventListener("click", () => {
      invoke("open_install_dir").catch((error) => showMessage($("settings-message"), errorText(error)));
    });
    $("verify").addEventListener("click", () => {
      $("settings").close();
      startUpdate(true);
    });
    $("logout").addEventListener("click", () => {
      $("settings").close();
      invoke("disconnect").catch(() => {});
      state.profile = null;
      showMessage($("login-message"), null);
      showScreen();
    });
    $("retry").addEventListener("click", () => startUpdate(false));
    for (const [id, command] of [["play", "play"], ["play-moderator", "play_moderator"],
      ["play-animator", "play_animator"], ["play-beta", "play_beta"]]) {
      $(id).addEventListener("click", () => openGame(command));
    }
    $("window-minimize").addEventListener("click", () => shell.window.minimize().catch(() => {}));
    $("window-close").addEventListener("click", () => shell.window.close().catch(() => {}));
    document.addEventListener("click", (event) => {
      const button = event.target instanceof Element ? event.target.closest("[data-link]") : null;
      if (button === null) return;
      invoke("open_link", { link: button.dataset.link }).catch((error) => {
        showMessage(signedIn() ? $("home-message") : $("login-message"), errorText(error));
      });
    });
    window.addEventListener("focus", () => returned());
  }

  // ---- décor ----

  // 28 flakes drawn from the Park–Miller minimal standard generator with a
  // fixed seed: the same snowfall at every start.
  function snowfall() {
    let seed = 20261128;
    const next = () => {
      seed = (seed * 16807) % 2147483647;
      return seed / 2147483647;
    };
    const snow = $("snow");
    for (let i = 0; i < 28; i += 1) {
      const near = next();
      const time = 20 - near * 9 + next() * 3;
      const x = next() * 100;
      const delay = -(next() * time);
      const drift = Math.round(20 + next() * 50);
      const flake = element("i");
      flake.style.setProperty("--x", `${x.toFixed(1)}%`);
      flake.style.setProperty("--size", `${(2 + near * 3).toFixed(1)}px`);
      flake.style.setProperty("--alpha", (0.35 + near * 0.5).toFixed(2));
      flake.style.setProperty("--time", `${time.toFixed(1)}s`);
      flake.style.setProperty("--delay", `${delay.toFixed(1)}s`);
      flake.style.setProperty("--drift", `${drift}px`);
      snow.append(flake);
    }
  }

  // The world and the snow lean a little towards the pointer.
  function followPointer() {
    const layers = [[$("world"), 9, 6], [$("snow"), 18, 11]];
    const target = { x: 0, y: 0 };
    const at = { x: 0, y: 0 };
    let pending = false;
    const frame = () => {
      pending = false;
      at.x += (target.x - at.x) * 0.07;
      at.y += (target.y - at.y) * 0.07;
      for (const [layer, across, down] of layers) {
        layer.style.transform = `translate3d(${(-at.x * across).toFixed(2)}px, ${(-at.y * down).toFixed(2)}px, 0)`;
      }
      if (Math.abs(target.x - at.x) + Math.abs(target.y - at.y) > 0.002) request();
    };
    const request = () => {
      if (pending) return;
      pending = true;
      window.requestAnimationFrame(frame);
    };
    document.addEventListener("pointermove", (event) => {
      target.x = event.clientX / window.innerWidth - 0.5;
      target.y = event.clientY / window.innerHeight - 0.5;
      request();
    });
  }

  // ---- start-up ----

  async function start() {
    await window.i18n.ready;
    fillLanguages();
    wireControls();
    if (!CALM) {
      snowfall();
      followPointer();
    }
    const name = remembered(REMEMBERED_USERNAME);
    $("username").value = name ?? "";
    $("remember").checked = name !== null && name !== "";

    await shell.listen("maj", showUpdate);
    const overview = await invoke("overview");
    $("install-dir").textContent = overview.installDir;
    $("launcher-version").textContent = overview.version;
    showUpdate(overview.update);

    startUpdate(false);
    for (const feed of ["news", "playlist", "world", "voters"]) invoke(feed).catch(() => {});
    loadShop();

    try {
      state.profile = await invoke("restore");
    } catch (error) {
      showMessage($("login-message"), errorText(error));
      state.profile = null;
    }
    state.accountReadAt = Date.now();
    showScreen();
  }

  start().catch((error) => console.error(error));
})();
