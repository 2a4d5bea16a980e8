// The tour of the page's screens and dialogs, shared by the Chromium test
// (screens.test.mjs) and the real window's test (the shell probe's "tour"
// scenario, which reads this file as text and runs it in JavaScriptCore):
// one expression, with no module syntax, so that both can evaluate it.
//
//   answers(now)     each command's answer ({ resolve: value }, { reject:
//                    error } or { pending: true }) with the demo's content
//                    and the longest account name; `now` is the page's clock
//                    in milliseconds, so the VIP expiry, the bonus's end and
//                    the month's end lie ahead whatever the clock says
//   views            each screen and dialog: its name, the answers it
//                    changes and the elements clicked, in order, to open it;
//                    with `at`, the page's clock (milliseconds) it is seen
//                    at, which only the Chromium test can set: the real
//                    window, at the real clock, leaves such a view out
//   drawn()          true in the page once a screen and the panels are up
//   mayCut           elements whose text may be cut with an ellipsis or a
//                    line clamp on purpose (names and texts from the server)
//   overflowing(cut) in the page: the texts wider or taller than their box,
//                    or outside the window, except those matching `cut`, and
//                    the floating notice where it runs over a panel
({
  answers: (now) => {
    const DAY = 86_400;
    const seconds = Math.floor(now / 1000);
    // The last second of the month in Paris, when the voters' board is reset.
    const monthEnd = () => {
      const parts = Object.fromEntries(
        new Intl.DateTimeFormat("en-GB", { timeZone: "Europe/Paris", year: "numeric", month: "numeric" })
          .formatToParts(new Date(now))
          .map((part) => [part.type, Number(part.value)]),
      );
      const hour = new Intl.DateTimeFormat("en-GB", { timeZone: "Europe/Paris", hour: "numeric", hourCycle: "h23" });
      // Paris is one or two hours ahead of UTC.
      for (const offset of [1, 2]) {
        const start = Date.UTC(parts.year, parts.month, 1) - offset * 3_600_000;
        if (Number(hour.format(new Date(start))) === 0) return start / 1000 - 1;
      }
      return seconds + 10 * DAY;
    };
    const breedOf = (at) => [1, 5, 8, 12, 16, 21, 19][at % 7];
    return {
      overview: { resolve: {
        update: {
          phase: "checking", done: 0, total: 0, filesDone: 0, filesTotal: 0, speed: 0,
          etaSecs: null, version: null, message: null, launcher: null, beta: false,
        },
        installDir: "/home/joueur/Avorane",
        version: "0.4.0",
      } },
      restore: { resolve: {
        username: "Vingtcaracteresdunom", eclats: 1234567, vip: { level: "vip", until: seconds + 12 * DAY, lifetime: false },
        moderator: null, animator: null, beta: false,
      } },
      news: { resolve: [
        { date: "2026-11-18", titre: "Les Sorts de Tolva arrivent avec la mise à jour 3.8", texte: "Trois nouvelles îles, des quêtes de guilde et un donjon sous la glace. ".repeat(3), etiquette: "Mise à jour" },
        { date: "2026-11-10", titre: "Bêta ouverte", texte: "Essayez les nouveautés sur le serveur de test avant tout le monde." },
        { date: "2026-11-02", titre: "Concours d’hiver", texte: "Partagez vos plus belles captures du sanctuaire enneigé." },
      ] },
      world: { resolve: {
        online: 1842,
        levels: Array.from({ length: 9 }, (_, at) => ({ rank: at + 1, name: at === 0 ? "Aldébaran-le-très-long" : `Héros${at + 1}`, breed: breedOf(at), level: 200 - at * 3 })),
        guilds: Array.from({ length: 5 }, (_, at) => ({ rank: at + 1, name: `Les Veilleurs ${at + 1}`, members: 48 - at, experience: 98_765_432 - at * 1_000_000 })),
      } },
      voters: { resolve: {
        monthEndsAt: monthEnd(),
        thisMonth: Array.from({ length: 12 }, (_, at) => ({ rank: at + 1, name: at === 2 ? null : `Voteur${at + 1}`, breed: at === 2 ? null : breedOf(at), level: at === 2 ? null : 120 + at, votes: 62 - at * 3 })),
        allTime: Array.from({ length: 12 }, (_, at) => ({ rank: at + 1, name: `Fidèle${at + 1}`, breed: breedOf(at + 2), level: 180, votes: 900 - at * 40 })),
      } },
      shop: { resolve: {
        open: true,
        bonus: { name: "Nuit des lanternes", percent: 25, endsAt: seconds + 5 * DAY, pioneers: true, details: "Sur chaque pack, pendant toute la semaine." },
        packs: [
          { id: "s", eclats: 500, priceCents: 499, bonusEclats: 0 },
          { id: "m", eclats: 1200, priceCents: 999, bonusEclats: 125 },
          { id: "l", eclats: 2600, priceCents: 1999, bonusEclats: 650 },
          { id: "xl", eclats: 7000, priceCents: 4999, bonusEclats: 2500 },
        ],
      } },
      playlist: { resolve: Array.from({ length: 6 }, (_, at) => ({ title: ["Le sanctuaire sous la neige", "Port des brumes", "Forêt des lucioles", "Marché d’Avorane", "Sommets gelés", "Veillée"][at], url: `http://127.0.0.1:5590/media/musique/${at}.ogg` })) },
    };
  },

  views: [
    { name: "sign-in", answers: { restore: { resolve: null } }, clicks: [] },
    { name: "home", answers: {}, clicks: [] },
    { name: "settings", answers: {}, clicks: ["#settings-open"] },
    { name: "voters", answers: {}, clicks: ["#board-voters", "#board .board-foot .link"] },
    { name: "shop", answers: {}, clicks: ["#nav-shop"] },
    { name: "playlist", answers: {}, clicks: ["#music-list-open"] },
    // The bonus line's explanation, above the open shop.
    { name: "shop-bubble", answers: {}, clicks: ["#nav-shop", "#shop-bonus .has-bubble"] },
    // The launcher's notices, with a long version.
    ...[true, false].map((required) => ({ name: required ? "launcher-required" : "launcher-available", answers: { overview: { resolve: {
      update: {
        phase: "ready", done: 0, total: 0, filesDone: 0, filesTotal: 0, speed: 0, etaSecs: null,
        version: "3.8.0", message: null, launcher: { latest: "10.12.13", required }, beta: false,
      },
      installDir: "/home/joueur/Avorane",
      version: "0.4.0",
    } } }, clicks: [] })),
    // Every seat of the account, with long character names, ready to play, and the VIP offer.
    { name: "seats", answers: {
      overview: { resolve: {
        update: {
          phase: "ready", done: 0, total: 0, filesDone: 0, filesTotal: 0, speed: 0, etaSecs: null,
          version: "3.8.0", message: null, launcher: null, beta: false,
        },
        installDir: "/home/joueur/Avorane",
        version: "0.4.0",
      } },
      restore: { resolve: {
        username: "Vingtcaracteresdunom", eclats: 1234567, vip: { level: null, until: null, lifetime: false },
        moderator: { character: "Vingtcaracteresdunom" }, animator: { character: "Vingtcaracteresdunom" }, beta: true,
      } },
    }, clicks: [] },
    // The countdown once the game has opened (an hour after).
    { name: "opened", at: Date.parse("2026-11-28T22:00:00+01:00"), answers: {}, clicks: [] },
    // A failed update: the core's message in the danger colour, on two lines at most.
    { name: "update-failed", answers: { overview: { resolve: {
      update: {
        phase: "failed", done: 1_200_000_000, total: 2_000_000_000, filesDone: 0, filesTotal: 0, speed: 0, etaSecs: null,
        version: null, message: "Le site d'Avorane est injoignable. Vérifiez votre connexion et réessayez.", launcher: null, beta: false,
      },
      installDir: "/home/joueur/Avorane",
      version: "0.4.0",
    } } }, clicks: [] },
  ],

  drawn: function () {
    const shown = (id) => !document.getElementById(id).hidden;
    return (shown("login-screen") || shown("home-screen")) && shown("music") && shown("promo");
  },

  mayCut: "#welcome-name, #account-name, .player-title, #update-text, #update-detail, .news-list p, .step-name, .roll .name, .voter-name, .voter small, #music-tracks .name",

  overflowing: function (cut) {
    const found = [];
    for (const element of document.querySelectorAll("body *")) {
      if (element.closest("svg") || element.matches(cut)) continue;
      const hasText = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.nodeValue.trim() !== "");
      if (!hasText || element.getClientRects().length === 0) continue;
      const style = getComputedStyle(element);
      if (style.visibility === "hidden" || element.closest("[hidden], dialog:not([open])")) continue;
      const box = element.getBoundingClientRect();
      const wide = element.scrollWidth > element.clientWidth + 1 && style.display !== "inline";
      const tall = element.scrollHeight > element.clientHeight + 1 && (style.overflowY === "hidden" || style.overflowY === "clip");
      const outside = box.right > innerWidth + 1 || box.bottom > innerHeight + 1 || box.left < -1;
      if (wide || tall || outside) found.push(`${element.tagName.toLowerCase()}#${element.id}.${element.className} «${element.textContent.trim().slice(0, 40)}»`);
    }
    // The notice floats over the stage: it may cover the backdrop, but
    // neither a panel nor a text.
    const notice = document.getElementById("launcher-notice");
    if (!notice.hidden) {
      const box = notice.getBoundingClientRect();
      const meets = (under) => box.left < under.right && under.left < box.right && box.top < under.bottom && under.top < box.bottom;
      const span = (under) => `${Math.round(under.left)}–${Math.round(under.right)} px`;
      for (const panel of document.querySelectorAll(".stage .pg-panel")) {
        if (panel.getClientRects().length === 0 || panel.closest("[hidden]")) continue;
        const under = panel.getBoundingClientRect();
        if (meets(under)) found.push(`#launcher-notice ${span(box)} over .pg-panel#${panel.id} ${span(under)}`);
      }
      const texts = document.createTreeWalker(document.querySelector(".stage"), NodeFilter.SHOW_TEXT);
      const range = document.createRange();
      for (let node = texts.nextNode(); node !== null; node = texts.nextNode()) {
        if (node.nodeValue.trim() === "" || node.parentElement.closest("[hidden]")) continue;
        range.selectNodeContents(node);
        for (const under of range.getClientRects()) {
          if (meets(under)) found.push(`#launcher-notice ${span(box)} over «${node.nodeValue.trim().slice(0, 40)}» ${span(under)}`);
        }
      }
    }
    return found;
  },
})
