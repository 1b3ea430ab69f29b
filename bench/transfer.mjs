#!/usr/bin/env node
// An HTTP body through the program's http module to the page, against curl on the same URL.
// A loopback server makes the body on the fly (nothing on disk); the page reads it through the
// page fetch of native-http.ts and counts the bytes. Run by hand after `make native`:
//   node bench/transfer.mjs [MB]
// Paths: "streamed" (the body from the one-time path of the internal origin) and "pieces" (the
// same fetch with the head's path hidden, so it falls back to base64 pieces over the bridge).
// Also shown: the program's peak resident size while streaming.
import { spawn } from "node:child_process";
import { bundleModuleExports, launch, programPid, ORIGIN } from "../tests/support/harness.mjs";
import { MB, kib, resetPeak, startBodyServer } from "./bench-support.mjs";

const SIZE = (Number(process.argv[2]) || 600) * MB;
const server = await startBodyServer(SIZE, "application/octet-stream");
const url = server.url("/body");
const rate = (bytes, ms) => bytes / MB / (ms / 1000);

// Not spawnSync: the server answering curl lives in this process.
async function curl() {
  const t = process.hrtime.bigint();
  const p = spawn("curl", ["-sS", "-o", "/dev/null", "-w", "%{size_download}", url]);
  let out = "";
  p.stdout.on("data", (b) => (out += b));
  p.stderr.on("data", (b) => (out += b));
  const code = await new Promise((r) => p.on("close", r));
  const ms = Number(process.hrtime.bigint() - t) / 1e6;
  if (code !== 0 || Number(out) !== SIZE) throw new Error(`curl: ${out}`);
  return rate(SIZE, ms);
}

const bundle = await bundleModuleExports("native-http.ts", "XtHttp");
const app = await launch({});
const results = {};
try {
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
  // Hides the head's body path from the page fetch when asked, leaving it the piece path.
  await d.exec(`const inv = window.__XT_NATIVE__.invoke;
    window.__XT_NATIVE__.invoke = async (cmd, args) => {
      const v = await inv(cmd, args);
      if (cmd === "http:fetch_send" && window.__pieces) delete v.body;
      return v;
    };`);
  const pid = programPid(app.home);
  const run = async (pieces) => {
    const r = await d.execAsync(
      `window.__pieces = a[1];
       const t = performance.now();
       const reader = (await XtHttp.fetch(a[0])).body.getReader();
       let total = 0;
       for (;;) { const { done, value } = await reader.read(); if (done) break; total += value.length; }
       return { total, ms: performance.now() - t };`,
      [url, pieces],
      1_800_000,
    );
    if (!r.ok || r.ok.total !== SIZE) throw new Error(`page: ${JSON.stringify(r)}`);
    return rate(SIZE, r.ok.ms);
  };
  for (const round of [1, 2]) {
    const c = await curl();
    resetPeak([pid]);
    const base = kib(pid, "VmRSS") / 1024;
    const s = await run(false);
    const peak = kib(pid, "VmHWM") / 1024 - base;
    const p = await run(true);
    results[round] = { curl: c, streamed: s, pieces: p, peak };
    console.log(
      `round ${round}: curl ${c.toFixed(0)} MB/s | streamed ${s.toFixed(0)} MB/s (${(s / c).toFixed(2)}× curl, program grew ${peak.toFixed(0)} MiB at peak) | pieces ${p.toFixed(0)} MB/s (${(p / c).toFixed(2)}× curl)`,
    );
  }
} finally {
  await app.close();
  server.close();
}
