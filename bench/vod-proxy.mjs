#!/usr/bin/env node
// The VOD proxy in the real program: throughput and time to the first byte of a file read
// through the proxy, against curl reading the same file directly, in one run. Remote (a
// loopback HTTP server standing for the provider) and local (a file of the home), each with a
// Matroska file that has a text track (the proxy reads its head and feeds its cues) and with
// bytes that are no Matroska (nothing to parse). Run by hand after `make native`:
//   node bench/vod-proxy.mjs [MB]
import { createServer } from "node:http";
import { execFileSync, spawn } from "node:child_process";
import { createReadStream, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, makeHome, removeHome } from "../tests/support/harness.mjs";
import { MB } from "./bench-support.mjs";

const SIZE_MB = Number(process.argv[2]) || 300;
const home = makeHome();

// A Matroska file with a subtitle track of about SIZE_MB (high-rate video), and plain bytes.
writeFileSync(join(home, "cues.srt"), Array.from({ length: 200 }, (_, i) =>
  `${i + 1}\n00:${String(Math.floor(i / 60)).padStart(2, "0")}:${String(i % 60).padStart(2, "0")},000 --> 00:${String(Math.floor(i / 60)).padStart(2, "0")}:${String(i % 60).padStart(2, "0")},800\nCue ${i + 1}\n`).join("\n"));
const seconds = Math.max(10, Math.round(SIZE_MB / 4));
const mkv = join(home, "Film.mkv");
execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `testsrc2=size=1280x720:rate=25:duration=${seconds}`,
  "-i", join(home, "cues.srt"), "-map", "0", "-map", "1", "-c:v", "mpeg4", "-q:v", "1", "-c:s", "srt", "-fs", String(SIZE_MB * MB), "-f", "matroska", mkv]);
const plain = join(home, "Film.ts");
const sizeOfMkv = statSync(mkv).size;
execFileSync("sh", ["-c", `head -c ${sizeOfMkv} /dev/urandom > "${plain}"`]);

const server = createServer((req, res) => {
  const file = req.url.startsWith("/Film.mkv") ? mkv : plain;
  const size = statSync(file).size;
  const m = /^bytes=(\d+)-$/.exec(req.headers.range ?? "");
  const start = m ? Number(m[1]) : 0;
  res.writeHead(m ? 206 : 200, { "content-type": "application/octet-stream", "content-length": size - start,
    "accept-ranges": "bytes", ...(m ? { "content-range": `bytes ${start}-${size - 1}/${size}` } : {}) });
  createReadStream(file, { start }).pipe(res);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const origin = `http://127.0.0.1:${server.address().port}`;

// curl's own figures: bytes, seconds to the first byte, seconds in all.
async function curl(url) {
  const p = spawn("curl", ["-sS", "-o", "/dev/null", "-w", "%{size_download} %{time_starttransfer} %{time_total}", url]);
  let out = "";
  p.stdout.on("data", (b) => (out += b));
  p.stderr.on("data", (b) => (out += b));
  const code = await new Promise((r) => p.on("close", r));
  const [bytes, first, total] = out.split(" ").map(Number);
  if (code !== 0 || !bytes) throw new Error(`curl ${url}: ${out}`);
  return { rate: bytes / MB / total, first: first * 1000 };
}

const app = await launch({ home });
try {
  const d = app.driver;
  const rows = [];
  for (const [name, file] of [["with a text track", mkv], ["no Matroska", plain]]) {
    const base = file === mkv ? "Film.mkv" : "Film.ts";
    for (const where of ["remote", "local"]) {
      const direct = where === "remote" ? await curl(`${origin}/${base}`) : null;
      const reg = where === "remote"
        ? await d.invoke("register_vod_proxy", { url: `${origin}/${base}` })
        : await d.invoke("register_vod_proxy_file", { path: file });
      if (!reg.ok) throw new Error(JSON.stringify(reg));
      const through = await curl(reg.ok.proxyUrl);
      // Local: the reference is curl reading the file itself.
      const ref = direct ?? (await curl(`file://${file}`));
      await d.invoke("unregister_vod_proxy", { sessionId: reg.ok.sessionId });
      rows.push({
        file: name, where,
        "direct MB/s": ref.rate.toFixed(0), "proxy MB/s": through.rate.toFixed(0), "ratio": (through.rate / ref.rate).toFixed(2),
        "direct first byte ms": ref.first.toFixed(1), "proxy first byte ms": through.first.toFixed(1),
      });
    }
  }
  console.log(`VOD proxy, ${(statSync(mkv).size / MB).toFixed(0)} MB files`);
  console.table(rows);
} finally {
  await app.close();
  server.close();
  await removeHome(home);
}
