// Page side of the native bridge, injected into the top frame of internal pages only.
// The token lives in this closure: frames and scripts that do not hold it are refused.
(() => {
  "use strict";
  const token = "@TOKEN@";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers["@HANDLER@"];
  if (!channel || window.__XT_NATIVE__) return;

  const listeners = new Map();

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ token, cmd: String(cmd), args: args == null ? {} : args });
    } catch (e) {
      return Promise.reject(`invalid args for command ${cmd}: ${e && e.message ? e.message : e}`);
    }
    return channel.postMessage(message).then((text) => {
      const answer = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
      return answer.ok === undefined ? null : answer.ok;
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

  function deliver(check, event, payload) {
    if (check !== token) return;
    const set = listeners.get(event);
    if (!set) return;
    for (const { callback } of Array.from(set)) {
      try {
        callback(payload);
      } catch (e) {
        console.error(`[xt:bridge] listener for ${event} failed`, e);
      }
    }
  }

  Object.defineProperty(window, "__XT_NATIVE__", {
    value: Object.freeze({ invoke, listen, __deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
