// What the user sees, not only what the DOM holds: visibility of elements, a picture in a video's
// box (read from the display itself, since the web view's own snapshots leave video layers
// black), untranslated English text, and screenshots of the window for a person to look at.
import { execFile } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { ROOT, waitFor } from "./harness.mjs";

export const SCREENSHOT_DIR = process.env.TAMO_SCREENSHOT_DIR || join(ROOT, "tests", "e2e", "screenshots");

// Runs in the page: why the first element matching `sel` is not seen, or null when it is.
// `uncovered`: the element (or a descendant) must also be what is on top at its centre.
const WHY_HIDDEN = `
  const [sel, uncovered] = arguments;
  const el = typeof sel === "string" ? document.querySelector(sel) : sel;
  const name = (e) => e.tagName.toLowerCase() + (e.id ? "#" + e.id : "") +
    (typeof e.className === "string" && e.className ? "." + e.className.trim().split(/\\s+/).join(".") : "");
  if (!el) return "no element matches " + sel;
  if (!el.isConnected) return "the element is not in the document";
  for (let e = el; e && e.nodeType === 1; e = e.parentElement || e.getRootNode().host) {
    if (e.hidden) return (e === el ? "" : "an ancestor ") + name(e) + " has the hidden attribute";
    const cs = getComputedStyle(e);
    if (cs.display === "none") return name(e) + " is display:none";
    if (cs.visibility === "hidden" || cs.visibility === "collapse") return name(e) + " is visibility:" + cs.visibility;
    if (parseFloat(cs.opacity) === 0) return name(e) + " has opacity 0";
    if (cs.contentVisibility === "hidden") return name(e) + " is content-visibility:hidden";
  }
  const r = el.getBoundingClientRect();
  if (r.width < 1 || r.height < 1) return name(el) + " has a " + r.width + "x" + r.height + " box";
  if (r.right <= 0 || r.bottom <= 0 || r.left >= innerWidth || r.top >= innerHeight)
    return name(el) + " lies outside the viewport (" + [r.left, r.top, r.right, r.bottom].map(Math.round) + ")";
  if (uncovered) {
    const x = Math.min(Math.max(r.left + r.width / 2, 0), innerWidth - 1);
    const y = Math.min(Math.max(r.top + r.height / 2, 0), innerHeight - 1);
    const top = document.elementFromPoint(x, y);
    if (top && top !== el && !el.contains(top)) return name(el) + " is covered by " + name(top);
  }
  return null;
`;

// Resolves null when visible, else the reason.
export function whyHidden(driver, selector, { uncovered = false } = {}) {
  return driver.exec(WHY_HIDDEN, [selector, uncovered]);
}

// Waits until the element is seen; the failure says why it is not.
// `scroll`: the element is first scrolled into view, as a user scrolls to a card below the fold.
export async function expectVisible(driver, selector, { uncovered = false, timeoutMs = 20000, scroll = false } = {}) {
  let why = null;
  const into = () => scroll && driver.exec(`document.querySelector(arguments[0])?.scrollIntoView({ block: "center" })`, [selector]);
  await waitFor(async () => (await into(), why = await whyHidden(driver, selector, { uncovered })) === null,
    `${selector} to be visible`, timeoutMs).catch((e) => {
    // A session that ended (its web process died) is named as such, not by the last reason seen.
    if (/invalid session id/.test(e.message)) throw e;
    throw new Error(`${selector} is not visible: ${why ?? e.message}`);
  });
}

// Resolves when the element is not seen (missing, hidden, zero box…).
export async function expectNotVisible(driver, selector, { timeoutMs = 20000 } = {}) {
  await waitFor(async () => (await whyHidden(driver, selector)) !== null, `${selector} to be hidden`, timeoutMs);
}

function run(cmd, args, env, { encoding = "buffer" } = {}) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { env, encoding, maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${cmd}: ${String(stderr || err.message).trim()}`));
      else resolve(stdout);
    });
  });
}

// The element's box on the X display, in device pixels.
async function screenBox(app, selector, inset = 0) {
  const win = await app.driver.rect();
  const r = await app.driver.exec(
    `const el = typeof arguments[0] === "string" ? document.querySelector(arguments[0]) : arguments[0];
     if (!el) return null;
     const b = el.getBoundingClientRect(), k = devicePixelRatio;
     const x = Math.max(b.left, 0), y = Math.max(b.top, 0);
     const w = Math.min(b.right, innerWidth) - x, h = Math.min(b.bottom, innerHeight) - y;
     return { x: x * k, y: y * k, w: w * k, h: h * k };`,
    [selector],
  );
  if (!r) throw new Error(`no element matches ${selector}`);
  const dx = r.w * inset, dy = r.h * inset;
  const even = (v) => Math.max(2, Math.floor(v / 2) * 2);
  return { x: Math.round(win.x + r.x + dx), y: Math.round(win.y + r.y + dy), w: even(r.w - 2 * dx), h: even(r.h - 2 * dy) };
}

// Grey levels of a region of the display, read with ffmpeg's X11 grabber.
async function grabGrey(app, box) {
  const bytes = await run("ffmpeg", ["-loglevel", "error", "-f", "x11grab", "-video_size", `${box.w}x${box.h}`,
    "-i", `${app.display}+${box.x},${box.y}`, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
  { ...process.env, DISPLAY: app.display });
  let sum = 0, sq = 0;
  const levels = new Set();
  for (const v of bytes) {
    sum += v;
    sq += v * v;
    levels.add(v >> 3);
  }
  const mean = sum / bytes.length;
  return { mean, sd: Math.sqrt(Math.max(sq / bytes.length - mean * mean, 0)), levels: levels.size };
}

// Waits until the video element is visible and its box shows a picture: the middle of the box
// (controls sit at its edges) read from the screen is not one flat colour.
export async function expectPicture(app, selector = "video", { timeoutMs = 30000 } = {}) {
  await expectVisible(app.driver, selector, { timeoutMs });
  let last = null;
  await waitFor(async () => {
    last = await grabGrey(app, await screenBox(app, selector, 0.2));
    return last.sd > 12 && last.levels > 4;
  }, `a picture in ${selector}`, timeoutMs).catch((e) => {
    throw new Error(`${selector} shows no picture (${last ? `grey sd ${last.sd.toFixed(1)}, ${last.levels} levels` : e.message})`);
  });
}

// Grey levels of a strip across the whole window, `top` pixels below its top edge: native parts
// of the window (an info bar above the web view) that no page snapshot shows. `win`: the
// window's rectangle, for when the driver cannot be asked (its session ends with the web process).
export async function windowStripGrey(app, { top = 0, height, win }) {
  win ??= await app.driver.rect();
  const even = (v) => Math.max(2, Math.floor(v / 2) * 2);
  return grabGrey(app, { x: Math.max(win.x, 0), y: Math.max(win.y, 0) + top, w: even(win.width), h: even(height) });
}

// On a loaded machine the display lags the page by a second or more: waits (at most `limitMs`)
// until two small grey copies of the region taken a moment apart agree. A playing video never
// settles; the limit bounds that.
async function settledDisplay(app, box, { limitMs = 4000 } = {}) {
  const grab = () => run("ffmpeg", ["-loglevel", "error", "-f", "x11grab", "-video_size", `${box.w}x${box.h}`,
    "-i", `${app.display}+${box.x},${box.y}`, "-frames:v", "1", "-vf", "scale=160:-2", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
  { ...process.env, DISPLAY: app.display });
  const end = Date.now() + limitMs;
  let last = await grab();
  while (Date.now() < end) {
    await new Promise((r) => setTimeout(r, 250));
    const next = await grab();
    let diff = 0;
    for (let i = 0; i < next.length; i++) diff += Math.abs(next[i] - (last[i] ?? 0));
    if (next.length === last.length && diff / next.length < 0.5) return;
    last = next;
  }
}

// Saves the window as the user sees it (video layers included) to SCREENSHOT_DIR/<name>.png.
export async function screenshot(app, name, win) {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  win ??= await app.driver.rect();
  const file = join(SCREENSHOT_DIR, `${name}.png`);
  const w = Math.floor(win.width / 2) * 2, h = Math.floor(win.height / 2) * 2;
  await settledDisplay(app, { x: Math.max(win.x, 0), y: Math.max(win.y, 0), w, h });
  await run("ffmpeg", ["-loglevel", "error", "-y", "-f", "x11grab", "-video_size", `${w}x${h}`,
    "-i", `${app.display}+${Math.max(win.x, 0)},${Math.max(win.y, 0)}`, "-frames:v", "1", file],
  { ...process.env, DISPLAY: app.display });
  return file;
}

const tables = new Map();
function table(code) {
  if (!tables.has(code)) {
    const path = code === "en" ? "web/i18n/en.json" : `web/i18n/packs/${code}.json`;
    tables.set(code, JSON.parse(readFileSync(join(ROOT, path), "utf8")));
  }
  return tables.get(code);
}

// The English texts that the language `code` says differently, as matchers: a text with
// placeholders matches any filling of them. A text the language itself uses somewhere (Spanish
// "Series" is the plural of "Serie") is no sign of English.
function englishOnly(code) {
  const en = table("en"), pack = table(code);
  const plainOf = (text) => text.replace(/<[^>]+>/g, "").trim();
  const exact = new Set(), patterns = [];
  // A plural entry is a set of forms: each English form the pack does not also use counts.
  const forms = (v) => (typeof v === "string" ? [v] : v && typeof v === "object" ? Object.values(v).filter((f) => typeof f === "string") : []);
  const own = new Set(Object.values(pack).flatMap(forms).map(plainOf));
  const pairs = Object.entries(en).flatMap(([key, v]) => {
    if (key === "_meta" || !(key in pack)) return [];
    const same = new Set(forms(pack[key]));
    return forms(v).filter((text) => !same.has(text)).map((text) => [key, text]);
  });
  for (const [, text] of pairs) {
    const plain = plainOf(text);
    if (plain.length < 2 || !/[A-Za-z]{2}/.test(plain) || own.has(plain)) continue;
    if (/\{\w+\}/.test(plain)) {
      const src = plain.split(/\{\w+\}/).map((s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join(".+?");
      if (src.replace(/\.\+\?/g, "").trim().length >= 3) patterns.push([new RegExp(`^${src}$`), text]);
    } else exact.add(plain);
  }
  return { exact, patterns, own };
}

// Parts of a page whose texts are English in every language: the title bar's button labels.
const FIXED_ENGLISH = ["#xt-titlebar"];

// Every visible text (text nodes, and the placeholder, aria-label, title and alt of visible
// elements) of the page that is one of the English table's texts the active language has in
// its own words. `ignore`: texts allowed to stay (names, codes).
export async function untranslatedTexts(driver, code, { ignore = [] } = {}) {
  const seen = await driver.exec(`
    const out = [];
    const fixed = arguments[0].join(",");
    const shown = (el) => {
      if (el.closest(fixed)) return false;
      for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
        if (e.hidden) return false;
        const cs = getComputedStyle(e);
        if (cs.display === "none" || cs.visibility === "hidden" || parseFloat(cs.opacity) === 0) return false;
      }
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n; (n = walker.nextNode());) {
      const t = n.data.trim();
      if (t && n.parentElement && !/^(SCRIPT|STYLE|NOSCRIPT|TEMPLATE)$/.test(n.parentElement.tagName) && shown(n.parentElement))
        out.push(t);
    }
    for (const el of document.body.querySelectorAll("[placeholder],[aria-label],[title],img[alt]")) {
      if (!shown(el)) continue;
      for (const a of ["placeholder", "aria-label", "title", "alt"]) {
        const v = el.getAttribute(a);
        if (v && v.trim()) out.push(v.trim());
      }
    }
    return out;`, [FIXED_ENGLISH]);
  const { exact, patterns, own } = englishOnly(code);
  const allowed = new Set(ignore);
  const found = new Set();
  for (const text of seen) {
    const t = text.replace(/\s+/g, " ");
    if (allowed.has(t)) continue;
    // A pattern ("Series {id}") also fits the language's own texts ("Series favoritas").
    if (exact.has(t) || (!own.has(t) && patterns.some(([re]) => re.test(t)))) found.add(t);
  }
  return [...found];
}

// A language pack loads on demand, so English may show until it is in: the page is judged on
// what it settles to.
export async function expectTranslated(driver, code, options) {
  let found = [];
  await waitFor(async () => (found = await untranslatedTexts(driver, code, options)).length === 0, "the page in its language", 10000).catch(() => {
    throw new Error(`English text on a page in ${code}: ${found.map((t) => JSON.stringify(t)).join(", ")}`);
  });
}
