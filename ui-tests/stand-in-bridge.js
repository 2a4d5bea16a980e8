// A stand-in for the shell's script interface (window.__AVORANE__), run in
// the page before any of the page's scripts: it records every call in
// window.__standIn.calls and answers from window.__STANDIN_SCRIPT__, an object
// from command to { resolve: value }, { reject: error } or { pending: true }
// (never answered); a command not listed resolves null. __standIn.emit sends
// an event to the page's listeners; __standIn.onAnswer, when set, hears of
// every answered call.
(() => {
  "use strict";
  const script = window.__STANDIN_SCRIPT__ ?? {};
  const calls = [];
  const listeners = new Map();
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const standIn = {
    calls,
    onAnswer: null,
    emit: (event, payload) => {
      for (const handler of listeners.get(event) ?? []) handler(copy(payload));
    },
  };
  const answered = (command) => {
    if (typeof standIn.onAnswer === "function") standIn.onAnswer(command);
  };
  const invoke = (command, args) => {
    calls.push({ command, args: copy(args ?? {}) });
    const entry = script[command];
    if (entry !== undefined && entry.pending) return new Promise(() => {});
    const done = entry !== undefined && "reject" in entry
      ? Promise.reject(copy(entry.reject))
      : Promise.resolve(entry === undefined ? null : copy(entry.resolve));
    done.then(() => answered(command), () => answered(command));
    return done;
  };
  const listen = (event, handler) => {
    calls.push({ command: "shell:event_listen", args: { event } });
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return Promise.resolve(() => listeners.get(event).delete(handler));
  };
  Object.defineProperty(window, "__AVORANE__", {
    value: Object.freeze({
      invoke,
      listen,
      window: Object.freeze({
        close: () => invoke("shell:window_close"),
        minimize: () => invoke("shell:window_minimize"),
        startDragging: () => invoke("shell:window_start_dragging"),
      }),
      dragRegionAttribute: "data-avorane-drag-region",
    }),
  });
  window.__standIn = standIn;
})();
