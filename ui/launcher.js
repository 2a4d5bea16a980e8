// The page script: reaches the core through the shell's script interface
// (window.__AVORANE__), runs the start-up sequence and shows the sign-in or
// the home screen. Everything that comes from the core is set as text.
(() => {
  "use strict";

  const shell = window.__AVORANE__;
  const { tr } = window.i18n;

  const REMEMBERED_USERNAME = "lanceur.username";
  const LONG_NAME = 11;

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

  const invoke = (command, args) => shell.invoke(command, args ?? {});

  // ---- screens ----

  function showScreen() {
    const profile = state.profile;
    const signedIn = profile !== null;
    $("login-screen").hidden = signedIn;
    $("home-screen").hidden = !signedIn;
    $("account-bar").hidden = !signedIn;
    $("nav-account").hidden = !signedIn;
    $("logout").hidden = !signedIn;
    if (signedIn) {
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
    $("login-submit-label").textContent = "Connexion…";
    try {
      state.profile = await invoke("connect", { username, password, remember: $("remember").checked });
      state.accountReadAt = Date.now();
      remember(REMEMBERED_USERNAME, state.profile.username);
      showMessage($("home-message"), null);
      showScreen();
    } catch (error) {
      showMessage($("login-message"), errorText(error));
      $("password").focus();
    } finally {
      $("password").value = "";
      $("login-submit-label").textContent = tr("Se connecter");
      setBusy(form, false);
    }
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

  function wireControls() {
    $("login").addEventListener("submit", signIn);
    watchCapsLock();
    $("settings-open").addEventListener("click", () => {
      showMessage($("settings-message"), null);
      $("settings").showModal();
    });
    $("window-minimize").addEventListener("click", () => shell.window.minimize().catch(() => {}));
    $("window-close").addEventListener("click", () => shell.window.close().catch(() => {}));
    $("logout").addEventListener("click", () => {
      invoke("disconnect").catch(() => {});
      state.profile = null;
      $("settings").close();
      showScreen();
    });
    document.addEventListener("click", (event) => {
      const button = event.target instanceof Element ? event.target.closest("[data-link]") : null;
      if (button === null) return;
      invoke("open_link", { link: button.dataset.link }).catch((error) => {
        showMessage(state.profile !== null ? $("home-message") : $("login-message"), errorText(error));
      });
    });
  }

  // ---- start-up ----

  function showRecord(record) {
    state.update = record;
  }

  async function start() {
    await window.i18n.ready;
    fillLanguages();
    wireControls();
    const name = remembered(REMEMBERED_USERNAME);
    $("username").value = name ?? "";
    $("remember").checked = name !== null && name !== "";

    await shell.listen("maj", showRecord);
    const overview = await invoke("overview");
    $("install-dir").textContent = overview.installDir;
    $("launcher-version").textContent = overview.version;
    showRecord(overview.update);

    invoke("update", { full: false }).catch(() => {});
    for (const feed of ["news", "playlist", "world", "voters", "shop"]) invoke(feed).catch(() => {});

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
