// The page's half of the native bridge, injected into the top frame of internal pages before
// their own scripts: `invoke` and `listen` for the page. It holds no token and no channel; its
// calls go to the bridge's own script world (bridge.js) as DOM events, and answers and native
// events come back the same way.
(() => {
  "use strict";
  if (window.__XT_NATIVE__) return;
  const doc = document;
  const pending = new Map();
  const listeners = new Map();
  let next = 0;

  doc.addEventListener("@ANSWER@", (e) => {
    const detail = typeof e.detail === "string" ? e.detail : "";
    const space = detail.indexOf(" ");
    const waiting = pending.get(detail.slice(0, space));
    if (space <= 0 || !waiting) return;
    pending.delete(detail.slice(0, space));
    let answer;
    try {
      answer = JSON.parse(detail.slice(space + 1));
    } catch (err) {
      waiting.reject(`invalid answer from the native side: ${err && err.message ? err.message : err}`);
      return;
    }
    if (answer && Object.prototype.hasOwnProperty.call(answer, "err")) waiting.reject(answer.err);
    else waiting.resolve(answer && answer.ok !== undefined ? answer.ok : null);
  });

  doc.addEventListener("@EVENT@", (e) => {
    let event, payload;
    try {
      [event, payload] = JSON.parse(e.detail);
    } catch (err) {
      return;
    }
    const set = listeners.get(event);
    if (!set) return;
    for (const { callback } of Array.from(set)) {
      try {
        callback(payload);
      } catch (err) {
        console.error(`[xt:bridge] listener for ${event} failed`, err);
      }
    }
  });

  function invoke(cmd, args) {
    let body;
    try {
      body = JSON.stringify({ cmd: String(cmd), args: args == null ? {} : args });
    } catch (e) {
      return Promise.reject(`invalid args for command ${cmd}: ${e && e.message ? e.message : e}`);
    }
    return new Promise((resolve, reject) => {
      const id = String(++next);
      pending.set(id, { resolve, reject });
      doc.dispatchEvent(new CustomEvent("@CALL@", { detail: id + " " + body }));
    });
  }

  function listen(event, callback) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = { callback };
    set.add(entry);
    return Promise.resolve(() => {
      set.delete(entry);
    });
  }

  Object.defineProperty(window, "__XT_NATIVE__", {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
