// The bridge's own half, run in a script world of its own in the top frame of internal pages.
// Only this world sees the native message handler and the token: page scripts, frames and any
// other document can neither post to the native side nor read what it sends. Calls and events
// cross to the page's half (bridge_page.js) as DOM events on the document, which both worlds
// share and no other document can reach.
(() => {
  "use strict";
  const token = "@TOKEN@";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers["@HANDLER@"];
  if (!channel || window.__XT_BRIDGE__) return;
  const doc = document;

  const answer = (id, text) => doc.dispatchEvent(new CustomEvent("@ANSWER@", { detail: id + " " + text }));

  // detail: "<id> <call as JSON text>"; the answer comes back under the same id.
  doc.addEventListener("@CALL@", (e) => {
    const detail = e.detail;
    if (typeof detail !== "string") return;
    const space = detail.indexOf(" ");
    if (space <= 0) return;
    const id = detail.slice(0, space);
    channel.postMessage({ token, body: detail.slice(space + 1) }).then(
      (text) => answer(id, String(text)),
      (err) => answer(id, JSON.stringify({ err: String(err && err.message ? err.message : err) })),
    );
  });

  // Called by the native side in this world only; `message` is the JSON text [event, payload].
  Object.defineProperty(window, "__XT_BRIDGE__", {
    value: Object.freeze({
      deliver(message) {
        doc.dispatchEvent(new CustomEvent("@EVENT@", { detail: String(message) }));
      },
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
