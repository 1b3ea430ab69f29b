#!/usr/bin/env node
// What the web process holds on the Live TV page, and the guide's share of it. The real program
// under Xvfb, a fake provider with 3,000 live channels (or the count given) and a generated guide
// of about 26 MB (or the size given) for those channels. Run by hand after `make native`:
//   node bench/livetv-memory.mjs [channels] [guideMB] [gzip]
// "gzip" serves the guide gzip-compressed (as application/gzip).
// TAMO_BINARY=path runs another build (an older one, for a before/after in one session).
//
// Each figure is the resident size once it has settled (no change over 2 MiB for three seconds),
// split into anonymous memory (the heaps: JavaScript, DOM, layers) and file-backed (code, fonts).
// WebKitGTK tells a page nothing of its JavaScript heap (no performance.memory, no gc(), and
// JSC_useDollarVM=1 in the environment does not reach the web process), so who holds what is
// found by ending holders and watching the size fall. Stages of one program:
//   reference         a blank page of the internal origin (the program's own floor)
//   Live TV, idle     the Live TV page with no playlist
//   catalogue         with a playlist of N channels, the guide held back
//   guide             after the guide has loaded (now/next lines shown)
// then, to see who holds what:
//   worker ended      the guide worker ended (its heap goes with it)
//   page left         back to the blank page (the page's heap goes)
// and a second program on the same home, loading the guide again (catalogue first, then the
// guide, as in the first). While a guide arrives
// the bench also samples the web process's size every quarter second (its peak) and times the
// page's frames (the longest gap between two requestAnimationFrame callbacks).
import { gzipSync } from "node:zlib";
import { readFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { moduleFile, bundlePageModule, launch, makeHome, removeHome, waitFor, ORIGIN } from "../tests/support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../tests/support/fake-provider.mjs";
import { MB, rssByKind, rssMiB, webProcesses, writeGuide } from "./bench-support.mjs";

const CHANNELS = Number(process.argv[2]) || 3_000;
const GUIDE_MB = Number(process.argv[3]) || 26;
const GZIP = process.argv[4] === "gzip";
const BLANK = `${ORIGIN}/manifest.webmanifest`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const dir = mkdtempSync(join(tmpdir(), "xt-bench-memory-"));
const entry = join(dir, "entry.ts");
writeFileSync(entry, `export { playlistStore } from ${JSON.stringify(moduleFile("playlist-store.ts"))};\n`);
const bundle = await bundlePageModule(entry, "XtMem");

// The guide: the catalogue's guide ids, programmes every half hour from 12 hours back, as many
// per channel as make the size asked for (all inside the guide's default window).
const catalogue = makeCatalogue({ liveChannels: CHANNELS });
const ids = [...new Set(catalogue.live.streams.map((c) => c.epg_channel_id).filter(Boolean))];
const guidePath = join(dir, "guide.xml");
const startMs = Math.floor(Date.now() / 1800e3) * 1800e3 - 24 * 1800e3;
const sample = await writeGuide(guidePath, { ids: ids.slice(0, 10), perChannel: 20, startMs });
const perChannel = Math.max(4, Math.round((GUIDE_MB * MB) / ids.length / (sample / 200)));
const guideBytes = await writeGuide(guidePath, { ids, perChannel: Math.min(perChannel, 120), startMs });
const guidePlain = readFileSync(guidePath);
const guide = GZIP ? gzipSync(guidePlain, { level: 6 }) : guidePlain;
const guideType = GZIP ? "application/gzip" : "application/xml";
const guideMiB = guidePlain.byteLength / 1048576;
const etag = '"bench-guide"';

const rows = [];
let reference = null;

/** Waits for the web process's size to settle and records it under `stage`. */
async function measure(app, stage, note = "") {
  const d = app.driver;
  const pids = () => webProcesses(d.proc.pid);
  const samples = [];
  const end = Date.now() + 60_000;
  while (Date.now() < end) {
    samples.push(rssMiB(pids()));
    if (samples.length >= 6 && Math.max(...samples.slice(-6)) - Math.min(...samples.slice(-6)) < 2) break;
    await sleep(500);
  }
  const web = pids();
  const main = web.reduce((a, p) => (rssMiB([p]) > rssMiB([a]) ? p : a), web[0]);
  const kinds = rssByKind(main);
  const net = webProcesses(d.proc.pid, "WebKitNetworkP");
  const rss = rssMiB(web);
  reference ??= rss;
  rows.push({
    stage,
    "web MiB": +rss.toFixed(0),
    "× reference": +(rss / reference).toFixed(2),
    "anon MiB": +kinds.anon.toFixed(0),
    "file MiB": +kinds.file.toFixed(0),
    "network MiB": net.length ? +rssMiB(net).toFixed(0) : "",
    "web processes": web.length,
    note,
  });
  process.stderr.write(`${JSON.stringify(rows.at(-1))}\n`);
  return rss;
}

const nowLines = (d) => d.exec(`return document.querySelectorAll("#viewport .livetv-row__now").length`);

async function openLiveTv(d) {
  await d.go(`${ORIGIN}/livetv/`);
  await waitFor(async () => await d.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash", 60000);
}

async function openCatalogue(d) {
  await openLiveTv(d);
  await waitFor(async () => (await d.exec(`return document.getElementById("list-status").dataset.channelCount ?? ""`)) === String(CHANNELS), "the list", 120000);
}

// Frames of the page: the longest gap between two requestAnimationFrame callbacks since start.
const FRAMES_START = `
  window.__xtFrames = { last: performance.now(), longest: 0, over100: 0, on: true };
  const tick = (t) => {
    const f = window.__xtFrames;
    if (!f.on) return;
    const gap = t - f.last;
    if (gap > f.longest) f.longest = gap;
    if (gap > 100) f.over100 += 1;
    f.last = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;
const FRAMES_STOP = `const f = window.__xtFrames; f.on = false; return { longest: Math.round(f.longest), over100: f.over100 };`;

/** Peak web-process size while `work` runs, sampled every quarter second. */
async function peakDuring(app, work) {
  let peak = 0;
  let on = true;
  const sampler = (async () => {
    while (on) {
      peak = Math.max(peak, rssMiB(webProcesses(app.driver.proc.pid)));
      await sleep(250);
    }
  })();
  try {
    await work();
  } finally {
    on = false;
    await sampler;
  }
  return peak;
}

const arrivals = [];

/** The page loads its guide again (as after a change of the guide's offset) and shows it. */
async function reloadGuide(app, playlistId, label) {
  const d = app.driver;
  await d.exec(FRAMES_START);
  const startedAt = Date.now();
  const peak = await peakDuring(app, async () => {
    await d.exec(`document.dispatchEvent(new CustomEvent("xt:epg-offset-changed", { detail: { playlistId: arguments[0] } }));`, [playlistId]);
    await waitFor(async () => (await nowLines(d)) > 0, "the guide's now/next lines", 600000);
  });
  const shownAfter = Date.now() - startedAt;
  const frames = await d.exec(FRAMES_STOP);
  arrivals.push({ load: label, "shown after s": +(shownAfter / 1000).toFixed(1), "peak web MiB": +peak.toFixed(0), "longest frame ms": frames.longest, "frames > 100 ms": frames.over100 });
  process.stderr.write(`${JSON.stringify(arrivals.at(-1))}\n`);
}

// The guide worker is caught as it is made, so that the bench can end it and see its share.
const CATCH_WORKERS = `
  if (!window.__xtWorkers) {
    const W = window.Worker;
    window.__xtWorkers = [];
    window.Worker = class extends W { constructor(...a) { super(...a); window.__xtWorkers.push(this); } };
  }`;

const fake = await startFakeProvider({ catalogue });
const home = makeHome();
let withGuide = null;
let playlistId = null;
let fromCache = null;
try {
  const app = await launch({ home });
  const d = app.driver;
  try {
    await d.request("POST", d.s("/timeouts"), { script: 600000 });
    await d.go(BLANK);
    await measure(app, "reference: blank internal page");
    await openLiveTv(d);
    await measure(app, "Live TV, idle, no playlist");

    await fake.setFault({ kind: "error", status: 503, path: "/xmltv.php" });
    await d.go(`${ORIGIN}/receiver`);
    await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
    const added = await d.execAsync(`return (await XtMem.playlistStore.addEntry(a[0]))._id;`, [
      { type: "xtream", title: "Big TV", serverUrl: fake.url, username: fake.username, password: fake.password },
    ]);
    if (!added.ok) throw new Error(added.err);
    playlistId = added.ok;
    await openCatalogue(d);
    const catalogueRss = await measure(app, `catalogue of ${CHANNELS.toLocaleString("en")} channels, no guide`);

    await d.exec(CATCH_WORKERS);
    await fake.clearFaults();
    await fake.setFault({ kind: "respond", path: "/xmltv.php", status: 200, headers: { "content-type": guideType, etag }, body: guide });
    await reloadGuide(app, playlistId, "first load");
    withGuide = (await measure(app, `guide of ${(guideBytes / MB).toFixed(1)} MB loaded`)) - catalogueRss;
    const workers = await d.exec(`const n = window.__xtWorkers.length; window.__xtWorkers.forEach((w) => w.terminate()); return n;`);
    await measure(app, "guide worker ended", `${workers} worker(s) made`);
    await d.go(BLANK);
    await measure(app, "page left (blank page again)");
  } finally {
    await app.close({ keepHome: true });
  }

  // The same home, a second program.
  await fake.clearFaults();
  await fake.setFault({ kind: "error", status: 503, path: "/xmltv.php" });
  reference = null;
  const again = await launch({ home });
  try {
    const d = again.driver;
    await d.request("POST", d.s("/timeouts"), { script: 600000 });
    await d.go(BLANK);
    await measure(again, "second run: reference");
    await openCatalogue(d);
    const catalogueRss = await measure(again, "second run: catalogue, no guide");
    await fake.clearFaults();
    // A build that keeps the whole guide asks conditionally and reads the stored guide on 304;
    // a streamed now/next guide asks without conditions and is sent the guide again.
    await fake.setFault({ kind: "respond", path: "/xmltv.php", status: 200, headers: { "content-type": guideType, etag }, body: guide });
    await reloadGuide(again, playlistId, "second run");
    fromCache = (await measure(again, "second run: guide loaded again")) - catalogueRss;
  } finally {
    await again.close();
  }
} finally {
  await fake.close();
  await removeHome(home);
  rmSync(dir, { recursive: true, force: true });
}

console.log(`Live TV memory, ${CHANNELS.toLocaleString("en")} channels, guide ${(guideBytes / MB).toFixed(1)} MB (${guideMiB.toFixed(1)} MiB, ${Math.min(perChannel, 120)} programmes a channel)${GZIP ? `, served gzip (${(guide.byteLength / MB).toFixed(1)} MB)` : ""}`);
console.table(rows);
console.table(arrivals);
const share = (mib) => `${mib.toFixed(0)} MiB, ${(mib / guideMiB).toFixed(1)} × the guide`;
if (withGuide !== null) console.log(`guide's share, first load: ${share(withGuide)}`);
if (fromCache !== null) console.log(`guide's share, second run: ${share(fromCache)}`);
