#!/usr/bin/env node
// The live audio transcode in the real program: from the registration to the first MPEG-TS byte
// on the local URL, against the same ffmpeg command fed by curl from the same loopback TS, in
// one run. Run by hand after `make native`:
//   node bench/live-audio-transcode.mjs
import { createServer } from "node:http";
import { execFileSync, spawn } from "node:child_process";
import { createReadStream, statSync } from "node:fs";
import { join } from "node:path";
import { launch, makeHome, removeHome } from "../tests/support/harness.mjs";

const home = makeHome();
const ts = join(home, "channel.ts");
execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=60",
  "-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast",
  "-g", "50", "-c:a", "ac3", "-f", "mpegts", ts]);

const server = createServer((req, res) => {
  res.writeHead(200, { "content-type": "video/mp2t", "content-length": statSync(ts).size });
  createReadStream(ts).pipe(res);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/live/u/p/1.ts`;

// What the program runs, fed by curl from the same upstream.
const ffmpegArgs = ["-hide_banner", "-loglevel", "warning", "-fflags", "nobuffer", "-probesize", "1000000",
  "-analyzeduration", "1000000", "-i", "pipe:0", "-map", "0:v:0", "-map", "0:a:0?", "-c:v", "copy", "-c:a", "aac",
  "-af", "aresample=async=1:first_pts=0", "-ac", "2", "-b:a", "192k", "-muxdelay", "0", "-muxpreload", "0",
  "-flush_packets", "1", "-f", "mpegts", "pipe:1"];

// Milliseconds until a process's standard output yields its first byte.
function firstByte(proc, t0, others = []) {
  return new Promise((resolve, reject) => {
    proc.stdout.once("data", () => {
      resolve(performance.now() - t0);
      for (const p of [proc, ...others]) p.kill("SIGKILL");
    });
    proc.on("close", (code) => reject(new Error(`ended (${code}) before any byte`)));
  });
}

function byHand() {
  const t0 = performance.now();
  const curl = spawn("curl", ["-sS", url], { stdio: ["ignore", "pipe", "ignore"] });
  const ff = spawn("ffmpeg", ffmpegArgs, { stdio: ["pipe", "pipe", "ignore"] });
  curl.stdout.pipe(ff.stdin);
  ff.stdin.on("error", () => {});
  return firstByte(ff, t0, [curl]);
}

const app = await launch({ home });
try {
  const d = app.driver;
  // The probe is cached per run; the first answer is not part of the figure.
  await d.invoke("audio_transcode_available", {});
  const direct = await byHand();
  const t0 = performance.now();
  const reg = await d.invoke("register_audio_transcode", { url });
  if (!reg.ok) throw new Error(JSON.stringify(reg));
  const registered = performance.now() - t0;
  const first = await firstByte(spawn("curl", ["-sS", reg.ok.localUrl], { stdio: ["ignore", "pipe", "ignore"] }), performance.now());
  await d.invoke("unregister_audio_transcode", { sessionId: reg.ok.sessionId });
  const proxied = registered + first;
  console.log("Live audio transcode, first MPEG-TS byte");
  console.table([{ "curl | ffmpeg ms": direct.toFixed(0), "register ms": registered.toFixed(0),
    "register to first byte ms": proxied.toFixed(0), ratio: (proxied / direct).toFixed(2) }]);
} finally {
  await app.close();
  server.close();
  await removeHome(home);
}
