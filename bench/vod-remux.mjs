#!/usr/bin/env node
// The VOD audio remux in the real program: from the registration to the first MPEG-TS byte on
// the playback URL, against the same ffmpeg arguments run by hand on the same upstream, in one
// run. The upstream stands for a provider (another loopback address, so the program reads it
// through its forward route). Run by hand after `make native`:
//   node bench/vod-remux.mjs
import { createServer } from "node:http";
import { execFileSync, spawn } from "node:child_process";
import { createReadStream, statSync } from "node:fs";
import { join } from "node:path";
import { launch, makeHome, removeHome } from "../tests/support/harness.mjs";

const home = makeHome();
const mkv = join(home, "Film.mkv");
execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=60",
  "-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-f", "lavfi", "-i", "sine=frequency=880:duration=60",
  "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-c:a", "ac3", mkv]);

const server = createServer((req, res) => {
  const size = statSync(mkv).size;
  const m = /^bytes=(\d+)-$/.exec(req.headers.range ?? "");
  const start = m ? Number(m[1]) : 0;
  res.writeHead(m ? 206 : 200, { "content-type": "video/x-matroska", "content-length": size - start,
    "accept-ranges": "bytes", ...(m ? { "content-range": `bytes ${start}-${size - 1}/${size}` } : {}) });
  createReadStream(mkv, { start }).pipe(res);
});
await new Promise((r) => server.listen(0, "127.0.0.2", r));
const url = `http://127.0.0.2:${server.address().port}/Film.mkv`;

// Milliseconds until a child's standard output (or curl's body) yields its first byte.
function firstByte(cmd, args) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const p = spawn(cmd, args, { stdio: ["ignore", "pipe", "ignore"] });
    p.stdout.once("data", () => {
      resolve(performance.now() - t0);
      p.kill("SIGKILL");
    });
    p.on("close", (code) => reject(new Error(`${cmd} ended (${code}) before any byte`)));
  });
}

// What the program runs for this case (audio track 1 as AAC from 30 s), on the upstream itself.
const byHand = ["-hide_banner", "-loglevel", "warning", "-noaccurate_seek", "-ss", "30", "-reconnect", "1",
  "-reconnect_streamed", "1", "-reconnect_delay_max", "5", "-readrate", "1.5", "-i", url, "-map", "0:v:0",
  "-map", "0:a:1?", "-c:v", "copy", "-c:a", "aac", "-af", "aresample=async=1", "-ac", "2", "-b:a", "192k",
  "-muxdelay", "0", "-muxpreload", "0", "-flush_packets", "1", "-f", "mpegts", "pipe:1"];

const app = await launch({ home });
try {
  const d = app.driver;
  // The probe is cached per run; the first answer is not part of the figure.
  await d.invoke("vod_audio_remux_available", {});
  const direct = await firstByte("ffmpeg", byHand);
  const t0 = performance.now();
  const reg = await d.invoke("register_vod_audio_remux", { url, audioStreamIndex: 1, startSeconds: 30, transcodeAudio: true });
  if (!reg.ok) throw new Error(JSON.stringify(reg));
  const registered = performance.now() - t0;
  const first = await firstByte("curl", ["-sS", reg.ok.playbackUrl]);
  await d.invoke("unregister_vod_audio_remux", { sessionId: reg.ok.sessionId });
  const proxied = registered + first;
  console.log("VOD audio remux, first MPEG-TS byte");
  console.table([{ "ffmpeg by hand ms": direct.toFixed(0), "register ms": registered.toFixed(0),
    "register to first byte ms": proxied.toFixed(0), ratio: (proxied / direct).toFixed(2) }]);
} finally {
  await app.close();
  server.close();
  await removeHome(home);
}
