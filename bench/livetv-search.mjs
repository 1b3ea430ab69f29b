#!/usr/bin/env node
// Live TV search while typing, in the real program: a fake provider with 3,000 and with 100,000
// live channels (or the counts given), the real "/livetv/" page, and a six-letter query typed one
// key at a time. Per key: the time from the key to the rows updated (the list's status line and
// rows rewritten for that key's answer). While typing: the longest gap between animation frames
// (WebKitGTK has no "longtask" entries; a frame that long is a page that does not respond), and
// for comparison the longest over as long a span with no key.
// Run by hand after `make native`:
//   node bench/livetv-search.mjs [channels...]
// TAMO_BINARY=path runs another build (an older one, for a before/after in one session).
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { moduleFile, bundlePageModule, launch, makeHome, removeHome, waitFor, ORIGIN } from "../tests/support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../tests/support/fake-provider.mjs";

const SIZES = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (!SIZES.length) SIZES.push(3_000, 100_000);
const QUERY = "france";
const ROUNDS = 5;

const dir = mkdtempSync(join(tmpdir(), "xt-bench-search-"));
const entry = join(dir, "entry.ts");
writeFileSync(entry, `export { playlistStore } from ${JSON.stringify(moduleFile("playlist-store.ts"))};\n`);
const bundle = await bundlePageModule(entry, "XtSearch");

// One round: the search cleared, then the query typed key by key. Each key sets the field's
// value and sends the "input" event the field sends for a typed key; the key is done when the
// status line is written again (the list writes it with the rows, in the same task) and the
// shown list is that key's answer. A pause after each key stands for the typist.
const IN_PAGE = `
const [query, pauseMs] = a;
const search = document.getElementById("search");
const status = document.getElementById("list-status");
const hook = window.__xtLiveTv;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const norm = (s) => s.normalize("NFKD").replace(/[\\u0300-\\u036f]/g, "").toLowerCase();
search.value = "";
search.dispatchEvent(new Event("input", { bubbles: true }));
const whole = Number(status.dataset.channelCount);
await new Promise((done) => { const t = () => (hook.getShown().length === whole ? done() : setTimeout(t, 20)); t(); });
await sleep(300);
const gaps = [];
let last = performance.now();
let typing = true;
const frame = (t) => { gaps.push(t - last); last = t; if (typing) requestAnimationFrame(frame); };
requestAnimationFrame((t) => { last = t; requestAnimationFrame(frame); });
await sleep(100);
// The same span with no key: the frame rhythm of the page and the machine on their own.
const idleFrom = gaps.length;
await sleep(query.length * (pauseMs + 30));
const idleGaps = gaps.splice(idleFrom);
const keys = [];
for (let k = 1; k <= query.length; k++) {
  const text = query.slice(0, k);
  const matches = (c) => norm(c.name + " " + c.category).includes(text);
  const took = await new Promise((done) => {
    let t0 = 0;
    const seen = new MutationObserver(() => {
      const s = hook.getShown();
      if (search.value === text && s.length > 0 && s.length < whole && s.slice(0, 50).every(matches)) {
        seen.disconnect();
        done(performance.now() - t0);
      }
    });
    seen.observe(status, { childList: true, characterData: true, subtree: true });
    t0 = performance.now();
    search.value = text;
    search.dispatchEvent(new InputEvent("input", { bubbles: true, data: query[k - 1], inputType: "insertText" }));
  });
  keys.push(took);
  await sleep(pauseMs);
}
typing = false;
return { keys, longestFrame: Math.max(...gaps), idleFrame: Math.max(...idleGaps), shown: hook.getShown().length };`;

const q = (xs, p) => {
  const s = [...xs].sort((x, y) => x - y);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
};

async function measure(total) {
  const fake = await startFakeProvider({ catalogue: makeCatalogue({ liveChannels: total }) });
  const home = makeHome();
  const app = await launch({ home });
  const d = app.driver;
  try {
    await d.request("POST", d.s("/timeouts"), { script: 600000 });
    await fake.setFault({ kind: "error", status: 503, path: "/xmltv.php" });
    await d.go(`${ORIGIN}/receiver`);
    await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
    const added = await d.execAsync(`return (await XtSearch.playlistStore.addEntry(a[0]))._id;`, [
      { type: "xtream", title: "Big TV", serverUrl: fake.url, username: fake.username, password: fake.password },
    ]);
    if (!added.ok) throw new Error(added.err);
    await d.go(`${ORIGIN}/livetv/`);
    await waitFor(async () => (await d.exec(`return document.getElementById("list-status").dataset.channelCount ?? ""`)) === String(total), "the list", 300000);
    await waitFor(async () => await d.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash", 60000);
    const keys = [];
    let longest = 0;
    let idle = 0;
    let shown = 0;
    for (let r = 0; r < ROUNDS; r++) {
      const res = await d.execAsync(IN_PAGE, [QUERY, 120], 600000);
      if (!res.ok) throw new Error(res.err);
      keys.push(...res.ok.keys);
      longest = Math.max(longest, res.ok.longestFrame);
      idle = Math.max(idle, res.ok.idleFrame);
      shown = res.ok.shown;
      process.stderr.write(`${total}: round ${r + 1}: ${res.ok.keys.map((k) => k.toFixed(0)).join(" ")} ms, longest frame ${res.ok.longestFrame.toFixed(0)} ms (idle ${res.ok.idleFrame.toFixed(0)} ms)\n`);
    }
    return { keys, longest, idle, shown };
  } finally {
    await app.close();
    await fake.close();
    await removeHome(home);
  }
}

const results = [];
try {
  for (const n of SIZES) results.push([n, await measure(n)]);
} finally {
  rmSync(dir, { recursive: true, force: true });
}

const fmt = (x) => `${x.toFixed(1)} ms`;
const rows = {};
const col = (n) => `${n.toLocaleString("en")} channels`;
for (const [n, r] of results) {
  rows[col(n)] = {
    "key → rows p50": fmt(q(r.keys, 0.5)),
    "key → rows p95": fmt(q(r.keys, 0.95)),
    "key → rows max": fmt(Math.max(...r.keys)),
    "longest frame, typing": fmt(r.longest),
    "longest frame, idle": fmt(r.idle),
    keys: r.keys.length,
    [`"${QUERY}" shows`]: r.shown,
  };
}
console.log(`Live TV search, "${QUERY}" typed one key at a time, ${ROUNDS} rounds`);
// Sizes side by side: one column per size.
const table = {};
for (const [size, r] of Object.entries(rows)) for (const [k, v] of Object.entries(r)) (table[k] ??= {})[size] = v;
console.table(table);
