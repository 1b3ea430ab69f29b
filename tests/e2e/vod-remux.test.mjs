// The VOD audio remux in the running program: the page asks whether it is available, registers
// a Matroska item of a provider (another loopback address, so the program's forward route reads
// it), a player reads the MPEG-TS (curl here, ffprobe on its bytes), and quitting the program
// leaves no ffmpeg behind.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { exec, execFileSync, execSync } from "node:child_process";
import { promisify } from "node:util";
import { createServer } from "node:http";
import { existsSync, readFileSync, statSync, createReadStream } from "node:fs";
import { join } from "node:path";
import { binaryExists, childProcesses, launch, makeHome, programPid, removeHome, waitFor } from "../support/harness.mjs";

const skip = !binaryExists() && "build the program first (make native)";
let app, home, film, server, url;
const seen = [];

before(async () => {
  if (skip) return;
  home = makeHome();
  film = join(home, "Film.mkv");
  execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=30",
    "-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-f", "lavfi", "-i", "sine=frequency=880:duration=30",
    "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
    "-c:a:0", "aac", "-c:a:1", "ac3", "-f", "matroska", film]);
  server = createServer((req, res) => {
    seen.push({ path: req.url, authorization: req.headers.authorization, range: req.headers.range });
    const size = statSync(film).size;
    const m = /^bytes=(\d+)-$/.exec(req.headers.range ?? "");
    const start = m ? Number(m[1]) : 0;
    res.writeHead(m ? 206 : 200, { "content-type": "video/x-matroska", "content-length": size - start, "accept-ranges": "bytes",
      ...(m ? { "content-range": `bytes ${start}-${size - 1}/${size}` } : {}) });
    createReadStream(film, { start }).pipe(res);
  });
  await new Promise((r) => server.listen(0, "127.0.0.2", r));
  url = `http://127.0.0.2:${server.address().port}/movie/user/pass/7.mkv`;
  app = await launch({ home });
  await app.driver.execAsync(`
    window.__remuxErrors = [];
    await window.__XT_NATIVE__.listen("xt:vodaudio-error", (e) => window.__remuxErrors.push(e.payload ?? e));`);
});

after(async () => {
  await app?.close().catch(() => {});
  server?.close();
  if (home) await removeHome(home).catch(() => {});
});

test("availability answers for the installed ffmpeg and reports a custom path it passed over", { skip }, async () => {
  const d = app.driver;
  assert.deepEqual((await d.invoke("vod_audio_remux_available", {})).ok, { available: true, customPathIgnored: false });
  assert.deepEqual((await d.invoke("vod_audio_remux_available", { ffmpegPath: join(home, "no-such-ffmpeg") })).ok,
    { available: true, customPathIgnored: true });
});

test("a registered item plays as MPEG-TS with the chosen track as AAC, and quitting ends ffmpeg", { skip }, async () => {
  const d = app.driver;
  const reg = await d.invoke("register_vod_audio_remux", { url, authorization: "Basic dXNlcjpwYXNz", audioStreamIndex: 1,
    startSeconds: 5, transcodeAudio: true });
  assert.ok(reg.ok, JSON.stringify(reg));
  assert.match(reg.ok.playbackUrl, /^http:\/\/127\.0\.0\.1:\d+\/live\/[0-9a-f]{32}$/);
  const ts = join(home, "out.ts");
  // Not a synchronous run: the provider stand-in answers from this process's event loop.
  await promisify(exec)(`curl -s '${reg.ok.playbackUrl}' | head -c 300000 > '${ts}'`);
  const bytes = readFileSync(ts);
  assert.equal(bytes[0], 0x47, `not MPEG-TS: ${bytes.subarray(0, 200).toString()}`);
  const probe = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_streams", "-of", "json", ts], { encoding: "utf8" }));
  assert.deepEqual(probe.streams.map((s) => s.codec_name), ["h264", "aac"]);
  assert.ok(seen.length > 0 && seen.every((r) => r.authorization === "Basic dXNlcjpwYXNz"));
  assert.equal(await d.exec("return JSON.stringify(window.__remuxErrors)"), "[]");

  // The remux runs again (nobody reads it now); quitting the program must end it.
  const again = await d.invoke("register_vod_audio_remux", { url, audioStreamIndex: 0, startSeconds: 0, transcodeAudio: false });
  assert.ok(again.ok, JSON.stringify(again));
  const pid = programPid(home);
  let children = [];
  await waitFor(() => (children = childProcesses(pid, "ffmpeg")).length === 1, "the remux's ffmpeg");
  // The log never carries the item's address (its path holds the provider's credentials).
  await app.close();
  app = null;
  await waitFor(() => children.every((c) => !existsSync(`/proc/${c}`)), "ffmpeg to end with the program", 30000);
  const logs = execSync(`find '${home}' -name '*.log' -type f`, { encoding: "utf8" }).split("\n").filter(Boolean);
  assert.ok(logs.length > 0, "the program keeps a log");
  for (const log of logs) assert.ok(!readFileSync(log, "utf8").includes("user/pass"), log);
});
