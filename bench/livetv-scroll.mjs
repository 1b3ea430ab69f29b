#!/usr/bin/env node
// Live TV list scrolling in the real program: a fake provider with 20,000 live channels (or the
// count given) and its XMLTV guide, the real "/livetv/" page, and the list scrolled one step per
// animation frame. WebKitGTK has no "longtask" entries, so the page records the gap between
// animation frames (a gap over 50 ms is a long frame) and, apart from it, the time the page's own
// code takes in each frame. Run by hand after `make native`:
//   node bench/livetv-scroll.mjs [channels] [steps]
// TAMO_BINARY=path runs another build (an older one, for a before/after in one session).
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { moduleFile, bundlePageModule, launch, makeHome, removeHome, waitFor, ORIGIN, ROOT } from "../tests/support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../tests/support/fake-provider.mjs";

const TOTAL = Number(process.argv[2]) || 20_000;
const STEPS = Number(process.argv[3]) || 600;

const dir = mkdtempSync(join(tmpdir(), "xt-bench-livetv-"));
const entry = join(dir, "entry.ts");
writeFileSync(entry, `export { playlistStore } from ${JSON.stringify(moduleFile("playlist-store.ts"))};\n`);
const bundle = await bundlePageModule(entry, "XtLive");
const fake = await startFakeProvider({ catalogue: makeCatalogue({ liveChannels: TOTAL }) });
const home = makeHome();
const app = await launch({ home });
const d = app.driver;

// Timing hooks, installed once the page runs. The list draws in animation-frame callbacks and
// the page reacts to the guide in document events: both are wrapped, and their time is summed
// per frame ("script"). With `flush` on, each draw is followed by a forced style and layout whose
// time is summed apart ("layout"): the same work the frame would do anyway, only measured. What
// is left of a gap is painting, compositing and the wait for the next frame.
const HOOKS = `
if (!window.__xtBench) {
  const b = (window.__xtBench = { script: 0, layout: 0, flush: false, longest: 0 });
  const raf = window.requestAnimationFrame.bind(window);
  b.raf = raf;
  const timed = (fn, self, args) => {
    const t0 = performance.now();
    try { return fn.apply(self, args); } finally {
      const t1 = performance.now();
      b.script += t1 - t0;
      b.longest = Math.max(b.longest, t1 - t0);
      if (b.flush) { document.body.getBoundingClientRect(); b.layout += performance.now() - t1; }
    }
  };
  window.requestAnimationFrame = (cb) => raf((t) => timed(cb, window, [t]));
  const dispatch = Document.prototype.dispatchEvent;
  Document.prototype.dispatchEvent = function (e) { return timed(dispatch, this, [e]); };
  // The guide's own steps on the page thread, for the pass in which it arrives: decoding and
  // parsing the worker's answer, and storing the parsed guide.
  b.calls = {};
  b.slow = [];
  b.long = [];
  const count = (name, owner, key) => {
    const fn = owner[key];
    owner[key] = function (...args) {
      const t0 = performance.now();
      try { return fn.apply(this, args); } finally {
        const ms = performance.now() - t0;
        if (ms >= 5) { const c = (b.calls[name] ??= { calls: 0, ms: 0, max: 0 }); c.calls++; c.ms += ms; c.max = Math.max(c.max, ms); }
        if (ms >= 20) b.slow.push({ step: name, at: Math.round(t0), ms: Math.round(ms) });
      }
    };
  };
  count("JSON.parse", JSON, "parse");
  count("TextDecoder.decode", TextDecoder.prototype, "decode");
  count("IDBObjectStore.put", IDBObjectStore.prototype, "put");
  count("Worker.postMessage", Worker.prototype, "postMessage");
  count("Uint8Array.set", Uint8Array.prototype, "set");
}`;

// One pass: STEPS frames, the scroll position set at each. "idle" does not scroll (the frame
// rhythm of the machine itself); "wheel" moves 120 px a frame (a fast wheel or flick); "sweep"
// drags from top to bottom and back over the whole list (a new set of rows every frame); "jump"
// lands anywhere each frame.
const IN_PAGE = `
const [steps, mode, flush, label] = a;
const b = window.__xtBench;
const list = document.getElementById("list");
const max = list.scrollHeight - list.clientHeight;
const gaps = [], script = [], layout = [];
let last = performance.now();
let built = 0;
b.flush = flush;
await new Promise((done) => {
  let i = 0;
  const frame = (t) => {
    gaps.push(t - last);
    if (t - last > 100) b.long.push({ pass: label, from: Math.round(last), ms: Math.round(t - last) });
    script.push(b.script);
    layout.push(b.layout);
    b.script = b.layout = 0;
    last = t;
    if (mode === "jump") list.scrollTop = (i * 7919 % steps) / steps * max;
    else if (mode === "wheel") list.scrollTop = (i * 120) % max;
    else if (mode === "sweep") list.scrollTop = (i < steps / 2 ? i / (steps / 2) : 2 - i / (steps / 2)) * max;
    built = Math.max(built, document.querySelectorAll("#viewport .livetv-row").length);
    if (++i > steps) return done();
    b.raf(frame);
  };
  b.raf((t) => { last = t; b.script = b.layout = 0; b.raf(frame); });
});
b.flush = false;
gaps.shift(); script.shift(); layout.shift();
const stats = (xs) => {
  const s = [...xs].sort((x, y) => x - y);
  const q = (p) => +s[Math.min(s.length - 1, Math.floor(p * s.length))].toFixed(1);
  return [q(0.5), q(0.95), +s[s.length - 1].toFixed(1), xs.filter((g) => g > 50).length];
};
const [p50, p95, gmax, over50] = stats(gaps);
const [s50, s95, smax, sOver50] = stats(script);
const [l50, l95, lmax] = stats(layout);
return { pass: label, frames: gaps.length, "gap p50": p50, "gap p95": p95, "gap max": gmax, "gaps>50": over50,
         "script p50": s50, "script p95": s95, "script max": smax, "script>50": sOver50,
         ...(flush ? { "layout p50": l50, "layout p95": l95, "layout max": lmax } : {}), rows: built,
         nowLines: document.querySelectorAll("#viewport .livetv-row__now").length };`;

const COLUMNS = ["pass", "gap p50", "gap p95", "gap max", "gaps>50", "script p50", "script p95", "script max", "script>50",
  "layout p50", "layout p95", "layout max", "rows", "nowLines"];
const pass = async (mode, label = mode, flush = false) =>
  (await d.execAsync(IN_PAGE, [STEPS, mode, flush, label], 600000)).ok;
const nowLines = () => d.exec(`return document.querySelectorAll("#viewport .livetv-row__now").length`);

try {
  await d.request("POST", d.s("/timeouts"), { script: 600000 });
  // The guide is held back first, for the passes without now/next lines.
  await fake.setFault({ kind: "error", status: 503, path: "/xmltv.php" });
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const added = await d.execAsync(`return (await XtLive.playlistStore.addEntry(a[0]))._id;`, [
    { type: "xtream", title: "Big TV", serverUrl: fake.url, username: fake.username, password: fake.password },
  ]);
  if (!added.ok) throw new Error(added.err);
  const playlistId = added.ok;
  await d.go(`${ORIGIN}/livetv/`);
  await waitFor(async () => (await d.exec(`return document.getElementById("list-status").dataset.channelCount ?? ""`)) === String(TOTAL), "the list", 120000);
  await waitFor(async () => await d.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash");
  await d.exec(HOOKS);
  const rows = [];
  rows.push(await pass("idle", "idle, no guide"));
  rows.push(await pass("sweep", "sweep, no guide"));
  rows.push(await pass("jump", "jump, no guide"));

  // The guide arrives while the list scrolls: a forced reload, wheel passes until it is in.
  await fake.clearFaults();
  const t0 = Date.now();
  await d.exec(`document.dispatchEvent(new CustomEvent("xt:epg-offset-changed", { detail: { playlistId: arguments[0] } }));`, [playlistId]);
  for (let k = 0; k < 20 && !(await nowLines()); k++) rows.push(await pass("wheel", `wheel, guide arriving (${k + 1})`));
  await waitFor(async () => (await nowLines()) > 0, "the guide's now/next lines", 300000);
  const arrivedS = ((Date.now() - t0) / 1000).toFixed(1);
  const calls = await d.exec(`const c = window.__xtBench.calls; window.__xtBench.calls = {}; return c;`);
  const slow = await d.exec(`const b = window.__xtBench; const r = { slow: b.slow, long: b.long.filter((g) => g.pass.includes("arriving")) }; b.slow = []; return r;`);

  rows.push(await pass("idle"));
  rows.push(await pass("wheel"));
  rows.push(await pass("sweep"));
  rows.push(await pass("jump"));
  rows.push(await pass("sweep", "sweep, layout flushed", true));
  await d.exec(`const s = document.createElement("style"); s.id = "xt-bench-notext"; s.textContent = ".livetv-row__now{display:none}"; document.head.append(s);`);
  rows.push(await pass("sweep", "sweep, now/next hidden"));
  await d.exec(`document.getElementById("xt-bench-notext").remove();`);
  console.log(`Live TV list, ${TOTAL.toLocaleString("en")} channels, ${STEPS} frames per pass (ms); guide in after ${arrivedS} s`);
  console.table(rows, COLUMNS);
  console.log("Page-thread calls of 5 ms or more while the guide arrived (ms):");
  console.table(Object.fromEntries(Object.entries(calls).map(([k, v]) => [k, { calls: v.calls, total: +v.ms.toFixed(0), max: +v.max.toFixed(0) }])));
  console.log("Frames over 100 ms while the guide arrived, and the steps of 20 ms or more (page clock, ms):");
  console.table([...slow.long.map((g) => ({ what: "frame gap", at: g.from, ms: g.ms })), ...slow.slow.map((c) => ({ what: c.step, at: c.at, ms: c.ms }))].sort((x, y) => x.at - y.at));
} finally {
  await app.close();
  await fake.close();
  await removeHome(home);
  rmSync(dir, { recursive: true, force: true });
}
