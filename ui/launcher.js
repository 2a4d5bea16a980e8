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
  const DECOR_FPS = 20;
  const DECOR_MIN_MS = 2000;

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

  // A failed play or purchase: a lost session goes back to the sign-in screen
  // with its message; any other error is shown where the player acted.
  function handle(error, target) {
    if (error !== null && typeof error === "object" && error.kind === "signedOut") {
      state.profile = null;
      showScreen();
      showMessage($("login-message"), errorText(error));
      return;
    }
    showMessage(target, errorText(error));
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
      showVip(profile.vip);
    } else {
      const shop = $("shop");
      if (shop.open) shop.close();
      ($("username").value !== "" ? $("password") : $("username")).focus();
    }
    showBalance();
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

  // Both delays run from the last read that succeeded, so a return after a
  // failed read reads again; a read under way holds off another.
  async function returned() {
    if (!shop.reading && Date.now() - shop.loadedAt > SHOP_REFRESH_MS) loadShop();
    if (!signedIn() || Date.now() - state.accountReadAt < ACCOUNT_REFRESH_MS) return;
    const lastRead = state.accountReadAt;
    state.accountReadAt = Date.now();
    let profile;
    try {
      profile = await invoke("restore");
    } catch (error) {
      state.accountReadAt = lastRead;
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

  // Where the web view lets an animation choose its frame rate (the shell
  // allows it when the display draws in software, where each frame of the
  // page costs a repaint of most of the window), the décor moves at
  // DECOR_FPS frames per second, all of it on the same frames: the same
  // motion at the same times, in fewer repaints. An animation at a frame
  // rate of its own moves on the frames counted from its start, so each
  // start is put on the grid of those frames (a shift of less than one
  // frame): otherwise each animation would take frames of its own, and the
  // window be repainted several times within one frame of the décor. The
  // décor is every endless animation and the long ones (the rankings'
  // timer bar); entrances and transitions keep the display's rate while
  // they move.
  function paceDecor() {
    if (!("frameRate" in Animation.prototype)) return;
    const frame = 1000 / DECOR_FPS;
    const isDecor = (animation) => {
      const timing = animation.effect?.getTiming();
      return timing !== undefined && (timing.iterations === Infinity || timing.duration >= DECOR_MIN_MS);
    };
    const onGrid = (animation) => {
      const start = animation.startTime;
      if (typeof start === "number" && start % frame !== 0) animation.startTime = Math.round(start / frame) * frame;
    };
    const pace = () => {
      for (const animation of document.getAnimations()) {
        // An ended animation that keeps its last frame (the entrances)
        // still counts, at its own rate, in how often the page is rendered:
        // it no longer moves, so it takes the décor's.
        const ended = animation.playState === "finished";
        if (!ended && !isDecor(animation)) continue;
        if (animation.frameRate !== DECOR_FPS) animation.frameRate = DECOR_FPS;
        if (ended) continue;
        // A paused animation that plays again (the rankings, once the
        // pointer leaves them) gets its new start when it is ready.
        if (animation.pending) animation.ready.then(onGrid, () => {});
        else onGrid(animation);
      }
    };
    // Animations start and end in batches (the snowfall, a screen's
    // entrance): one pass once a batch is through.
    let queued = false;
    const paceSoon = () => {
      if (queued) return;
      queued = true;
      setTimeout(() => {
        queued = false;
        pace();
      });
    };
    document.addEventListener("animationstart", paceSoon);
    document.addEventListener("animationend", paceSoon);
    $("boards").addEventListener("pointerleave", paceSoon);
    pace();
  }

  // ---- home panels: VIP card, news list, opening countdown ----

  const DAY_SECS = 86_400;
  const OPENING_AT = Date.parse("2026-11-28T21:00:00+01:00");
  const OPENED_SHOWN_MS = 24 * 3_600_000;
  const vipDate = new Intl.DateTimeFormat(window.i18n.tag, { day: "numeric", month: "long", year: "numeric" });
  const newsDate = new Intl.DateTimeFormat(window.i18n.tag, { day: "numeric", month: "long" });
  const PARIS = "Europe/Paris";
  const parisClock = new Intl.DateTimeFormat("fr-FR", { timeZone: PARIS, hour: "2-digit", minute: "2-digit", hourCycle: "h23" });

  // The time of day of an instant in Paris, "21 h" or "21 h 05" in French.
  function parisHour(at, alwaysMinutes = false) {
    const [hours, minutes] = parisClock.format(at).split(":");
    const h = Number(hours);
    return minutes === "00" && !alwaysMinutes ? tr("{h} h", { h }) : tr("{h} h {m}", { h, m: minutes });
  }

  function vipLeft(until) {
    const left = until - Date.now() / 1000;
    if (left >= DAY_SECS) {
      const days = Math.floor(left / DAY_SECS);
      return trn("Encore {n} jour", "Encore {n} jours", days);
    }
    const hours = Math.max(1, Math.ceil(left / 3600));
    return hours > 1 ? trn("Encore {n} heure", "Encore {n} heures", hours) : tr("Dernière heure");
  }

  function showVip(vip) {
    const card = $("vip");
    card.hidden = vip === null || vip === undefined;
    if (card.hidden) return;
    const plus = vip.level === "vipPlus";
    const active = plus || vip.level === "vip";
    card.classList.toggle("active", active);
    $("vip-spans").hidden = active;
    $("vip-icon").src = plus ? "images/vip/vip-plus-vie.webp" : "images/vip/vip-vie.webp";
    if (!active) {
      $("vip-over").textContent = tr("Dans la boutique du jeu");
      $("vip-title").textContent = tr("Passez VIP");
      $("vip-text").textContent = tr("+25 % d’expérience et de butin, déplacement ×1,2, vie pleine après chaque combat.");
      return;
    }
    const forever = vip.lifetime === true || vip.until === null || vip.until === undefined;
    $("vip-over").textContent = forever ? tr("À vie") : vipLeft(vip.until);
    $("vip-title").textContent = plus ? tr("VIP+ actif") : tr("VIP actif");
    const end = forever ? "" : tr("Jusqu’au {date}.", { date: vipDate.format(new Date(vip.until * 1000)) }) + " ";
    const perks = plus
      ? tr("Tous vos bonus à +50 %, déplacement ×1,8, Souffle du Dragon, autopilote.")
      : tr("Le VIP+ monte tous vos bonus à +50 %.");
    $("vip-text").textContent = end + perks;
  }

  // Unfolds and folds a clamped news entry, unless the click ended a selection.
  function unfoldable(entry) {
    entry.classList.add("more");
    entry.tabIndex = 0;
    entry.setAttribute("role", "button");
    entry.setAttribute("aria-expanded", "false");
    const toggle = () => {
      const open = entry.classList.toggle("open");
      entry.setAttribute("aria-expanded", String(open));
    };
    entry.addEventListener("click", () => {
      const selection = window.getSelection();
      if (selection !== null && !selection.isCollapsed) return;
      toggle();
    });
    entry.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
      toggle();
    });
  }

  async function loadNews() {
    let items = null;
    try {
      items = await invoke("news");
    } catch (error) {
      items = null;
    }
    const list = $("news-list");
    const entries = [];
    for (const item of Array.isArray(items) ? items : []) {
      const entry = element("li");
      const head = element("div", "news-head");
      if (item.etiquette !== undefined && item.etiquette !== null) head.append(element("span", "news-tag", item.etiquette));
      const time = element("time", null, newsDate.format(new Date(`${item.date}T12:00:00`)));
      time.dateTime = item.date;
      head.append(time);
      entry.append(head, element("h3", null, item.titre), element("p", null, item.texte));
      entries.push(entry);
    }
    list.replaceChildren(...entries);
    const empty = $("news-empty");
    empty.hidden = entries.length > 0;
    empty.textContent = items === null ? tr("Les nouvelles n’ont pas pu être chargées.") : tr("Aucune nouvelle pour l’instant.");
    await document.fonts.ready.catch(() => {});
    for (const entry of entries) {
      const text = entry.querySelector("p");
      if (text.scrollHeight - text.clientHeight > 1) unfoldable(entry);
    }
  }

  const twoDigits = (value) => String(value).padStart(2, "0");

  function tickLaunch() {
    const left = OPENING_AT - Date.now();
    const section = $("launch");
    const play = $("play");
    if (!Number.isFinite(left) || left < -OPENED_SHOWN_MS) {
      section.hidden = true;
      play.classList.remove("spotlight");
      return;
    }
    section.hidden = false;
    const opened = left <= 0;
    section.classList.toggle("opened", opened);
    $("launch-clock").hidden = opened;
    $("launch-open").hidden = !opened;
    play.classList.toggle("spotlight", opened);
    if (opened) {
      $("launch-title").textContent = tr("Le jeu est ouvert !");
      window.setTimeout(tickLaunch, left + OPENED_SHOWN_MS + 1000);
      return;
    }
    const seconds = Math.ceil(left / 1000);
    $("launch-title").textContent = tr("Ouverture à {heure}", { heure: parisHour(OPENING_AT) });
    $("launch-hours").textContent = twoDigits(Math.floor(seconds / 3600));
    $("launch-minutes").textContent = twoDigits(Math.floor(seconds / 60) % 60);
    $("launch-seconds").textContent = twoDigits(seconds % 60);
    window.setTimeout(tickLaunch, (left % 1000) + 20);
  }

  // ---- rankings and top voters ----

  const BOARDS = ["levels", "guilds", "voters"];
  const BOARD_TURN_SECS = 11;
  const ROLL_ROWS = 3;
  const ROLL_SECS_PER_ROW = 2.4;
  const STEPS = ["first", "second", "third"];
  const VOTERS_REFRESH_MS = 60_000;
  const ANONYMOUS = "Aventurier anonyme";
  const BREEDS = {
    1: "Gardien", 2: "Dresseur", 3: "Prospecteur", 4: "Rôdeur", 5: "Chronomancien",
    6: "Parieur", 7: "Guérisseur", 8: "Bretteur", 9: "Archer", 10: "Druide",
    11: "Berserker", 12: "Brasseur", 13: "Artificier", 14: "Masque", 15: "Mécaniste",
    16: "Portailliste", 17: "Runiste", 18: "Métamorphe", 20: "Lancier", 21: "Ailé",
  };
  const EMPTY_BOARD = {
    levels: "Le classement s’ouvre avec les premiers aventuriers.",
    guilds: "Aucune guilde pour l’instant : fondez la première !",
    voters: "Personne n’a encore voté ce mois-ci : à vous l’honneur !",
  };
  const VOTER_PERIODS = {
    month: { tab: "voters-month", list: "thisMonth", empty: EMPTY_BOARD.voters },
    ever: { tab: "voters-ever", list: "allTime", empty: "Personne n’a encore voté : à vous l’honneur !" },
  };
  const world = { boards: null, shown: "levels" };
  const voters = { data: null, loadedAt: 0, period: "month" };

  const breedName = (breed) => (Object.hasOwn(BREEDS, breed) ? tr(BREEDS[breed]) : "");
  const levelText = (level) => tr("niv. {niveau}", { niveau: whole(level) });

  function boardTexts(kind, line) {
    if (kind === "guilds") {
      return { sub: trn("{n} membre", "{n} membres", line.members), more: "", value: tr("{n} XP", { n: whole(line.experience) }) };
    }
    if (kind === "voters") {
      const votes = trn("{n} vote", "{n} votes", line.votes);
      return { sub: votes, more: "", value: votes };
    }
    const breed = breedName(line.breed);
    // No-break spaces but after the dot: on a podium step too narrow for one
    // line, the second line holds the whole level.
    const level = levelText(line.level).replaceAll(" ", "\u00a0");
    const sub = breed !== "" ? `${breed}\u00a0· ${level}` : tr("Niveau {niveau}", { niveau: whole(line.level) });
    return { sub, more: breed, value: levelText(line.level) };
  }

  function voterHero(line) {
    if (line.name === null || line.name === undefined) return tr("Sans personnage pour l’instant");
    const breed = breedName(line.breed);
    if (line.level === null || line.level === undefined) return breed;
    return breed !== "" ? `${breed} · ${levelText(line.level)}` : tr("Niveau {niveau}", { niveau: whole(line.level) });
  }

  function lineName(target, name) {
    const anonymous = name === null || name === undefined;
    target.textContent = anonymous ? tr(ANONYMOUS) : name;
    target.title = target.textContent;
    target.classList.toggle("anonymous", anonymous);
    return target;
  }

  const availableBoards = () => BOARDS.filter((kind) => world.boards !== null && Array.isArray(world.boards[kind]));

  function resetText() {
    const endsAt = voters.data?.monthEndsAt;
    if (!Number.isFinite(endsAt)) return "";
    const format = new Intl.DateTimeFormat(window.i18n.tag, { timeZone: PARIS, day: "numeric", month: "long" });
    let date = format.format(new Date((endsAt + 1) * 1000));
    if (window.i18n.language === "fr" && date.startsWith("1 ")) date = "1er " + date.slice(2);
    return tr("Remise à zéro le {date}", { date });
  }

  function showBoard(kind) {
    world.shown = kind;
    for (const each of BOARDS) $(`board-${each}`).setAttribute("aria-pressed", String(each === kind));
    const board = $("board");
    board.replaceChildren();
    const lines = world.boards?.[kind] ?? [];
    if (lines.length === 0) board.append(element("p", "board-empty", tr(EMPTY_BOARD[kind])));
    else {
      const podium = element("ol", "podium");
      lines.slice(0, 3).forEach((line, place) => {
        const step = element("li", `step ${STEPS[place]}`);
        const medal = element("span", "medal");
        medal.append(element("b", null, String(line.rank)));
        const texts = boardTexts(kind, line);
        const sub = element("span", "step-sub", texts.sub);
        if (kind === "voters") sub.title = voterHero(line);
        step.append(medal, lineName(element("span", "step-name"), line.name), sub);
        podium.append(step);
      });
      board.append(podium);
    }
    if (kind === "voters") {
      const foot = element("div", "board-foot");
      const reset = resetText();
      if (reset !== "") foot.append(element("span", null, reset));
      const all = element("button", "link", tr("Tout le classement"));
      all.type = "button";
      all.addEventListener("click", openVoters);
      foot.append(all);
      board.append(foot);
    } else if (lines.length > 3) {
      const rest = lines.slice(3);
      const roll = element("div", "roll");
      const list = element("ol");
      const rolling = rest.length > ROLL_ROWS && !CALM;
      for (const line of rolling ? [...rest, ...rest] : rest) {
        const row = element("li");
        const texts = boardTexts(kind, line);
        row.append(element("span", "rank", String(line.rank)), lineName(element("span", "name"), line.name),
          element("span", "more", texts.more), element("span", "value", texts.value));
        list.append(row);
      }
      if (rolling) {
        roll.classList.add("rolling");
        roll.style.setProperty("--roll", `${(rest.length * ROLL_SECS_PER_ROW).toFixed(1)}s`);
      }
      roll.append(list);
      board.append(roll);
    }
    const timer = $("board-timer");
    timer.classList.remove("running");
    void timer.offsetWidth;
    timer.classList.add("running");
  }

  function turnBoard() {
    const kinds = availableBoards();
    if (kinds.length === 0) return;
    const at = kinds.indexOf(world.shown);
    showBoard(at === -1 ? kinds[0] : kinds[(at + 1) % kinds.length]);
  }

  function showBoards() {
    const kinds = availableBoards();
    for (const kind of BOARDS) $(`board-${kind}`).hidden = !kinds.includes(kind);
    if (kinds.length === 0) return;
    const panel = $("boards");
    const wasHidden = panel.hidden;
    panel.hidden = false;
    document.querySelector(".side").classList.add("with-boards");
    if (wasHidden || !kinds.includes(world.shown)) showBoard(kinds.includes(world.shown) ? world.shown : kinds[0]);
  }

  async function loadWorld() {
    let reply;
    try {
      reply = await invoke("world");
    } catch (error) {
      return;
    }
    if (reply === null || typeof reply !== "object") return;
    if (reply.online !== null && reply.online !== undefined) {
      $("online-count").textContent = reply.online > 0
        ? trn("{n} joueur en ligne", "{n} joueurs en ligne", reply.online)
        : tr("Serveur ouvert");
      $("online").hidden = false;
    }
    const levels = Array.isArray(reply.levels) ? reply.levels : [];
    const guilds = Array.isArray(reply.guilds) ? reply.guilds : [];
    if (levels.length === 0 && guilds.length === 0) return;
    world.boards = { ...(world.boards ?? {}), levels, guilds };
    showBoards();
  }

  async function loadVoters() {
    let reply;
    try {
      reply = await invoke("voters");
    } catch (error) {
      return;
    }
    voters.loadedAt = Date.now();
    voters.data = reply;
    if (reply !== null) world.boards = { ...(world.boards ?? {}), voters: reply.thisMonth };
    else if (world.boards !== null) delete world.boards.voters;
    showBoards();
    if ($("voters").open) showVoters();
  }

  function showVoters() {
    const period = VOTER_PERIODS[voters.period];
    for (const [name, each] of Object.entries(VOTER_PERIODS)) $(each.tab).setAttribute("aria-pressed", String(name === voters.period));
    const reset = voters.period === "month" ? resetText() : "";
    $("voters-reset").textContent = reset === "" ? "" : reset + ".";
    $("voters-reset").hidden = reset === "";
    const lines = voters.data?.[period.list] ?? [];
    const list = $("voters-list");
    list.replaceChildren();
    if (lines.length === 0) {
      const text = voters.data !== null ? period.empty : "Le classement des voteurs est indisponible pour l’instant.";
      list.append(element("li", "voters-empty", tr(text)));
      return;
    }
    for (const line of lines) {
      const item = element("li", line.rank >= 1 && line.rank <= 3 ? `top ${STEPS[line.rank - 1]}` : null);
      const voter = element("span", "voter");
      voter.append(lineName(element("span", "voter-name"), line.name), element("small", null, voterHero(line)));
      item.append(element("span", "rank", String(line.rank)), voter, element("span", "value", trn("{n} vote", "{n} votes", line.votes)));
      list.append(item);
    }
  }

  function openVoters() {
    showVoters();
    const dialog = $("voters");
    if (!dialog.open) dialog.showModal();
    if (Date.now() - voters.loadedAt > VOTERS_REFRESH_MS) loadVoters();
  }

  function wireBoards() {
    for (const kind of BOARDS) $(`board-${kind}`).addEventListener("click", () => showBoard(kind));
    const timer = $("board-timer");
    timer.style.setProperty("--turn", `${BOARD_TURN_SECS}s`);
    timer.addEventListener("animationend", turnBoard);
    for (const name of Object.keys(VOTER_PERIODS)) {
      $(VOTER_PERIODS[name].tab).addEventListener("click", () => {
        voters.period = name;
        showVoters();
      });
    }
  }

  // ---- shop and purchase ----

  const BONUS_NAME_LONG = 24;
  const LONGEST_TIMER_MS = 2 ** 31;
  const euros = new Intl.NumberFormat(window.i18n.tag, { style: "currency", currency: "EUR" });
  const parisDay = new Intl.DateTimeFormat(window.i18n.tag, { timeZone: PARIS, weekday: "long", day: "numeric", month: "long" });
  const shop = { catalog: null, loadedAt: 0, reading: false, buying: false, promoEnd: null };

  function liveBonus() {
    const catalog = shop.catalog;
    if (catalog === null || catalog.open !== true || catalog.bonus === null || catalog.bonus === undefined) return null;
    const bonus = catalog.bonus;
    if (!Number.isFinite(bonus.percent)) return null;
    if (bonus.endsAt === null) return bonus;
    if (!Number.isFinite(bonus.endsAt)) return null;
    return bonus.endsAt * 1000 > Date.now() ? bonus : null;
  }

  function until(seconds) {
    const at = seconds * 1000;
    return tr("{jour} à {heure}", { jour: parisDay.format(at), heure: parisHour(at, true) });
  }

  function bonusEnd(bonus) {
    let text = bonus.pioneers === true ? " " + tr("aux membres d’une guilde pionnière") : "";
    if (bonus.endsAt !== null) text += " " + tr("jusqu’au {date}", { date: until(bonus.endsAt) });
    return text;
  }

  function showPromo() {
    const bonus = liveBonus();
    window.clearTimeout(shop.promoEnd);
    shop.promoEnd = null;
    $("promo").hidden = bonus === null;
    if (bonus === null) return;
    const name = $("promo-name");
    name.textContent = bonus.name;
    name.classList.toggle("long", String(bonus.name).length > BONUS_NAME_LONG);
    explain(name, bonus.details ?? "");
    $("promo-percent").textContent = tr("+{n} %", { n: whole(bonus.percent) });
    const end = bonusEnd(bonus).trim();
    $("promo-until").textContent = end;
    $("promo-until").hidden = end === "";
    if (bonus.endsAt !== null) {
      const wait = bonus.endsAt * 1000 + 1000 - Date.now();
      if (wait < LONGEST_TIMER_MS) shop.promoEnd = window.setTimeout(loadShop, wait);
    }
  }

  function packButton(pack) {
    const button = element("button", "pack");
    button.type = "button";
    button.append(element("span", "pack-amount", whole(pack.eclats)), element("span", "pack-unit", tr("éclats")));
    let label = trn("{n} éclat", "{n} éclats", pack.eclats);
    if (pack.bonusEclats > 0) {
      const extra = tr("+ {n} offerts", { n: whole(pack.bonusEclats) });
      button.append(element("span", "pack-bonus", extra));
      label += " " + extra;
    }
    const price = euros.format(pack.priceCents / 100);
    button.append(element("span", "pack-price", price));
    button.setAttribute("aria-label", `${label}, ${price}`);
    button.addEventListener("click", () => buy(pack.id));
    const item = element("li");
    item.append(button);
    return item;
  }

  function showShop() {
    showPromo();
    const catalog = shop.catalog;
    const open = catalog !== null && catalog.open === true && Array.isArray(catalog.packs) && catalog.packs.length > 0;
    const bonus = liveBonus();
    const line = $("shop-bonus");
    line.hidden = bonus === null;
    line.replaceChildren();
    if (bonus !== null) {
      const strong = element("strong", null, tr("{bonus} : +{n} % d’éclats offerts", { bonus: bonus.name, n: whole(bonus.percent) }));
      explain(strong, bonus.details ?? "");
      line.append(strong, bonusEnd(bonus) + ".");
    }
    $("shop-packs").replaceChildren(...(open ? catalog.packs.map(packButton) : []));
    $("shop-packs").hidden = !open;
    $("shop-terms").hidden = !open;
    const empty = $("shop-empty");
    empty.hidden = open;
    empty.textContent = catalog === null
      ? tr("La boutique ne répond pas pour l’instant : réessayez dans un moment.")
      : tr("L’achat d’éclats ouvre très bientôt.");
    if (shop.buying) setBusy($("shop-packs"), true);
  }

  // `loadedAt` notes the last read that succeeded: a return to the window
  // reads again five minutes after it.
  async function loadShop() {
    shop.reading = true;
    try {
      const catalog = await invoke("shop");
      shop.catalog = catalog;
      shop.loadedAt = Date.now();
    } catch (error) {
      // The last catalogue stays.
    } finally {
      shop.reading = false;
    }
    showShop();
  }

  function showBalance() {
    const eclats = state.profile?.eclats;
    const known = eclats !== null && eclats !== undefined;
    $("shop-balance").hidden = !known;
    if (known) $("shop-balance-value").textContent = trn("{n} éclat", "{n} éclats", eclats);
  }

  const shopIsOpen = () => shop.catalog !== null && shop.catalog.open === true;

  function openShop() {
    showMessage($("shop-message"), null);
    showBalance();
    const dialog = $("shop");
    if (!dialog.open) dialog.showModal();
    if (!shopIsOpen()) loadShop();
  }

  async function buy(packId) {
    if (shop.buying) return;
    const message = $("shop-message");
    if (state.profile === null) return showMessage(message, tr("Connectez-vous d’abord pour acheter des éclats."));
    if (!$("shop-terms-box").checked) {
      showMessage(message, tr("Acceptez les conditions de vente pour continuer."));
      return $("shop-terms-box").focus();
    }
    shop.buying = true;
    setBusy($("shop-packs"), true);
    showMessage(message, tr("Ouverture de la page de paiement…"), false);
    try {
      await invoke("buy", { pack: packId, terms: true });
      showMessage(message, tr("La page de paiement s’est ouverte dans votre navigateur. Vos éclats arrivent sur le compte dès le paiement validé."), false);
    } catch (error) {
      handle(error, message);
    } finally {
      shop.buying = false;
      setBusy($("shop-packs"), false);
    }
  }

  // The page's one explanation bubble, made on first use: a manual popover,
  // so that it is drawn in the top layer, above an open modal dialog too. It
  // lives in the open dialog of its element, where the page stays live
  // while a modal dialog makes the rest inert.
  const explanations = new WeakMap();
  let bubble = null;
  const bubbleShown = () => bubble !== null && bubble.matches(":popover-open");

  function hideBubble() {
    if (bubbleShown()) bubble.hidePopover();
  }

  function showBubble(target) {
    const text = explanations.get(target) ?? "";
    if (text === "" || !target.isConnected) return;
    if (bubble === null) {
      bubble = element("div", "bubble");
      bubble.id = "bubble";
      bubble.setAttribute("role", "tooltip");
      bubble.setAttribute("popover", "manual");
    }
    // Shown anew, so that it goes above a dialog opened since.
    hideBubble();
    const home = target.closest("dialog[open]") ?? document.body;
    if (bubble.parentElement !== home) home.append(bubble);
    bubble.textContent = text;
    bubble.showPopover();
    const box = target.getBoundingClientRect();
    const width = bubble.offsetWidth;
    const height = bubble.offsetHeight;
    const left = Math.min(Math.max(8, box.left + box.width / 2 - width / 2), window.innerWidth - 8 - width);
    const below = box.bottom + 10;
    const top = below + height + 8 <= window.innerHeight ? below : box.top - 10 - height;
    bubble.style.left = `${Math.round(left)}px`;
    bubble.style.top = `${Math.round(top)}px`;
  }

  const explained = new WeakSet();

  function explain(target, text) {
    explanations.set(target, text);
    const has = text !== "";
    target.classList.toggle("has-bubble", has);
    if (has) {
      target.tabIndex = 0;
      target.setAttribute("aria-describedby", "bubble");
    } else {
      target.removeAttribute("tabindex");
      target.removeAttribute("aria-describedby");
    }
    if (explained.has(target)) return;
    explained.add(target);
    const show = () => showBubble(target);
    target.addEventListener("pointerenter", show);
    target.addEventListener("focus", show);
    target.addEventListener("click", show);
    target.addEventListener("pointerleave", () => {
      if (document.activeElement !== target) hideBubble();
    });
    target.addEventListener("blur", hideBubble);
    target.addEventListener("keydown", (event) => {
      if (event.key === "Escape") hideBubble();
    });
  }

  function wireShop() {
    document.addEventListener("click", (event) => {
      const opener = event.target instanceof Element ? event.target.closest("[data-shop]") : null;
      if (opener !== null) openShop();
    });
    document.addEventListener("scroll", hideBubble, { capture: true, passive: true });
    // A dialog that closes takes the bubble of its own elements with it.
    document.addEventListener("close", hideBubble, { capture: true });
    window.addEventListener("resize", hideBubble);
  }

  // ---- music player ----

  const MUSIC_VOLUME = "lanceur.musique.volume";
  const MUSIC_PAUSED = "lanceur.musique.pause";
  const MUSIC_MUTED = "lanceur.musique.muet";
  const MUSIC_TRACK = "lanceur.musique.piste";
  const MUSIC_DEFAULT_VOLUME = 40;
  const RESTART_AFTER_SECS = 4;
  const SEEK_STEPS = 1000;
  // `playing`: audio is really heard, from the audio's "playing" event until
  // it pauses, ends or fails (a track that cannot load is never playing).
  const music = { tracks: [], index: 0, failures: 0, seeking: false, playing: false, audio: null };

  function clock(value) {
    if (!Number.isFinite(value) || value < 0) return "0:00";
    const seconds = Math.floor(value);
    return `${Math.floor(seconds / 60)}:${twoDigits(seconds % 60)}`;
  }

  function paint(slider) {
    const low = Number(slider.min);
    const range = Number(slider.max) - low;
    slider.style.setProperty("--fill", `${range > 0 ? ((Number(slider.value) - low) / range) * 100 : 0}%`);
  }

  // Music is on (asked to play, not paused), heard or not yet.
  const musicOn = () => music.audio !== null && !music.audio.paused;
  const pausedByPlayer = () => remembered(MUSIC_PAUSED) === "1";

  function showMusic() {
    const player = $("music");
    const playing = music.playing;
    player.classList.toggle("playing", playing);
    const toggle = $("music-toggle");
    toggle.title = playing ? tr("Pause") : tr("Lecture");
    toggle.setAttribute("aria-label", toggle.title);
    const muted = music.audio.muted || music.audio.volume === 0;
    player.classList.toggle("muted", muted);
    const mute = $("music-mute");
    mute.title = music.audio.muted ? tr("Remettre le son") : tr("Couper le son");
    mute.setAttribute("aria-label", mute.title);
  }

  function showProgress() {
    const audio = music.audio;
    const duration = audio.duration;
    $("music-length").textContent = clock(duration);
    if (music.seeking) return;
    const seek = $("music-seek");
    seek.value = String(Number.isFinite(duration) && duration > 0 ? Math.round((audio.currentTime / duration) * SEEK_STEPS) : 0);
    paint(seek);
    $("music-now").textContent = clock(audio.currentTime);
  }

  function selectTrack(index) {
    const count = music.tracks.length;
    music.index = ((index % count) + count) % count;
    const track = music.tracks[music.index];
    music.audio.src = track.url;
    const title = $("music-title");
    title.textContent = track.title;
    title.title = track.title;
    [...$("music-tracks").children].forEach((item, at) => {
      item.classList.toggle("current", at === music.index);
      item.firstElementChild.setAttribute("aria-current", String(at === music.index));
    });
    remember(MUSIC_TRACK, String(music.index));
    showProgress();
  }

  let waitingForGesture = false;

  function playMusic() {
    music.audio.play().catch(() => {
      if (waitingForGesture) return;
      waitingForGesture = true;
      document.addEventListener("pointerdown", () => {
        waitingForGesture = false;
        if (!pausedByPlayer()) music.audio.play().catch(() => {});
      }, { once: true, capture: true });
    });
  }

  function resumeMusic() {
    remember(MUSIC_PAUSED, "0");
    playMusic();
  }

  function storedVolume() {
    const stored = remembered(MUSIC_VOLUME);
    if (stored === null) return MUSIC_DEFAULT_VOLUME;
    const value = Number(stored);
    return Number.isFinite(value) && stored.trim() !== "" ? Math.min(100, Math.max(0, value)) : MUSIC_DEFAULT_VOLUME;
  }

  function wireMusic() {
    const audio = music.audio;
    const heard = (playing) => {
      music.playing = playing;
      showMusic();
    };
    audio.addEventListener("volumechange", showMusic);
    for (const name of ["timeupdate", "durationchange"]) audio.addEventListener(name, showProgress);
    audio.addEventListener("playing", () => {
      music.failures = 0;
      heard(true);
    });
    audio.addEventListener("pause", () => heard(false));
    audio.addEventListener("ended", () => {
      heard(false);
      selectTrack(music.index + 1);
      playMusic();
    });
    audio.addEventListener("error", () => {
      heard(false);
      music.failures += 1;
      if (music.failures < music.tracks.length) {
        selectTrack(music.index + 1);
        playMusic();
      }
    });
    // The toggle does what its drawing says: "Lecture" unless audio is heard.
    $("music-toggle").addEventListener("click", () => {
      if (!music.playing) return resumeMusic();
      remember(MUSIC_PAUSED, "1");
      audio.pause();
    });
    $("music-next").addEventListener("click", () => {
      const wasPlaying = musicOn();
      selectTrack(music.index + 1);
      if (wasPlaying) playMusic();
    });
    $("music-previous").addEventListener("click", () => {
      if (audio.currentTime > RESTART_AFTER_SECS) {
        audio.currentTime = 0;
        return showProgress();
      }
      const wasPlaying = musicOn();
      selectTrack(music.index - 1);
      if (wasPlaying) playMusic();
    });
    const seek = $("music-seek");
    seek.addEventListener("input", () => {
      music.seeking = true;
      paint(seek);
      $("music-now").textContent = clock((Number(seek.value) / SEEK_STEPS) * audio.duration);
    });
    seek.addEventListener("change", () => {
      if (Number.isFinite(audio.duration)) audio.currentTime = (Number(seek.value) / SEEK_STEPS) * audio.duration;
      music.seeking = false;
      showProgress();
    });
    const volume = $("music-volume");
    volume.addEventListener("input", () => {
      audio.volume = Number(volume.value) / 100;
      audio.muted = false;
      paint(volume);
      remember(MUSIC_VOLUME, volume.value);
      remember(MUSIC_MUTED, "0");
      showMusic();
    });
    $("music-mute").addEventListener("click", () => {
      audio.muted = !audio.muted;
      remember(MUSIC_MUTED, audio.muted ? "1" : "0");
      showMusic(); // at once, not only when the audio's volume event comes
    });
    const list = $("music-list");
    const opener = $("music-list-open");
    const setList = (open) => {
      list.hidden = !open;
      opener.setAttribute("aria-expanded", String(open));
    };
    opener.addEventListener("click", () => setList(list.hidden));
    document.addEventListener("pointerdown", (event) => {
      if (!list.hidden && !list.contains(event.target) && !opener.contains(event.target)) setList(false);
    });
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && !list.hidden) setList(false);
    });
  }

  async function loadMusic() {
    let tracks;
    try {
      tracks = await invoke("playlist");
    } catch (error) {
      return;
    }
    if (!Array.isArray(tracks) || tracks.length === 0) return;
    music.tracks = tracks;
    music.audio = new Audio();
    music.audio.preload = "auto";
    const volume = storedVolume();
    music.audio.volume = volume / 100;
    $("music-volume").value = String(volume);
    paint($("music-volume"));
    music.audio.muted = remembered(MUSIC_MUTED) === "1";
    wireMusic();
    const entries = tracks.map((track, at) => {
      const item = element("li");
      const button = element("button");
      button.type = "button";
      button.append(element("span", "number", String(at + 1)), element("span", "name", track.title));
      button.addEventListener("click", () => {
        selectTrack(at);
        resumeMusic();
      });
      item.append(button);
      return item;
    });
    $("music-tracks").replaceChildren(...entries);
    $("music-count").textContent = tracks.length === 1 ? "1 titre" : `${tracks.length} titres`;
    const stored = Number.parseInt(remembered(MUSIC_TRACK) ?? "", 10);
    selectTrack(Number.isFinite(stored) ? stored : 0);
    $("music").hidden = false;
    showMusic();
    if (!pausedByPlayer()) playMusic();
  }

  // Starts the panels once the core has read the page's first overview.
  function startPanels() {
    wireBoards();
    wireShop();
    tickLaunch();
    loadNews();
    loadMusic();
    loadWorld();
    loadVoters();
    loadShop();
  }

  // ---- start-up ----

  async function start() {
    await window.i18n.ready;
    fillLanguages();
    wireControls();
    if (!CALM) {
      snowfall();
      followPointer();
      paceDecor();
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
    startPanels();

    try {
      state.profile = await invoke("restore");
      state.accountReadAt = Date.now();
    } catch (error) {
      showMessage($("login-message"), errorText(error));
      state.profile = null;
    }
    showScreen();
  }

  start().catch((error) => console.error(error));
})();
