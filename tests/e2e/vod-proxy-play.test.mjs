// The VOD proxy as the web view meets it on a provider's file: a <video> plays a WebM from its
// loopback URL and seeks, while the provider's server (a loopback one of this test) sees the
// player's ranges and every response the player dropped closed; and the track lists a page hears
// for Matroska files whose Tracks lie inside, between, beyond and across the windows of the head
// read, against ffprobe.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { closeSync, mkdtempSync, openSync, readFileSync, readSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { binaryExists, launch, waitFor } from "../support/harness.mjs";
import { parseRange } from "../support/fake-media.mjs";
import { expectPicture, screenshot } from "../support/sight.mjs";

const skip = !binaryExists() && "build the program first (make native)";
const run = promisify(execFile);
const MiB = 1024 * 1024;
const HEAD_FIRST = "bytes=0-2097151";
const HEAD_SECOND = "bytes=2097152-8388607";

let app, dir, upstream;
const files = {};

// ---- Matroska layout: enough EBML to find the top-level elements and the track entries ----

const ID = { tracks: 0x1654ae6b, trackEntry: 0xae, seekHead: 0x114d9b74, cluster: 0x1f43b675 };

function vint(buf, pos, keepMarker) {
  const first = buf[pos];
  let len = 1;
  while (len <= 8 && !(first & (0x80 >> (len - 1)))) len++;
  assert.ok(len <= 8, `an EBML number at ${pos}`);
  const mask = 0xff >> len;
  let value = BigInt(keepMarker ? first : first & mask);
  let allOnes = (first & mask) === mask;
  for (let i = 1; i < len; i++) {
    value = (value << 8n) | BigInt(buf[pos + i]);
    allOnes &&= buf[pos + i] === 0xff;
  }
  return { value: Number(value), len, unknown: !keepMarker && allOnes };
}

function element(buf, pos) {
  const id = vint(buf, pos, true);
  const size = vint(buf, pos + id.len, false);
  const data = pos + id.len + size.len;
  return { id: id.value, start: pos, data, end: size.unknown ? buf.length : data + size.value, unknown: size.unknown };
}

function children(buf, from, to, stopAt) {
  const out = [];
  for (let pos = from; pos < to; ) {
    const e = element(buf, pos);
    out.push(e);
    if (e.id === stopAt || e.unknown) break;
    pos = e.end;
  }
  return out;
}

// The Segment, its top-level elements up to the first Cluster, and the Tracks' entries.
function layout(buf) {
  const segment = element(buf, element(buf, 0).end);
  const top = children(buf, segment.data, segment.end, ID.cluster);
  const tracks = top.find((e) => e.id === ID.tracks);
  return { segment, top, tracks, entries: children(buf, tracks.data, tracks.end).filter((e) => e.id === ID.trackEntry) };
}

function voidElement(total) {
  const b = Buffer.alloc(total);
  b[0] = 0xec;
  b[1] = 0x01; // an 8-byte size
  b.writeUIntBE(total - 9, 3, 6);
  return b;
}

// The file with a Void of `total` bytes in front of its Tracks, so that Tracks starts `total`
// bytes later. The Segment must be of unknown size (a file written to a pipe), and its SeekHead
// becomes a Void of its own length: the positions it holds would be wrong after the insertion.
function padBeforeTracks(buf, total) {
  const { segment, top, tracks } = layout(buf);
  assert.ok(segment.unknown, "a Segment of unknown size");
  const out = Buffer.from(buf);
  const seekHead = top.find((e) => e.id === ID.seekHead);
  if (seekHead) voidElement(seekHead.end - seekHead.start).copy(out, seekHead.start);
  return Buffer.concat([out.subarray(0, tracks.start), voidElement(total), out.subarray(tracks.start)]);
}

function drainedOrClosed(res) {
  return new Promise((resolve) => {
    const done = () => {
      res.off("drain", done);
      res.off("close", done);
      resolve();
    };
    res.on("drain", done);
    res.on("close", done);
  });
}

// ---- the provider's server: ranges, pacing, and what happened to each response ----

// Serves `files` (URL path → {path, stall}) with single ranges. With `stall: {from, to}`, an
// answer that runs to the end of the file (a player's read; the head reads ask for bounded
// ranges) and starts before `to` sends no byte from `from` on: it stops there and holds its
// connection (a provider's stream that stalls); reads from `to` on go through. Each request is logged with its Range header,
// the bytes of its answer and those sent, whether it stalled, whether its connection was closed
// (`socketClosed`), and whether that happened before the answer was sent whole (`dropped`).
async function startUpstream(served) {
  const log = [];
  let sockets = 0, socketsClosed = 0;
  const server = createServer(async (req, res) => {
    const file = served[new URL(req.url, "http://x").pathname];
    const entry = { path: req.url, range: req.headers.range ?? null, at: Date.now(), status: 0, length: 0, sent: 0,
      stalled: false, socketClosed: false, dropped: false };
    log.push(entry);
    req.socket.once("close", () => {
      entry.socketClosed = true;
      entry.dropped = entry.sent < entry.length;
    });
    if (!file) {
      entry.status = 404;
      return res.writeHead(404).end();
    }
    const size = statSync(file.path).size;
    const range = parseRange(req.headers.range, size);
    if (range === "unsatisfiable") {
      entry.status = 416;
      return res.writeHead(416, { "content-range": `bytes */${size}` }).end();
    }
    const { start, end } = range ?? { start: 0, end: size - 1 };
    entry.status = range ? 206 : 200;
    res.writeHead(entry.status, {
      "content-type": "video/webm", "accept-ranges": "bytes", "content-length": String(end - start + 1),
      ...(range ? { "content-range": `bytes ${start}-${end}/${size}` } : {}),
    });
    if (req.method === "HEAD") return res.end();
    entry.length = end - start + 1;
    const bounded = /^bytes=\d+-\d+$/.test(req.headers.range ?? "");
    const stop = file.stall && !bounded && start < file.stall.to ? Math.max(start, file.stall.from) : end + 1;
    const fd = openSync(file.path, "r");
    try {
      for (let pos = start; pos < stop && !res.destroyed; ) {
        const slice = Buffer.alloc(Math.min(16384, stop - pos));
        readSync(fd, slice, 0, slice.length, pos);
        pos += slice.length;
        entry.sent += slice.length;
        if (!res.write(slice)) await drainedOrClosed(res);
      }
    } finally {
      closeSync(fd);
    }
    if (stop <= end) {
      entry.stalled = true;
      if (!res.destroyed) await new Promise((r) => res.once("close", r));
      return;
    }
    res.end();
  });
  server.on("connection", (s) => {
    sockets += 1;
    s.once("close", () => (socketsClosed += 1));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    log,
    url: (p) => origin + p,
    counts: () => ({ sockets, socketsClosed }),
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(() => r()); }),
  };
}

// ---- media ----

const ffmpeg = (args) => run("ffmpeg", ["-nostdin", "-hide_banner", "-loglevel", "error", "-y", ...args], { maxBuffer: 64 * MiB });

// A minute of a moving picture and a tone in one-second clusters (about 30 KB each): a seek
// near the end lies far beyond the bytes the player has, so it asks for a later range (the web
// view's player waits instead for a byte up to 512 KiB past those it has).
const PLAY_SECONDS = 60;
async function makePlayable(path) {
  await ffmpeg(["-f", "lavfi", "-i", `testsrc2=size=160x120:rate=5:duration=${PLAY_SECONDS}`,
    "-f", "lavfi", "-i", `sine=duration=${PLAY_SECONDS}`, "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8",
    "-b:v", "2M", "-qmin", "0", "-qmax", "6", "-g", "5", "-c:a", "libopus", "-b:a", "32k", "-cluster_time_limit", "1000",
    "-f", "webm", path]);
}

// ffmpeg writing to a pipe (no seeking back): a Segment of unknown size, no Cues.
function ffmpegToPipe(args, path) {
  return new Promise((resolve, reject) => {
    const out = openSync(path, "w");
    const p = spawn("ffmpeg", ["-nostdin", "-hide_banner", "-loglevel", "error", "-y", ...args, "pipe:1"],
      { stdio: ["ignore", out, "pipe"] });
    let err = "";
    p.stderr.on("data", (b) => (err += b));
    p.on("error", reject);
    p.on("exit", (code) => {
      closeSync(out);
      if (code === 0) resolve();
      else reject(new Error(`ffmpeg ${path}: ${err.trim()}`));
    });
  });
}

// A Matroska file with a picture, a default audio track, a second one without FlagDefault and
// with a name, a SubRip track in French and an ASS track last.
async function makeTracked(path) {
  const srt = join(dir, "cues.srt");
  writeFileSync(srt, "1\n00:00:00,500 --> 00:00:01,500\nEins\n\n");
  await ffmpegToPipe(["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
    "-i", srt, "-i", srt, "-map", "0", "-map", "1", "-map", "1", "-map", "2", "-map", "3",
    "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus", "-c:s:0", "srt", "-c:s:1", "ass",
    "-metadata:s:a:0", "language=ger", "-disposition:a:0", "default",
    "-metadata:s:a:1", "title=Kommentar", "-disposition:a:1", "0",
    "-metadata:s:s:0", "language=fre", "-metadata:s:s:1", "title=Zeichen", "-f", "matroska"], path);
}

// A WebM whose only subtitles are WebVTT: neither array lists them.
async function makeWebVtt(path) {
  const vtt = join(dir, "cues.vtt");
  writeFileSync(vtt, "WEBVTT\n\n00:00.500 --> 00:01.500\nEins\n");
  await ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
    "-i", vtt, "-map", "0", "-map", "1", "-map", "2", "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8",
    "-c:a", "libopus", "-c:s", "webvtt", "-metadata:s:a:0", "language=eng", "-f", "webm", path]);
}

// What ffprobe reports, in the tracks event's terms. ffmpeg numbers the tracks it writes from 1
// in stream order, writes "und" for a language it was not given (which ffprobe leaves out), and
// writes FlagDefault only when it is 0.
const CODEC_IDS = { opus: "A_OPUS", subrip: "S_TEXT/UTF8", ass: "S_TEXT/ASS", webvtt: "D_WEBVTT/SUBTITLES" };
async function probeTracks(path) {
  const { stdout } = await run("ffprobe", ["-v", "error", "-show_streams", "-of", "json", path]);
  const streams = JSON.parse(stdout).streams.map((s) => ({
    type: s.codec_type,
    number: s.index + 1,
    codec: CODEC_IDS[s.codec_name] ?? s.codec_name,
    language: s.tags?.language ?? "und",
    name: s.tags?.title ?? null,
    default: s.disposition?.default === 1,
  }));
  const text = streams.filter((s) => s.type === "subtitle" && s.codec.startsWith("S_TEXT/"))
    .map(({ number, codec, language, name }) => ({ number, codec, language, name }));
  const audio = streams.filter((s) => s.type === "audio")
    .map(({ number, codec, language, name, default: d }) => ({ number, codec, language, name, default: d }));
  return { streams, text, audio };
}

before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), "tamo-vod-play-"));
  files.play = join(dir, "play.webm");
  files.tracked = join(dir, "tracked.mkv");
  files.vtt = join(dir, "vtt.webm");
  await Promise.all([makePlayable(files.play), makeTracked(files.tracked), makeWebVtt(files.vtt)]);

  const base = readFileSync(files.tracked);
  const { tracks, entries } = layout(base);
  files.within = files.tracked;
  files.between = join(dir, "between.mkv");
  files.past = join(dir, "past.mkv");
  files.across = join(dir, "across.mkv");
  writeFileSync(files.between, padBeforeTracks(base, 3 * MiB));
  writeFileSync(files.past, padBeforeTracks(base, 9 * MiB));
  // The first 2 MiB end one byte into the last track entry: its ID is read, its size is not.
  const last = entries.at(-1);
  writeFileSync(files.across, padBeforeTracks(base, 2 * MiB - 1 - last.start));
  const across = layout(readFileSync(files.across));
  assert.ok(across.tracks.start < 2 * MiB && across.tracks.end > 2 * MiB && across.entries.at(-1).start === 2 * MiB - 1);
  assert.ok(tracks.start < 2 * MiB);

  const playSize = statSync(files.play).size;
  assert.ok(playSize > 1.2 * MiB, `the clip is large enough to seek beyond what the player has (${playSize} bytes)`);
  upstream = await startUpstream({
    // The player's reads stall after about ten seconds of the clip, up to its second half: the
    // read running when the player seeks there is still open, with no byte to send.
    "/movie/play.webm": { path: files.play, stall: { from: Math.floor(playSize / 6), to: Math.floor(playSize / 2) } },
    "/movie/within.mkv": { path: files.within },
    "/movie/between.mkv": { path: files.between },
    "/movie/past.mkv": { path: files.past },
    "/movie/across.mkv": { path: files.across },
    "/movie/vtt.webm": { path: files.vtt },
  });
  app = await launch();
  await app.driver.execAsync(`
    window.__vodEvents = { tracks: [] };
    await window.__XT_NATIVE__.listen("xt:vodproxy-tracks", (e) => window.__vodEvents.tracks.push(e.payload ?? e));`);
});

after(async () => {
  await app?.close();
  await upstream?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function register(path) {
  const reg = await app.driver.invoke("register_vod_proxy", { url: upstream.url(path) });
  assert.ok(reg.ok, JSON.stringify(reg));
  return reg.ok;
}

async function tracksEvent(sessionId) {
  let event;
  await waitFor(async () => {
    const all = JSON.parse(await app.driver.exec("return JSON.stringify(window.__vodEvents.tracks);"));
    event = all.find((t) => t.sessionId === sessionId);
    return event;
  }, "the tracks event", 60000);
  return event;
}

test("the web view plays a provider's WebM through the proxy and seeks; dropped upstream responses are closed", { skip }, async () => {
  const { proxyUrl, sessionId } = await register("/movie/play.webm");
  const d = app.driver;
  await d.exec(`const v = document.createElement("video");
    v.id = "vod-play";
    v.muted = true;
    v.style.cssText = "position:fixed;left:0;top:0;width:480px;height:360px;z-index:2147483647;background:#000";
    document.body.append(v);
    v.src = arguments[0];
    v.play().catch(() => {});`, [proxyUrl]);
  const state = () => d.exec(`const v = document.getElementById("vod-play");
    return { t: v.currentTime, seeking: v.seeking, error: v.error?.message ?? null, ready: v.readyState };`);
  let s;
  await waitFor(async () => {
    s = await state();
    assert.equal(s.error, null);
    return s.t > 0.5;
  }, "the WebM to play from its proxy URL", 60000).catch((e) => assert.fail(`${e.message} (${JSON.stringify(s)})`));
  await expectPicture(app, "#vod-play");

  const seekAt = Date.now();
  const target = PLAY_SECONDS - 8;
  await d.exec(`document.getElementById("vod-play").currentTime = arguments[0];`, [target]);
  await waitFor(async () => {
    s = await state();
    assert.equal(s.error, null);
    return !s.seeking && s.t > target + 1;
  }, "the time to run on after the seek", 60000).catch((e) => assert.fail(`${e.message} (${JSON.stringify(s)})`));
  await expectPicture(app, "#vod-play");
  await screenshot(app, "vod-proxy-play-after-seek");

  const log = () => JSON.stringify(upstream.log.map((r) => ({ ...r, at: r.at - seekAt })));
  // The player's ranges reached the provider as the player sent them: after the seek, one from
  // far into the file, answered 206 from there.
  const size = statSync(files.play).size;
  const afterSeek = upstream.log.filter((r) => r.at >= seekAt && r.range !== HEAD_FIRST && r.range !== HEAD_SECOND);
  const starts = afterSeek.map((r) => Number(/^bytes=(\d+)-\d*$/.exec(r.range ?? "")?.[1] ?? -1));
  assert.ok(starts.some((b) => b > size / 2 && b < size), `ranges after the seek: ${log()}`);
  assert.ok(afterSeek.every((r) => r.status === 206), log());

  // The reads stalled when the player seeked away from them: their connections are closed by the
  // proxy, though the provider had nothing to send on them, while the player plays on.
  const stalled = upstream.log.filter((r) => r.stalled && r.at < seekAt);
  assert.ok(stalled.length > 0, `a read running at the seek: ${log()}`);
  await waitFor(() => stalled.every((r) => r.socketClosed), "the stalled upstream reads closed", 30000)
    .catch((e) => assert.fail(`${e.message}: ${log()}`));
  assert.ok(stalled.every((r) => r.dropped), log());
  assert.ok((await state()).t > target, "still playing");

  // The player goes (it may be filling in the part it skipped, on a stalled read again): every
  // connection the proxy opened to the provider is closed, and each answer was sent whole or
  // dropped.
  await d.exec(`const v = document.getElementById("vod-play"); v.removeAttribute("src"); v.load(); v.remove();`);
  await waitFor(() => upstream.log.every((r) => r.socketClosed) && upstream.counts().sockets === upstream.counts().socketsClosed,
    "every upstream connection closed", 30000)
    .catch((e) => assert.fail(`${e.message}: ${JSON.stringify(upstream.counts())} ${log()}`));
  assert.ok(upstream.log.every((r) => r.dropped || r.sent === r.length), log());
  assert.deepEqual(await d.invoke("unregister_vod_proxy", { sessionId }), { ok: null });
});

test("the tracks a page hears follow the head's 2 MiB and 8 MiB windows", { skip }, async () => {
  const probed = await probeTracks(files.tracked);
  const vtt = await probeTracks(files.vtt);
  // The oracle itself: two text tracks (SubRip, ASS last), two audio tracks, one of them not default.
  assert.deepEqual(probed.text.map((t) => t.codec), ["S_TEXT/UTF8", "S_TEXT/ASS"]);
  assert.deepEqual(probed.audio.map((t) => t.default), [true, false]);
  assert.ok(vtt.streams.some((s) => s.codec === "D_WEBVTT/SUBTITLES"));
  // ffprobe reads on past every window: the files are whole.
  for (const f of [files.between, files.past, files.across]) {
    assert.deepEqual((await probeTracks(f)).streams, probed.streams, f);
  }
  const cases = [
    { name: "within", text: probed.text, audio: probed.audio, reads: [HEAD_FIRST] },
    { name: "between", text: probed.text, audio: probed.audio, reads: [HEAD_FIRST, HEAD_SECOND] },
    { name: "past", text: [], audio: [], reads: [HEAD_FIRST, HEAD_SECOND] },
    // The entries inside the first 2 MiB, and no second read.
    { name: "across", text: probed.text.slice(0, -1), audio: probed.audio, reads: [HEAD_FIRST] },
    { name: "vtt", file: "/movie/vtt.webm", text: [], audio: vtt.audio, reads: [HEAD_FIRST] },
  ];
  const sessions = [];
  for (const c of cases) {
    const path = c.file ?? `/movie/${c.name}.mkv`;
    const { sessionId } = await register(path);
    sessions.push(sessionId);
    const event = await tracksEvent(sessionId);
    assert.deepEqual(event.tracks, c.text, `${c.name}: text tracks`);
    assert.deepEqual(event.audioTracks, c.audio, `${c.name}: audio tracks`);
    assert.deepEqual(upstream.log.filter((r) => r.path === path).map((r) => r.range), c.reads, `${c.name}: head reads`);
  }
  for (const sessionId of sessions) await app.driver.invoke("unregister_vod_proxy", { sessionId });
});
