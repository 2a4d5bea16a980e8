// The page side of the application shell, injected at the start of every
// document of the application's own origin. It gives the page one global
// object, window.__AVORANE__:
//
//   invoke(command, args)  -> Promise: the command's reply, or its error value
//   listen(event, handler) -> Promise of the unlisten function, once the
//                             subscription stands; handler(payload) per event
//   window.close(), window.minimize(), window.startDragging() -> Promise
//
// Pressing the mouse on an element that carries the drag-region attribute
// itself (not on a child without it) drags the window.
//
// Calls travel to the shell as JSON text {id, command, args} over the
// "avorane" script message channel and are answered once with
// {id, ok, json}, `json` being the JSON text of the reply or error value.
// The shell delivers events by calling __AVORANE__.__deliver(event, json).
(() => {
  "use strict";

  if (window.__AVORANE__ !== undefined || location.protocol !== "avorane:") return;

  const DRAG_REGION = "data-avorane-drag-region";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.avorane : undefined;
  const listeners = new Map(); // event name -> Map(key -> handler)
  let nextCall = 1;
  let nextListener = 1;

  const errorText = (error) =>
    error !== null && typeof error === "object" && typeof error.message === "string" ? error.message : String(error);

  function invoke(command, args) {
    if (typeof command !== "string") return Promise.reject("commande invalide");
    if (channel === undefined) return Promise.reject("pont de l'application indisponible");
    const id = nextCall++;
    let message;
    try {
      message = JSON.stringify({ id, command, args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    let sent;
    try {
      sent = Promise.resolve(channel.postMessage(message));
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return sent.then(
      (reply) => {
        if (reply === null || typeof reply !== "object" || reply.id !== id || typeof reply.json !== "string") {
          throw "réponse du pont invalide";
        }
        const value = JSON.parse(reply.json);
        if (reply.ok === true) return value;
        throw value;
      },
      (error) => {
        throw errorText(error);
      },
    );
  }

  function forget(event, key) {
    const current = listeners.get(event);
    if (current === undefined || !current.delete(key)) return false;
    if (current.size === 0) listeners.delete(event);
    return true;
  }

  function listen(event, handler) {
    if (typeof event !== "string" || typeof handler !== "function") return Promise.reject("écoute invalide");
    // Registered before the shell confirms, so no event sent meanwhile is lost.
    const key = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(key, handler);
    const unlisten = () => {
      if (forget(event, key)) invoke("shell:event_unlisten", { event }).catch(() => {});
    };
    return invoke("shell:event_listen", { event }).then(
      () => unlisten,
      (error) => {
        forget(event, key);
        throw error;
      },
    );
  }

  function deliver(event, json) {
    const current = listeners.get(event);
    if (current === undefined) return;
    let payload;
    try {
      payload = JSON.parse(json);
    } catch (error) {
      return;
    }
    for (const handler of Array.from(current.values())) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  const currentWindow = Object.freeze({
    close: () => invoke("shell:window_close"),
    minimize: () => invoke("shell:window_minimize"),
    startDragging: () => invoke("shell:window_start_dragging"),
  });

  document.addEventListener("mousedown", (event) => {
    const target = event.target;
    if (event.button !== 0 || target === null || typeof target.hasAttribute !== "function") return;
    if (!target.hasAttribute(DRAG_REGION)) return;
    event.preventDefault();
    // A double click asks for the maximise toggle; the launcher's window
    // grants it to no one, so the shell refuses it and nothing changes.
    const request = event.detail === 2 ? invoke("shell:window_toggle_maximize") : currentWindow.startDragging();
    request.catch(() => {});
  });

  Object.defineProperty(window, "__AVORANE__", {
    value: Object.freeze({
      invoke,
      listen,
      window: currentWindow,
      dragRegionAttribute: DRAG_REGION,
      __deliver: deliver,
    }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
