#!/usr/bin/env node
// The program's catalogue warm-up in the real program: a provider-sized movie list (150 MB of
// get_vod_streams JSON by default) downloaded and staged by the warm-up, against curl writing
// the same URL to a file; then its ingest on the page (warmup_read_staged and JSON.parse)
// against JSON.parse alone of the same text already on the page. Run by hand after `make native`:
//   node bench/warmup.mjs [MB]
import { createServer } from "node:http";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, ORIGIN } from "../tests/support/harness.mjs";
import { MB } from "./bench-support.mjs";

const SIZE_MB = Number(process.argv[2]) || 150;

// A get_vod_streams answer of about SIZE_MB, made once.
function movieList(bytes) {
  const rows = [];
  let size = 2;
  for (let i = 1; size < bytes; i++) {
    const row = JSON.stringify({
      num: i, name: `EN - Movie number ${i} (20${String(i % 25).padStart(2, "0")}) 1080p`, stream_type: "movie", stream_id: i,
      stream_icon: `http://img.example/poster/${i}.jpg`, rating: String((i % 90) / 10), rating_5based: (i % 50) / 10, added: String(1600000000 + i),
      category_id: String(i % 40), container_extension: i % 3 ? "mp4" : "mkv", custom_sid: "", direct_source: "", tmdb: String(10000 + i),
    });
    rows.push(row);
    size += row.length + 1;
  }
  return Buffer.from(`[${rows.join(",")}]`);
}
const body = movieList(SIZE_MB * MB);
const server = createServer((req, res) => {
  res.writeHead(200, { "content-type": "application/json", "content-length": body.length });
  res.end(body);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/player_api.php?action=get_vod_streams`;
const rate = (ms) => body.length / MB / (ms / 1000);
const dir = mkdtempSync(join(tmpdir(), "xt-bench-warmup-"));

async function curl() {
  const out = join(dir, "curl.json");
  const t = process.hrtime.bigint();
  const p = spawn("curl", ["-sS", "-o", out, url]);
  const code = await new Promise((r) => p.on("close", r));
  const ms = Number(process.hrtime.bigint() - t) / 1e6;
  if (code !== 0 || statSync(out).size !== body.length) throw new Error("curl failed");
  return rate(ms);
}

// In the page: one job of one step, timed from the start command to the kind's done event.
const WARM = `
const [url, force] = a;
const n = window.__XT_NATIVE__;
const done = new Promise((resolve, reject) => {
  n.listen("xt:warmup-kind-done", (p) => resolve(p));
  n.listen("xt:warmup-kind-error", (p) => reject(new Error(p.error)));
});
const t = performance.now();
const started = await n.invoke("warmup_start", { spec: { playlistId: "bench", force, timeoutMs: 60000,
  kinds: [{ kind: "vod", steps: [{ name: "streams", emitBytes: true, candidates: [{ url, authorization: null, userAgent: null, mirrorIndex: 0 }] }] }] } });
await done;
const warmMs = performance.now() - t;
const t1 = performance.now();
const text = await n.invoke("warmup_read_staged", { jobId: started.jobId, kind: "vod", step: "streams" });
const readMs = performance.now() - t1;
// The same file from its one-time loopback address.
const t3 = performance.now();
const { url: staged } = await n.invoke("warmup_read_staged", { jobId: started.jobId, kind: "vod", step: "streams", as: "url" });
const streamed = new TextDecoder("utf-8", { fatal: true }).decode(await (await fetch(staged)).arrayBuffer());
const streamMs = performance.now() - t3;
if (streamed !== text) throw new Error("the streamed file differs");
const t2 = performance.now();
const rows = JSON.parse(text).length;
const parseMs = performance.now() - t2;
await n.invoke("warmup_ack", { jobId: started.jobId, kind: "vod" });
return { warmMs, readMs, streamMs, parseMs, rows, length: text.length };`;

const app = await launch({});
try {
  const d = app.driver;
  await d.request("POST", d.s("/timeouts"), { script: 1_800_000 });
  await d.go(`${ORIGIN}/receiver`);
  for (const round of [1, 2]) {
    const c = await curl();
    const r = await d.execAsync(WARM, [url, true], 1_800_000);
    if (!r.ok) throw new Error(r.err);
    const w = rate(r.ok.warmMs);
    console.log(
      `round ${round}: ${(body.length / MB).toFixed(0)} MB, ${r.ok.rows.toLocaleString("en")} movies | curl to a file ${c.toFixed(0)} MB/s | ` +
        `warm-up ${w.toFixed(0)} MB/s (${(w / c).toFixed(2)}× curl) | ingest: read ${r.ok.readMs.toFixed(0)} ms + parse ${r.ok.parseMs.toFixed(0)} ms ` +
        `(${((r.ok.readMs + r.ok.parseMs) / r.ok.parseMs).toFixed(2)}× the parse alone) | ` +
        `streamed from its address ${r.ok.streamMs.toFixed(0)} ms + parse (${((r.ok.streamMs + r.ok.parseMs) / r.ok.parseMs).toFixed(2)}× the parse alone)`,
    );
  }
} finally {
  await app.close();
  server.close();
  rmSync(dir, { recursive: true, force: true });
}
