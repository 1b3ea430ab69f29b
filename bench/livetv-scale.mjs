#!/usr/bin/env node
// Live TV at scale, in the real program: a fake provider with 100,000 live channels (or the
// count given) and a guide of about 600 MB (or the size given), plain and gzip, and the same runs
// at 3,000 channels for comparison. Run by hand after `make native`:
//   node bench/livetv-scale.mjs [--channels N[,N...]] [--guide-mb M] [--rounds R] [--list-only]
//                               [--prepare] [--no-reference] [--guide plain|gzip]
// (--list-only: the time until the list shows and the peak until then, no guide, no search;
// --marks: the page's "xt:" marks up to the list, and after the guide with its frames over 100 ms;
// --prepare: only write the guides; --no-reference: without the run at 3,000 channels;
// --guide plain|gzip: only that guide.)
// TAMO_BINARY=path runs another build (an older one, for a before/after in one session).
//
// Each run is a fresh program on a fresh home (nothing cached), the list's answer made before
// and the guide held back (503) until the list has shown:
//   list shows      from the start of the Live TV page's navigation to its list showing all N
//                   channels (the page's own clock), and the same on the bench's clock from the
//                   navigation request
//   guide           the guide released and loaded again (as after a change of its offset):
//                   the time to the first now/next line, and the longest gap between animation
//                   frames from the release until then (a frame that long is a page that does
//                   not answer)
//                   with the web process's CPU time until then, and that of the page's own
//                   thread (these hardly move with the machine's load)
//   memory          the web process's peak resident size (VmHWM) over the run, and its size once
//                   it has settled after the guide
//   search          Live TV's search typed key by key (the measuring of livetv-search.mjs):
//                   key to rows, p95 and max
// The guides are written once to $TMPDIR/xt-livetv-scale and kept for later runs.
import { createReadStream, createWriteStream, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pipeline } from "node:stream/promises";
import { createGzip } from "node:zlib";
import { moduleFile, bundlePageModule, launch, makeHome, removeHome, waitFor, ORIGIN } from "../tests/support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../tests/support/fake-provider.mjs";
import { cpuSince, cpuTotals, MB, peakMiB, quantile, resetPeak, rssMiB, searchRounds, SEARCH_QUERY, webProcesses, writeGuide } from "./bench-support.mjs";

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  const v = i > 0 ? String(process.argv[i + 1] ?? "").split(",").map(Number).filter((n) => Number.isFinite(n) && n > 0) : [];
  return v.length ? v : [fallback];
}
const CHANNELS = option("channels", 100_000);
const [GUIDE_MB] = option("guide-mb", 600);
const [ROUNDS] = option("rounds", 3);
const LIST_ONLY = process.argv.includes("--list-only");
const MARKS = process.argv.includes("--marks");
const PREPARE = process.argv.includes("--prepare");
const SIZES = [...new Set([...(process.argv.includes("--no-reference") ? [] : [3_000]), ...CHANNELS])].sort((a, b) => a - b);
const GUIDES = { plain: [false], gzip: [true] }[process.argv[process.argv.indexOf("--guide") + 1]] ?? [false, true];
const GOALS = { list: 2, peak: 1536, frame: 100, search: 50 };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const log = (s) => process.stderr.write(`${new Date().toISOString().slice(11, 19)} ${s}\n`);

const dir = mkdtempSync(join(tmpdir(), "xt-bench-scale-"));
const entry = join(dir, "entry.ts");
writeFileSync(entry, `export { playlistStore } from ${JSON.stringify(moduleFile("playlist-store.ts"))};\n`);
const bundle = await bundlePageModule(entry, "XtScale");

// ---- guides ------------------------------------------------------------------------------------

const guideDir = join(tmpdir(), "xt-livetv-scale");
mkdirSync(guideDir, { recursive: true });

/** The list's guide ids, up to 120 half-hour programmes each, as many before now as after (at
 * most 12 hours back) so that every channel has a programme on now, then channels the list does
 * not have until the guide has about GUIDE_MB: plain and gzip files. A guide written more than
 * an hour ago is written again (its programmes would have ended). */
async function guideFiles(catalogue, channels) {
  const base = join(guideDir, `guide-${channels}-${GUIDE_MB}mb`);
  const plain = `${base}.xml`;
  const gzip = `${base}.xml.gz`;
  if (!existsSync(plain) || Date.now() - statSync(plain).mtimeMs > 3600e3) {
    log(`writing a ${GUIDE_MB} MB guide for ${channels.toLocaleString("en")} channels`);
    const ids = [...new Set(catalogue.live.streams.map((c) => c.epg_channel_id).filter(Boolean))];
    const halfHour = Math.floor(Date.now() / 1800e3) * 1800e3;
    const sampleBytes = await writeGuide(`${plain}.part`, { ids: ids.slice(0, 10), perChannel: 20, startMs: halfHour });
    const perChannel = Math.max(4, Math.min(120, Math.round((GUIDE_MB * MB) / ids.length / (sampleBytes / 200))));
    const startMs = halfHour - Math.min(24, Math.floor(perChannel / 2)) * 1800e3;
    await writeGuide(`${plain}.part`, { ids, fill: true, mb: GUIDE_MB, perChannel, startMs });
    renameSync(`${plain}.part`, plain);
    rmSync(gzip, { force: true });
  }
  if (!existsSync(gzip)) {
    log("compressing the guide");
    await pipeline(createReadStream(plain), createGzip({ level: 6 }), createWriteStream(`${gzip}.part`));
    renameSync(`${gzip}.part`, gzip);
  }
  return { plain, gzip };
}

// ---- one run ---------------------------------------------------------------------------------

const channelCount = (d) => d.exec(`return document.getElementById("list-status")?.dataset.channelCount ?? ""`);
const nowLines = (d) => d.exec(`return document.querySelectorAll("#viewport .livetv-row__now").length`);

// Records the longest gap between animation frames from now on, and each gap over 100 ms (its
// start on the page's clock and its length), in window.__xtFrames.
const WATCH_FRAMES = `
  const w = (window.__xtFrames = { longest: 0, long: [], on: true });
  let last = performance.now();
  const tick = (t) => { const g = t - last; w.longest = Math.max(w.longest, g); if (g > 100) w.long.push([Math.round(last), Math.round(g)]); last = t; if (w.on) requestAnimationFrame(tick); };
  requestAnimationFrame((t) => { last = t; requestAnimationFrame(tick); });`;
const FRAMES_SEEN = `const w = window.__xtFrames; w.on = false; return w.longest;`;
const LONG_FRAMES = `return JSON.stringify(window.__xtFrames.long);`;

// In the page: the time on the page's clock (from its navigation's start) at which the list
// shows all `a[0]` channels; polled every 10 ms, so it is late by at most one busy task.
const LIST_SHOWN = `
  const want = String(a[0]);
  for (;;) {
    if (document.getElementById("list-status")?.dataset.channelCount === want) return performance.now();
    await new Promise((r) => setTimeout(r, 10));
  }`;

// The page's "xt:" marks up to now, as "name at ms" in time order.
const MARKS_SEEN = `return "origin " + performance.timeOrigin.toFixed(0) + ", " + performance.getEntriesByType("mark").filter((m) => m.name.startsWith("xt:")).map((m) => m.name.slice(3) + " " + m.startTime.toFixed(0)).join(", ");`;

/** Waits for the web process's size to settle (no change over 2 MiB for three seconds). */
async function settledMiB(pids) {
  const samples = [];
  const end = Date.now() + 90_000;
  while (Date.now() < end) {
    samples.push(rssMiB(pids()));
    if (samples.length >= 6 && Math.max(...samples.slice(-6)) - Math.min(...samples.slice(-6)) < 2) break;
    await sleep(500);
  }
  return samples.at(-1);
}

async function run(channels, catalogue, guideFile, gzip) {
  const guide = guideFile ? readFileSync(guideFile) : null;
  const fake = await startFakeProvider({ catalogue });
  const home = makeHome();
  const app = await launch({ home });
  const d = app.driver;
  const pids = () => webProcesses(d.proc.pid);
  try {
    await d.request("POST", d.s("/timeouts"), { script: 900000 });
    // The list's answer made once, so that the time measured is the program's, not the fake
    // provider's making it for the request.
    const liveAnswer = { kind: "respond", path: "/player_api.php", action: "get_live_streams", status: 200, headers: { "content-type": "application/json" }, body: Buffer.from(JSON.stringify(catalogue.live.streams).replaceAll("{BASE}", fake.url)) };
    await fake.setFault(liveAnswer);
    await fake.setFault({ kind: "error", status: 503, path: "/xmltv.php" });
    await d.go(`${ORIGIN}/receiver`);
    await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
    const added = await d.execAsync(`return (await XtScale.playlistStore.addEntry(a[0]))._id;`, [
      { type: "xtream", title: "Big TV", serverUrl: fake.url, username: fake.username, password: fake.password },
    ]);
    if (!added.ok) throw new Error(added.err);
    const playlistId = added.ok;

    resetPeak(pids());
    const main0 = cpuTotals(pids(), { mainThread: true });
    const all0 = cpuTotals(pids());
    const t0 = Date.now();
    await d.go(`${ORIGIN}/livetv/`);
    const shown = await d.execAsync(LIST_SHOWN, [channels], 900000);
    if (shown.ok === undefined) throw new Error(shown.err);
    const listBench = (Date.now() - t0) / 1000;
    const listPage = shown.ok / 1000;
    const listMainCpu = cpuSince(main0, pids(), { mainThread: true });
    const listCpu = cpuSince(all0, pids());
    log(`${channels}: list shows after ${listPage.toFixed(2)} s (page clock), ${listBench.toFixed(2)} s (bench clock); web process CPU ${listCpu.toFixed(2)} s, ${listMainCpu.toFixed(2)} s of it on the page's thread`);
    await waitFor(async () => await d.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash", 120000);
    const list = { listPage, listBench, listMainCpu, listCpu };
    if (MARKS) log(`${channels}: marks ${await d.exec(MARKS_SEEN)}`);
    if (!guide) return { ...list, peak: peakMiB(pids()), settled: await settledMiB(pids) };

    await d.exec(WATCH_FRAMES);
    await fake.clearFaults();
    await fake.setFault(liveAnswer);
    const headers = { "content-type": gzip ? "application/octet-stream" : "application/xml", etag: `"scale-${channels}-${gzip}"` };
    await fake.setFault({ kind: "respond", path: "/xmltv.php", status: 200, headers, body: guide });
    const g0 = Date.now();
    await d.exec(`document.dispatchEvent(new CustomEvent("xt:epg-offset-changed", { detail: { playlistId: arguments[0] } }));`, [playlistId]);
    let guideS = null;
    try {
      await waitFor(async () => (await nowLines(d)) > 0, "the guide's now/next lines", 600000);
      guideS = (Date.now() - g0) / 1000;
    } catch (e) {
      log(`${channels}: ${e.message}`);
    }
    const frame = await d.exec(FRAMES_SEEN);
    log(`${channels}: guide ${guideS === null ? "not shown" : `now/next after ${guideS.toFixed(1)} s`}, longest frame ${frame.toFixed(0)} ms`);
    if (MARKS) log(`${channels}: marks ${await d.exec(MARKS_SEEN)}\n  frames over 100 ms while the guide arrived [start, ms]: ${await d.exec(LONG_FRAMES)}`);
    const settled = await settledMiB(pids);
    const peak = peakMiB(pids());
    log(`${channels}: web peak ${peak.toFixed(0)} MiB, settled ${settled.toFixed(0)} MiB`);

    if ((await channelCount(d)) !== String(channels)) throw new Error("the list changed under the guide");
    const search = await searchRounds(d, ROUNDS, (r, res) => log(`${channels}: search round ${r + 1}: ${res.keys.map((k) => k.toFixed(0)).join(" ")} ms`));
    return { ...list, guideS, frame, peak, settled, search };
  } finally {
    await app.close();
    await fake.close();
    await removeHome(home);
  }
}

// ---- all runs ----------------------------------------------------------------------------------

const columns = [];
try {
  for (const channels of SIZES) {
    const catalogue = makeCatalogue({ liveChannels: channels });
    const files = LIST_ONLY ? null : await guideFiles(catalogue, channels);
    if (PREPARE) continue;
    for (const gzip of LIST_ONLY ? [null] : GUIDES) {
      const name = `${channels.toLocaleString("en")} ch${LIST_ONLY ? "" : gzip ? ", gzip" : ", plain"}`;
      try {
        columns.push([name, await run(channels, catalogue, files && (gzip ? files.gzip : files.plain), gzip)]);
      } catch (e) {
        log(`${name}: failed: ${e.stack ?? e}`);
        columns.push([name, null]);
      }
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}

if (PREPARE) process.exit(0);
const s = (x) => (typeof x !== "number" || x === undefined ? "–" : `${x.toFixed(2)} s`);
const ms = (x) => (typeof x !== "number" || !Number.isFinite(x) ? "–" : `${x.toFixed(0)} ms`);
const mib = (x) => (typeof x !== "number" ? "–" : `${x.toFixed(0)} MiB`);
const rows = {
  "list shows (page clock)": [(r) => s(r.listPage), `< ${GOALS.list} s`],
  "list shows (bench clock)": [(r) => s(r.listBench), ""],
  "  page thread CPU until then": [(r) => s(r.listMainCpu), ""],
  "  web process CPU until then": [(r) => s(r.listCpu), ""],
  "guide: first now/next": [(r) => s(r.guideS), ""],
  "longest frame, guide arriving": [(r) => ms(r.frame), `< ${GOALS.frame} ms`],
  "web peak RSS": [(r) => mib(r.peak), `< ${GOALS.peak} MiB`],
  "web settled RSS": [(r) => mib(r.settled), ""],
  "search key → rows p95": [(r) => ms(r.search && quantile(r.search.keys, 0.95)), `< ${GOALS.search} ms`],
  "search key → rows max": [(r) => ms(r.search && Math.max(...r.search.keys)), ""],
  "search longest frame": [(r) => ms(r.search?.longest), ""],
};
const table = {};
for (const [row, [cell, goal]] of Object.entries(rows)) {
  table[row] = {};
  for (const [name, r] of columns) table[row][name] = r ? cell(r) : "failed";
  table[row].goal = goal;
}
console.log(LIST_ONLY ? "Live TV at scale: the list alone" : `Live TV at scale: guide of ${GUIDE_MB} MB, search "${SEARCH_QUERY}" × ${ROUNDS} rounds`);
console.table(table);
