#!/usr/bin/env node
// A download through the page (the downloads module: the provider HTTP path, appended to a file
// through the file module) against curl writing the same URL to a file, with the CPU time the
// web process spent. A loopback server makes the body on the fly. Run by hand after the native
// and web builds:
//   node bench/downloads.mjs [MB]
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { bundleModuleExports, launch, programPid, ORIGIN } from "../tests/support/harness.mjs";
import { MB, webProcesses, startBodyServer } from "./bench-support.mjs";

const SIZE = (Number(process.argv[2]) || 200) * MB;
const server = await startBodyServer(SIZE, "video/mp4");
const url = server.url("/movie/u/p/1.mp4");
const rate = (bytes, ms) => bytes / MB / (ms / 1000);
// utime + stime of a process, in seconds.
const cpu = (pid) => {
  const f = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(f[11]) + Number(f[12])) / 100;
};

async function curl(out) {
  const t = process.hrtime.bigint();
  const p = spawn("curl", ["-sS", "-o", out, url]);
  const code = await new Promise((r) => p.on("close", r));
  const ms = Number(process.hrtime.bigint() - t) / 1e6;
  if (code !== 0 || statSync(out).size !== SIZE) throw new Error("curl failed");
  return rate(SIZE, ms);
}

const bundle = await bundleModuleExports("downloads.ts", "XtDl");
const app = await launch({});
try {
  const d = app.driver;
  const folder = join(app.home, "Videos");
  mkdirSync(folder, { recursive: true });
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`localStorage.setItem("xt_download_dir", arguments[0]); (0, eval)(arguments[1]);`, [folder, bundle]);
  const web = webProcesses(programPid(app.home))[0];
  for (const round of [1, 2]) {
    const c = await curl(join(folder, "curl.bin"));
    rmSync(join(folder, "curl.bin"));
    const before = web ? cpu(web) : 0;
    const r = await d.execAsync(
      `const t = performance.now();
       const id = await XtDl.startDownload({ url: a[0], title: "bench " + a[1] });
       for (;;) {
         const it = XtDl.listDownloads().find((i) => i.id === id);
         if (it.status === "done" || it.status === "error") return { ms: performance.now() - t, status: it.status, error: it.error, bytes: it.bytesDone };
         await new Promise((r) => setTimeout(r, 50));
       }`,
      [url, round],
      1_800_000,
    );
    if (!r.ok || r.ok.status !== "done" || r.ok.bytes !== SIZE) throw new Error(`page: ${JSON.stringify(r)}`);
    const page = rate(SIZE, r.ok.ms);
    const webCpu = web ? cpu(web) - before : NaN;
    console.log(`round ${round}: curl ${c.toFixed(1)} MB/s, page ${page.toFixed(1)} MB/s, ratio ${(page / c).toFixed(3)}, web process CPU ${webCpu.toFixed(2)} s for ${SIZE / MB} MB`);
    await d.execAsync(`await XtDl.removeDownload(XtDl.listDownloads()[0].id);`);
  }
} finally {
  await app.close();
  server.close();
}
