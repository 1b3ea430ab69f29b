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
import { cpuSince, cpuTotals, quantile as q, searchRounds, SEARCH_QUERY as QUERY, webProcesses } from "./bench-support.mjs";

const SIZES = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (!SIZES.length) SIZES.push(3_000, 100_000);
const ROUNDS = 5;

const dir = mkdtempSync(join(tmpdir(), "xt-bench-search-"));
const entry = join(dir, "entry.ts");
writeFileSync(entry, `export { playlistStore } from ${JSON.stringify(moduleFile("playlist-store.ts"))};\n`);
const bundle = await bundlePageModule(entry, "XtSearch");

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
    // CPU time hardly moves with the machine's load, unlike the clock: the page's thread alone,
    // and the whole web process (its filter worker among its threads), over all the rounds.
    const pids = webProcesses(d.proc.pid);
    const page = cpuTotals(pids, { mainThread: true });
    const all = cpuTotals(pids);
    const { keys, longest, idle, shown } = await searchRounds(d, ROUNDS, (r, res) =>
      process.stderr.write(`${total}: round ${r + 1}: ${res.keys.map((k) => k.toFixed(0)).join(" ")} ms, longest frame ${res.longestFrame.toFixed(0)} ms (idle ${res.idleFrame.toFixed(0)} ms)\n`),
    );
    return { keys, longest, idle, shown, pageCpu: cpuSince(page, pids, { mainThread: true }), webCpu: cpuSince(all, pids) };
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
    "page thread CPU per round": fmt((r.pageCpu * 1000) / ROUNDS),
    "web process CPU per round": fmt((r.webCpu * 1000) / ROUNDS),
    keys: r.keys.length,
    [`"${QUERY}" shows`]: r.shown,
  };
}
console.log(`Live TV search, "${QUERY}" typed one key at a time, ${ROUNDS} rounds`);
// Sizes side by side: one column per size.
const table = {};
for (const [size, r] of Object.entries(rows)) for (const [k, v] of Object.entries(r)) (table[k] ??= {})[size] = v;
console.table(table);
