#!/usr/bin/env node
// Guide parsing in the real web view: throughput, peak memory of the web process and time to
// the first now/next, for generated guides of 10, 100 and 600 MB, plain and gzip, with our
// worker parse, our streamed now/next scan, and @iptv/xmltv on the page, all in one run.
//
//   node bench/epg-parse.mjs [--sizes=10,100,600] [--cases=full,stream,iptv,transport]
//
// Needs a built program (make native). Guides are generated once into $TMPDIR/xt-epg-bench.
import { createServer } from "node:http";
import { createReadStream, createWriteStream, existsSync, mkdirSync, mkdtempSync, readdirSync, statSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pipeline } from "node:stream/promises";
import { createGzip } from "node:zlib";
import { moduleFile, bundlePageModule, launch, ORIGIN, ROOT } from "../tests/support/harness.mjs";
import { MB, peakMiB, resetPeak, rssMiB, webProcesses, writeGuide } from "./bench-support.mjs";

const args = Object.fromEntries(process.argv.slice(2).map((a) => a.replace(/^--/, "").split("=")));
const SIZES = (args.sizes ?? "10,100,600").split(",").map(Number);
const CASES = (args.cases ?? "full,scan,stream,iptv,transport").split(",");
const DIR = join(tmpdir(), "xt-epg-bench");
const WEB = join(ROOT, "web");

// ---- guides ----------------------------------------------------------------------------------

/** Writes a guide of about `mb` megabytes around the current half hour (once in six hours); returns its path. */
async function guide(mb) {
  const path = join(DIR, `guide-${mb}.xml`);
  if (existsSync(path) && Date.now() - statSync(path).mtimeMs < 6 * 3600e3) return path;
  await writeGuide(path, { mb });
  return path;
}

async function gzipped(path) {
  const gz = `${path}.gz`;
  if (existsSync(gz) && statSync(gz).mtimeMs >= statSync(path).mtimeMs) return gz;
  await pipeline(createReadStream(path), createGzip({ level: 6 }), createWriteStream(gz));
  return gz;
}

// ---- the cases, run in the page ----------------------------------------------------------------

// Each case passes a signal of its own: the request path's default time-out would cut the largest guides short.
const CASE_BODY = {
  // our full parse as the guide loads it: fetch and inflate on the page, decode and parse in the
  // worker, the result handed back packed
  full: `
    const t0 = performance.now();
    const res = await XtBench.providerFetch(a[0], { logKind: "epg", signal: new AbortController().signal });
    const bytes = await XtBench.readGuideBytes(res, a[0]);
    const t1 = performance.now();
    const r = await XtBench.parseXmlTvOffMain(bytes, null);
    const t2 = performance.now();
    const first = r.programmes.keys().next().value;
    const nn = XtBench.getNowNext(r.programmes, first, Date.now());
    let programmes = 0;
    for (const list of r.programmes.values()) programmes += list.length;
    return { fetchMs: t1 - t0, parseMs: t2 - t1, firstNowNextMs: t2 - t0, channels: r.programmes.size, programmes, now: !!nn.current };`,
  // our scanner on the page thread: the worker parse without the copies to and from the worker
  scan: `
    const res = await XtBench.providerFetch(a[0], { logKind: "epg", signal: new AbortController().signal });
    const bytes = await XtBench.readGuideBytes(res, a[0]);
    const t1 = performance.now();
    const r = XtBench.parseXmlTvText(new TextDecoder().decode(bytes), null);
    const t2 = performance.now();
    let programmes = 0;
    for (const list of r.programmes.values()) programmes += list.length;
    return { parseMs: t2 - t1, channels: r.programmes.size, programmes };`,
  // our now/next path: the body streamed chunk by chunk to the worker
  stream: `
    const t0 = performance.now();
    const res = await XtBench.providerFetch(a[0], { logKind: "epg", signal: new AbortController().signal });
    const r = await XtBench.streamNowNextToWorker(res.body, "bench", Date.now(), (b) => XtBench.detectGzip(a[0], b, {}));
    const t1 = performance.now();
    const first = r.programmes.keys().next().value;
    return { firstNowNextMs: t1 - t0, channels: r.programmes.size, now: !!(r.programmes.get(first) || [])[0] };`,
  // @iptv/xmltv on the page from the same inflated bytes (its parse includes decoding them, as ours does in the worker)
  iptv: `
    const t0 = performance.now();
    const res = await XtBench.providerFetch(a[0], { logKind: "epg", signal: new AbortController().signal });
    const bytes = await XtBench.readGuideBytes(res, a[0]);
    const t1 = performance.now();
    const text = new TextDecoder().decode(bytes);
    const r = XtBench.parseXmltv(text);
    const t2 = performance.now();
    // Its programmes put through the guide's rules (after the timing): what each rule drops.
    const w = XtBench.clipWindow(Date.now(), null);
    const why = { "without channel or times": 0, "ended before the past window (7 days)": 0, "starting after the future window (36 hours)": 0, "overlapping an earlier one": 0 };
    const byChannel = new Map();
    for (const p of r.programmes || []) {
      const channel = String(p.channel ?? "").toLowerCase();
      const start = new Date(p.start).getTime();
      const stop = new Date(p.stop).getTime();
      if (!channel || !(start > 0) || !(stop > start)) why["without channel or times"]++;
      else if (stop < w.fromMs) why["ended before the past window (7 days)"]++;
      else if (start > w.toMs) why["starting after the future window (36 hours)"]++;
      else (byChannel.get(channel) ?? byChannel.set(channel, []).get(channel)).push({ start, stop });
    }
    let kept = 0;
    for (const list of byChannel.values()) {
      const n = XtBench.dropOverlaps(list).length;
      why["overlapping an earlier one"] += list.length - n;
      kept += n;
    }
    return { fetchMs: t1 - t0, parseMs: t2 - t1, firstNowNextMs: t2 - t0, programmes: (r.programmes || []).length, kept, why };`,
  // the request path alone: the body drained
  transport: `
    const t0 = performance.now();
    const res = await XtBench.providerFetch(a[0], { logKind: "epg", signal: new AbortController().signal });
    const reader = res.body.getReader();
    let n = 0;
    for (;;) { const { done, value } = await reader.read(); if (done) break; n += value.byteLength; }
    return { fetchMs: performance.now() - t0, bytes: n };`,
};

async function main() {
  mkdirSync(DIR, { recursive: true });
  const entryDir = mkdtempSync(join(tmpdir(), "xt-epg-bench-"));
  writeFileSync(
    join(entryDir, "entry.ts"),
    `export { providerFetch } from ${JSON.stringify(moduleFile("provider-fetch.ts"))};
export { readGuideText, readGuideBytes, detectGzip } from ${JSON.stringify(moduleFile("epg-body.ts"))};
export { parseXmlTvOffMain, streamNowNextToWorker, setEpgWorkerFactory } from ${JSON.stringify(moduleFile("epg-worker-client.ts"))};
export { parseXmlTvText } from ${JSON.stringify(moduleFile("epg-xmltv.ts"))};
export { getNowNext } from ${JSON.stringify(moduleFile("epg-programmes.ts"))};
export { parseXmltv } from ${JSON.stringify(join(WEB, "node_modules/@iptv/xmltv/dist/xmltv.js"))};\n`,
  );
  const bundle = await bundlePageModule(join(entryDir, "entry.ts"), "XtBench");
  rmSync(entryDir, { recursive: true, force: true });
  const worker = readdirSync(join(WEB, "dist/_astro")).find((f) => /^epg-worker-[\w-]+\.js$/.test(f));
  if (!worker) throw new Error("no guide worker in web/dist: run make native first");

  const files = [];
  for (const mb of SIZES) {
    process.stderr.write(`generating ${mb} MB guide...\n`);
    const plain = await guide(mb);
    files.push({ mb, enc: "plain", path: plain, raw: statSync(plain).size });
    files.push({ mb, enc: "gzip", path: await gzipped(plain), raw: statSync(plain).size });
  }
  const server = createServer((req, res) => {
    const f = files.find((x) => req.url === `/${x.mb}/${x.enc}`);
    if (!f) return res.writeHead(404).end();
    res.writeHead(200, { "content-type": f.enc === "gzip" ? "application/gzip" : "application/xml", "content-length": String(statSync(f.path).size) });
    createReadStream(f.path).pipe(res);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;

  const rows = [];
  const counts = [];
  try {
    for (const f of files) {
      for (const c of CASES) {
        // A fresh program per case: a web process keeps what it once held, so peaks would carry over.
        const app = await launch({});
        const { driver } = app;
        await driver.request("POST", driver.s("/timeouts"), { script: 1_800_000 });
        await driver.go(`${ORIGIN}/epg/`);
        await driver.exec(`(0, eval)(arguments[0]); XtBench.setEpgWorkerFactory(() => new Worker(arguments[1], { type: "module" }));`, [bundle, `/_astro/${worker}`]);
        const pids = webProcesses(driver.proc.pid);
        // Blob data lives in the network process: its peak is shown beside the web process's.
        const net = webProcesses(driver.proc.pid, "WebKitNetworkP");
        const before = rssMiB(pids);
        const netBefore = net.length ? rssMiB(net) : 0;
        resetPeak([...pids, ...net]);
        const r = await driver.execAsync(CASE_BODY[c], [`${base}/${f.mb}/${f.enc}`]);
        const peak = peakMiB(pids);
        const netPeak = net.length ? peakMiB(net) : 0;
        const v = r.ok ?? {};
        const rawMB = f.raw / MB;
        if (v.programmes !== undefined) counts.push({ guide: `${f.mb} MB ${f.enc}`, case: c, ...v });
        rows.push({
          guide: `${f.mb} MB ${f.enc}`,
          case: c === "iptv" ? "@iptv/xmltv" : c,
          "parse MB/s": v.parseMs ? (rawMB / (v.parseMs / 1000)).toFixed(1) : "",
          "end-to-end MB/s": v.firstNowNextMs ? (rawMB / (v.firstNowNextMs / 1000)).toFixed(1) : v.fetchMs ? (rawMB / (v.fetchMs / 1000)).toFixed(1) : "",
          "first now/next s": v.firstNowNextMs ? (v.firstNowNextMs / 1000).toFixed(2) : "",
          "peak MiB": peak.toFixed(0),
          "peak over start MiB": (peak - before).toFixed(0),
          "network process over start MiB": net.length ? Math.max(0, netPeak - netBefore).toFixed(0) : "",
          note: r.err ? `failed: ${String(r.err).slice(0, 80)}` : "",
        });
        process.stderr.write(`${JSON.stringify(rows.at(-1))}\n`);
        await app.close();
      }
    }
  } finally {
    server.close();
  }
  console.table(rows);
  printCounts(counts);
}

/** Programme counts of our parse against @iptv/xmltv's on the same guide, and what makes the difference. */
function printCounts(counts) {
  const n = (x) => x.toLocaleString("en");
  for (const guide of [...new Set(counts.map((c) => c.guide))]) {
    const ours = counts.find((c) => c.guide === guide && c.case === "full") ?? counts.find((c) => c.guide === guide && c.case === "scan");
    const theirs = counts.find((c) => c.guide === guide && c.case === "iptv");
    if (!ours || !theirs) continue;
    const reasons = Object.entries(theirs.why).filter(([, k]) => k > 0).map(([why, k]) => `${n(k)} ${why}`);
    // Runs minutes apart may see the window's edges cross a programme boundary.
    const rest = theirs.kept - ours.programmes;
    console.log(
      `${guide}: ours ${n(ours.programmes)} programmes, @iptv/xmltv ${n(theirs.programmes)}; of its ${n(theirs.programmes - ours.programmes)} more, ` +
        `the guide's rules drop ${reasons.length ? reasons.join(", ") : "none"}; left unexplained: ${n(rest)}`,
    );
  }
}

await main();
