#!/usr/bin/env node
// An HTTP body through the program's http module to the page, against curl writing the same URL
// to a file. A loopback server makes the body on the fly; the page reads it through the page
// fetch of native-http.ts and counts the bytes. Run by hand after `make native`:
//   node bench/transfer.mjs [MB]
// Paths: "shared memory" (the page extension copies the body out of the program's memory),
// "loopback" (the extension hidden: the body from the one-time URL of the program's endpoint)
// and "pieces" (both hidden: base64 pieces over the bridge). Also shown: curl to /dev/null, and
// the program's and the web process's growth at peak on the shared-memory path.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bundleModuleExports, launch, programPid, ORIGIN } from "../tests/support/harness.mjs";
import { MB, kib, resetPeak, startBodyServer, webProcesses } from "./bench-support.mjs";

const SIZE = (Number(process.argv[2]) || 600) * MB;
const server = await startBodyServer(SIZE, "application/octet-stream");
const url = server.url("/body");
const rate = (bytes, ms) => bytes / MB / (ms / 1000);

const scratch = mkdtempSync(join(tmpdir(), "tamo-transfer-"));
// Not spawnSync: the server answering curl lives in this process.
async function curl(to) {
  const t = process.hrtime.bigint();
  const p = spawn("curl", ["-sS", "-o", to, "-w", "%{size_download}", url]);
  let out = "";
  p.stdout.on("data", (b) => (out += b));
  p.stderr.on("data", (b) => (out += b));
  const code = await new Promise((r) => p.on("close", r));
  const ms = Number(process.hrtime.bigint() - t) / 1e6;
  if (code !== 0 || Number(out) !== SIZE) throw new Error(`curl: ${out}`);
  if (to !== "/dev/null" && statSync(to).size !== SIZE) throw new Error("curl wrote a short file");
  return rate(SIZE, ms);
}

const bundle = await bundleModuleExports("native-http.ts", "XtHttp");
const app = await launch({});
const results = {};
try {
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
  // Hides the page extension, or also the head's body URL, when asked: the fetch then takes the
  // loopback endpoint, or the pieces.
  await d.exec(`const inv = window.__XT_NATIVE__.invoke;
    window.__ring = window.__XT_BODY__;
    window.__XT_NATIVE__.invoke = async (cmd, args) => {
      const v = await inv(cmd, args);
      if (cmd === "http:fetch_send" && window.__path === "pieces") delete v.body;
      return v;
    };`);
  const pid = programPid(app.home);
  const run = async (path) => {
    const r = await d.execAsync(
      `window.__path = a[1];
       window.__XT_BODY__ = a[1] === "shared memory" ? window.__ring : undefined;
       const t = performance.now();
       const reader = (await XtHttp.fetch(a[0])).body.getReader();
       let total = 0;
       for (;;) { const { done, value } = await reader.read(); if (done) break; total += value.length; }
       return { total, ms: performance.now() - t };`,
      [url, path],
      1_800_000,
    );
    if (!r.ok || r.ok.total !== SIZE) throw new Error(`page: ${JSON.stringify(r)}`);
    return rate(SIZE, r.ok.ms);
  };
  if (!(await d.exec(`return !!window.__ring;`))) console.log("(no page extension: the shared-memory path is the loopback one)");
  for (const round of [1, 2, 3]) {
    const file = join(scratch, "body");
    const c = await curl(file);
    rmSync(file);
    const cNull = await curl("/dev/null");
    const web = webProcesses(pid);
    resetPeak([pid, ...web]);
    const base = kib(pid, "VmRSS") / 1024;
    const webBase = Math.max(...web.map((w) => kib(w, "VmRSS"))) / 1024;
    const s = await run("shared memory");
    const peak = kib(pid, "VmHWM") / 1024 - base;
    const webPeak = Math.max(...web.map((w) => kib(w, "VmHWM"))) / 1024 - webBase;
    const l = await run("loopback");
    const p = await run("pieces");
    results[round] = { curl: c, shared: s, loopback: l, pieces: p };
    const x = (v) => `${v.toFixed(0)} MB/s (${(v / c).toFixed(2)}× curl)`;
    console.log(
      `round ${round}: curl to a file ${c.toFixed(0)} MB/s (to /dev/null ${cNull.toFixed(0)}) | shared memory ${x(s)}, program grew ${peak.toFixed(0)} MiB, web process ${webPeak.toFixed(0)} MiB at peak | loopback ${x(l)} | pieces ${x(p)}`,
    );
  }
} finally {
  await app.close();
  server.close();
  rmSync(scratch, { recursive: true, force: true });
}
