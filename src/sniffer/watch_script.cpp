// The script the sniffer window runs at the start of every page it loads. It watches what the
// page requests and reports manifest addresses, encrypted-media requests and the page's icon
// through the report channel. Nothing it does may disturb the page: every step is guarded and
// the page's own fetch, XMLHttpRequest and key-system request keep working as they did.
#include "sniffer/sniffer.hpp"

namespace sniffer {

namespace {
// The script first looks for the report channel and leaves the page untouched when there is none.
// Every address from fetch, XMLHttpRequest.open and the resource timing list goes through seen,
// which makes it absolute before testing it, so "live.m3u8?t=1" on a page under /tv/ is reported
// with its full path. The wrappers report first and then call the page's own function with the
// same this and arguments. Resources loaded before the script ran are caught by getEntriesByType
// and the buffered observer, and the set of reported addresses drops the overlap.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  try {
    if (window.__xtSnifferInstalled) return;
    window.__xtSnifferInstalled = true;
    const generation = %%GENERATION%%;
    const handlers = window.webkit && window.webkit.messageHandlers;
    const channel = handlers && handlers.xtSniffReport;
    if (!channel) return;
    const post = channel.postMessage.bind(channel);
    const invoke = (cmd, args) => {
      try {
        const p = post(JSON.stringify({ cmd, args }));
        if (p && typeof p.catch === "function") p.catch(() => {});
      } catch (e) {}
    };

    // Reported once per document, as an absolute address: a relative one would be of no use
    // outside this page.
    const reported = new Set();
    const manifest = (u) => /\.(m3u8|mpd)([?#]|$)/i.test(u) || /mpegurl|dash/i.test(u);
    const seen = (raw) => {
      try {
        if (raw === undefined || raw === null) return;
        const url = new URL(String(raw), document.baseURI).href;
        if (!manifest(url) || reported.has(url)) return;
        reported.add(url);
        const candidate = { url, userAgent: navigator.userAgent, referer: location.href };
        invoke("sniff_report", { generation, candidatesJson: JSON.stringify([candidate]) });
      } catch (e) {}
    };

    const pageFetch = window.fetch;
    if (typeof pageFetch === "function") {
      window.fetch = function (input, init) {
        try {
          seen(input && typeof input === "object" && "url" in input ? input.url : input);
        } catch (e) {}
        return pageFetch.apply(this, arguments);
      };
    }
    const xhr = window.XMLHttpRequest && window.XMLHttpRequest.prototype;
    const pageOpen = xhr && xhr.open;
    if (typeof pageOpen === "function") {
      xhr.open = function (method, url) {
        seen(url);
        return pageOpen.apply(this, arguments);
      };
    }
    try {
      for (const e of performance.getEntriesByType("resource")) seen(e.name);
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) seen(e.name);
      }).observe({ type: "resource", buffered: true });
    } catch (e) {}

    // Encrypted media: reported, then the page's request goes on. Where the engine offers no
    // key systems the page gets the refusal it would get from one that lacks the asked system.
    const nav = window.navigator;
    const pageKeys = nav.requestMediaKeySystemAccess;
    const keys = function () {
      invoke("sniff_report_drm", { generation });
      if (typeof pageKeys === "function") return pageKeys.apply(this, arguments);
      return Promise.reject(new DOMException("Unsupported keySystem or supportedConfigurations.", "NotSupportedError"));
    };
    try {
      Object.defineProperty(nav, "requestMediaKeySystemAccess", { value: keys, configurable: true, writable: true });
    } catch (e) {}

    let iconSent = false;
    const sendIcon = () => {
      if (iconSent) return;
      try {
        if (!document.documentElement || location.origin === "null") return;
        let href = null;
        for (const link of document.querySelectorAll("link[rel]")) {
          const rel = (link.getAttribute("rel") || "").trim().toLowerCase();
          if (rel.split(/\s+/).includes("icon") || rel === "shortcut icon" || rel === "apple-touch-icon") {
            href = link.href;
            break;
          }
        }
        iconSent = true;
        invoke("sniff_report", { generation, candidatesJson: "[]", favicon: href || location.origin + "/favicon.ico" });
      } catch (e) {}
    };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", sendIcon, { once: true });
    else sendIcon();

    // Players that wait for a click or a visible page get a nudge now and then.
    const playSelector = 'button[class*="play" i], [class*="play-button" i], [aria-label*="play" i], ' +
      ".vjs-big-play-button, .jw-icon-playback";
    let nudges = 0;
    const nudge = setInterval(() => {
      try {
        for (const el of document.querySelectorAll(playSelector)) {
          try {
            el.click();
          } catch (e) {}
        }
        for (const v of document.querySelectorAll("video")) {
          try {
            const p = v.play();
            if (p && typeof p.catch === "function") p.catch(() => {});
          } catch (e) {}
        }
        sendIcon();
      } catch (e) {}
      if (++nudges >= 5) clearInterval(nudge);
    }, 1000);
  } catch (e) {}
})();
)JS";
}  // namespace

// The view points at a constant, so it stays valid for the whole run. Its text is not runnable as
// it stands: the generation mark is a syntax error in JavaScript until watch_script puts a number
// there. Some names in it are tied to C++ code that the compiler cannot check against it: the
// handler xtSniffReport equals kReportChannel, and the two command names and their argument keys
// are those that register_commands reads. An icon report sends "[]" as its candidates because that
// argument is required, and the icon goes out at most once per document.
std::string_view watch_script_template() { return kScript; }

}  // namespace sniffer
