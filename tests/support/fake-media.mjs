// Small media files for the fake provider, made once per test run with ffmpeg, and a file
// responder with HEAD and single-range support (what players and the stream probe rely on).
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, statSync, createReadStream, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { cachedFolder, linkTree, recipeHash, runFolder } from "./run-cache.mjs";

export const MEDIA_SECONDS = 3;
export const LONG_SECONDS = 30;
export const MOVIE_SECONDS = 90;
export const ARCHIVE_SECONDS = 600;

// A longer low-resolution picture and tone, for movies that play past a resume point.
const long = (seconds, extraTones = 0) => [
  "-f", "lavfi", "-i", `testsrc=size=160x120:rate=10:duration=${seconds}`,
  "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${seconds}`,
  ...Array.from({ length: extraTones }, () => ["-f", "lavfi", "-i", `sine=frequency=660:sample_rate=48000:duration=${seconds}`]).flat(),
];

const SRC = [
  "-f", "lavfi", "-i", `testsrc=size=160x120:rate=10:duration=${MEDIA_SECONDS}`,
  "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${MEDIA_SECONDS}`,
];
const H264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "10"];

// name → ffmpeg arguments after the inputs; every file but the radios carries video and audio.
const RECIPES = {
  "movie.mp4": [...SRC, "-map", "0:v", "-map", "1:a", ...H264, "-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"],
  "movie.mkv": [
    ...SRC, "-f", "lavfi", "-i", `sine=frequency=660:sample_rate=48000:duration=${MEDIA_SECONDS}`,
    "-map", "0:v", "-map", "1:a", "-map", "2:a", ...H264,
    "-c:a:0", "aac", "-b:a:0", "64k", "-c:a:1", "ac3", "-b:a:1", "96k",
    "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra",
  ],
  "movie.avi": [...SRC, "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-q:v", "8", "-c:a", "libmp3lame", "-b:a", "64k"],
  "live.ts": [...SRC, "-map", "0:v", "-map", "1:a", ...H264, "-c:a", "aac", "-b:a", "64k", "-f", "mpegts"],
  // An archive long enough to look at while it plays.
  "live-long.ts": [
    "-f", "lavfi", "-i", `testsrc=size=160x120:rate=10:duration=${LONG_SECONDS}`,
    "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${LONG_SECONDS}`,
    "-map", "0:v", "-map", "1:a", ...H264, "-c:a", "aac", "-b:a", "64k", "-f", "mpegts",
  ],
  // Ten minutes of archive: served at a measured pace, most of it is not buffered for a while.
  "archive-long.ts": [
    "-f", "lavfi", "-i", `testsrc=size=160x120:rate=10:duration=${ARCHIVE_SECONDS}`,
    "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${ARCHIVE_SECONDS}`,
    "-map", "0:v", "-map", "1:a", ...H264, "-c:a", "aac", "-b:a", "32k", "-f", "mpegts",
  ],
  // AC-3 listed before AAC, as some broadcasts carry them.
  "ac3-first.ts": [...SRC, "-map", "0:v", "-map", "1:a", "-map", "1:a", ...H264, "-c:a:0", "ac3", "-c:a:1", "aac", "-f", "mpegts"],
  // Audio the web view's pipeline cannot decode, alone beside the picture.
  "ac3-only.ts": [...SRC, "-map", "0:v", "-map", "1:a", ...H264, "-c:a", "ac3", "-f", "mpegts"],
  "mp2-only.ts": [...SRC, "-map", "0:v", "-map", "1:a", ...H264, "-c:a", "mp2", "-f", "mpegts"],
  // AC-3 beside the picture for long enough that the player's audio checks look at it playing.
  "ac3-long.ts": [
    "-f", "lavfi", "-i", `testsrc=size=160x120:rate=10:duration=${LONG_SECONDS}`,
    "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${LONG_SECONDS}`,
    "-map", "0:v", "-map", "1:a", ...H264, "-c:a", "ac3", "-f", "mpegts",
  ],
  // HEVC beside AAC, which only a web view with an H.265 decoder plays.
  "hevc.ts": [...SRC, "-map", "0:v", "-map", "1:a", "-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
    "-x265-params", "log-level=error:keyint=10", "-c:a", "aac", "-b:a", "64k", "-f", "mpegts"],
  // Radio stations: audio and no picture (no video stream in the programme at all).
  "radio.ts": ["-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${MEDIA_SECONDS}`,
    "-c:a", "aac", "-b:a", "64k", "-f", "mpegts"],
  "radio-mp3.ts": ["-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${MEDIA_SECONDS}`,
    "-c:a", "libmp3lame", "-b:a", "64k", "-f", "mpegts"],
  // A station that plays for two minutes: its end does not come while a test looks at it.
  "radio-long.ts": ["-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${LONG_SECONDS * 4}`,
    "-c:a", "aac", "-b:a", "64k", "-f", "mpegts"],
  "movie-long.mp4": [...long(MOVIE_SECONDS), "-map", "0:v", "-map", "1:a", ...H264, "-c:a", "aac", "-b:a", "48k", "-movflags", "+faststart"],
  // libvpx is slow to encode even at this size: the WebM stays short.
  "movie.webm": [...long(12), "-map", "0:v", "-map", "1:a", "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8",
    "-b:v", "150k", "-g", "10", "-c:a", "libopus", "-b:a", "48k"],
  // Two Opus tracks (440 Hz, then 660 Hz): the web view plays the first, the second needs the remux.
  "two-audio.webm": [...long(12, 1), "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "libvpx", "-deadline", "realtime",
    "-cpu-used", "8", "-b:v", "150k", "-g", "10", "-c:a", "libopus", "-b:a", "48k",
    "-metadata:s:a:0", "language=deu", "-metadata:s:a:1", "language=eng"],
  "two-audio.mp4": [...long(30, 1), "-map", "0:v", "-map", "1:a", "-map", "2:a", ...H264, "-c:a", "aac", "-b:a", "48k",
    "-metadata:s:a:0", "language=deu", "-metadata:s:a:1", "language=eng", "-movflags", "+faststart"],
  "logo.png": ["-f", "lavfi", "-i", "testsrc=size=64x64:rate=1:duration=1", "-frames:v", "1"],
};

export const CONTENT_TYPES = {
  mp4: "video/mp4",
  mkv: "video/x-matroska",
  webm: "video/webm",
  avi: "video/x-msvideo",
  ts: "video/mp2t",
  m3u8: "application/vnd.apple.mpegurl",
  mpd: "application/dash+xml",
  m4s: "video/iso.segment",
  png: "image/png",
};

// Runs ffmpeg quietly in `cwd`; a failure carries its error lines.
export function ffmpeg(args, cwd) {
  return new Promise((resolve, reject) => {
    const p = spawn("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { cwd, stdio: ["ignore", "ignore", "pipe"] });
    let err = "";
    p.stderr.on("data", (d) => (err += d));
    p.on("error", reject);
    p.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`ffmpeg ${args.at(-1)} failed: ${err.trim()}`))));
  });
}

let pending = null;

// Resolves { dir, files: {name → path}, hls and archiveHls: {playlist text, segments: [path]} } (DASH under
// dir/dash/manifest.mpd, HLS as dir/index.m3u8 with dir/seg<n>.ts). The files are encoded once
// per test run; each process gets its own folder of links to them, so a test may add files
// beside them, and the folder goes when the process exits.
export function ensureMedia() {
  if (!pending) pending = viewMedia();
  return pending;
}

async function viewMedia() {
  const shared = await cachedFolder("media", recipeHash(RECIPES, makeMedia.toString()), makeMedia);
  const dir = linkTree(shared, mkdtempSync(join(runFolder(), "media-")));
  process.once("exit", () => rmSync(dir, { recursive: true, force: true }));
  const files = Object.fromEntries(Object.keys(RECIPES).map((n) => [n, join(dir, n)]));
  const numbered = (re, skip) => readdirSync(dir).filter((n) => re.test(n))
    .sort((a, b) => parseInt(a.slice(skip)) - parseInt(b.slice(skip))).map((n) => join(dir, n));
  return {
    dir, files,
    hls: { playlist: readFileSync(join(dir, "index.m3u8"), "utf8"), segments: numbered(/^seg\d+\.ts$/, 3) },
    archiveHls: { playlist: readFileSync(join(dir, "archive.m3u8"), "utf8"), segments: numbered(/^archive\d+\.ts$/, 7) },
  };
}

async function makeMedia(dir) {
  await Promise.all(Object.entries(RECIPES).map(([name, args]) => ffmpeg([...args, name], dir)));
  await ffmpeg(["-i", "live.ts", "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
    "-hls_segment_filename", "seg%d.ts", "index.m3u8"], dir);
  // The long archive as HLS too, in ten-second segments (archive<n>.ts).
  await ffmpeg(["-i", "archive-long.ts", "-c", "copy", "-f", "hls", "-hls_time", "10", "-hls_playlist_type", "vod",
    "-hls_segment_filename", "archive%d.ts", "archive.m3u8"], dir);
  // DASH: the MP4's H.264 and AAC cut into one-second fragments beside a static manifest.
  mkdirSync(join(dir, "dash"));
  await ffmpeg(["-i", "movie.mp4", "-map", "0", "-c", "copy", "-f", "dash", "-seg_duration", "1",
    "-use_template", "1", "-use_timeline", "0", "dash/manifest.mpd"], dir);
}

// An SRT text from [start s, end s, text] cues.
export function srtText(cues) {
  const t = (s) => {
    const ms = Math.round(s * 1000);
    const p = (n, w = 2) => String(n).padStart(w, "0");
    return `${p(Math.floor(ms / 3600000))}:${p(Math.floor(ms / 60000) % 60)}:${p(Math.floor(ms / 1000) % 60)},${p(ms % 1000, 3)}`;
  };
  return cues.map(([a, b, text], i) => `${i + 1}\n${t(a)} --> ${t(b)}\n${text}\n`).join("\n");
}

export const SUBS_SECONDS = 12;
export const HLS_SUBTITLE_CUES = {
  en: [[0.5, 2.5, "Hello one"], [3, 5, "Hello two"], [6, 8, "Hello three"]],
  de: [[1, 3, "Hallo eins"], [4, 6, "Hallo zwei"], [7, 9, "Hallo drei"]],
};
let pendingSubs = null;

// HLS with two WebVTT subtitle renditions (English, German) beside one picture-and-tone variant,
// made on first request under the media directory: "/subs/master.m3u8" (renditions named
// "English" and "Deutsch", neither a default) and the renditions' playlists
// "/subs/out_en_vtt.m3u8", "/subs/out_de_vtt.m3u8". Resolves the folder.
export function ensureHlsSubtitles() {
  pendingSubs ??= (async () => {
    const { dir } = await ensureMedia();
    const shared = await cachedFolder("hls-subs", recipeHash(HLS_SUBTITLE_CUES, SUBS_SECONDS, makeHlsSubtitles.toString()), makeHlsSubtitles);
    return linkTree(shared, join(dir, "subs"));
  })();
  return pendingSubs;
}

async function makeHlsSubtitles(root) {
  writeFileSync(join(root, "en.srt"), srtText(HLS_SUBTITLE_CUES.en));
  writeFileSync(join(root, "de.srt"), srtText(HLS_SUBTITLE_CUES.de));
  // ffmpeg writes one subtitle rendition per variant: two variants over the same picture, of
  // which the master below keeps one.
  await ffmpeg(["-f", "lavfi", "-i", `testsrc=size=160x120:rate=10:duration=${SUBS_SECONDS}`,
    "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${SUBS_SECONDS}`, "-i", "en.srt", "-i", "de.srt",
    "-map", "0:v", "-map", "1:a", "-map", "2", "-map", "0:v", "-map", "1:a", "-map", "3", ...H264, "-c:a", "aac", "-b:a", "48k",
    "-c:s", "webvtt", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod", "-master_pl_name", "ffmpeg-master.m3u8",
    "-var_stream_map", "v:0,a:0,s:0,sgroup:subs,language:en,name:en v:1,a:1,s:1,sgroup:subs,language:de,name:de",
    "-hls_segment_filename", "seg_%v_%d.ts", "out_%v.m3u8"], root);
  // The cue times count from the start of the mux; hls.js places cues by the stream's clock,
  // which a segment states in its X-TIMESTAMP-MAP (this ffmpeg writes none).
  const { stdout } = await new Promise((res, rej) => execFile("ffprobe", ["-v", "error", "-show_entries", "stream=start_pts",
    "-of", "csv=p=0", join(root, "seg_en_0.ts")], (e, stdout) => (e ? rej(e) : res({ stdout }))));
  const mpegts = Math.min(...stdout.split(/\s+/).filter(Boolean).map(Number));
  for (const name of readdirSync(root).filter((n) => n.endsWith(".vtt"))) {
    const text = readFileSync(join(root, name), "utf8");
    writeFileSync(join(root, name), text.replace(/^WEBVTT[^\n]*\n/, `WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:${mpegts},LOCAL:00:00:00.000\n`));
  }
  const media = (lang, name) => `#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="${name}",DEFAULT=NO,AUTOSELECT=NO,LANGUAGE="${lang}",URI="out_${lang}_vtt.m3u8"`;
  writeFileSync(join(root, "master.m3u8"), ["#EXTM3U", "#EXT-X-VERSION:3", media("en", "English"), media("de", "Deutsch"),
    '#EXT-X-STREAM-INF:BANDWIDTH=140000,RESOLUTION=160x120,CODECS="avc1.42c00a,mp4a.40.2",SUBTITLES="subs"', "out_en.m3u8", ""].join("\n"));
}

export const REMUX_SECONDS = 900;
export const REMUX_CUES = [
  { start: 1, end: 4, text: "Erster Untertitel" },
  { start: 601, end: 605, text: "Nach zehn Minuten" },
];
let remuxPending = null;

// A 15-minute Matroska file beside the others, with AAC (440 Hz, English), AC-3 (660 Hz, French)
// and German SRT subtitles; made only for the tests that ask (it takes a while to encode).
export function ensureRemuxMedia() {
  remuxPending ??= (async () => {
    const media = await ensureMedia();
    const shared = await cachedFolder("remux", recipeHash(REMUX_SECONDS, REMUX_CUES, makeRemuxMedia.toString()), makeRemuxMedia);
    linkTree(shared, media.dir);
    media.files["movie-remux.mkv"] = join(media.dir, "movie-remux.mkv");
    return media;
  })();
  return remuxPending;
}

async function makeRemuxMedia(dir) {
  writeFileSync(join(dir, "movie-remux.srt"), srtText(REMUX_CUES.map((c) => [c.start, c.end, c.text])));
  await ffmpeg([
    "-f", "lavfi", "-i", `testsrc=size=160x120:rate=10:duration=${REMUX_SECONDS}`,
    "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${REMUX_SECONDS}`,
    "-f", "lavfi", "-i", `sine=frequency=660:sample_rate=48000:duration=${REMUX_SECONDS}`,
    "-i", "movie-remux.srt",
    "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:s", ...H264,
    "-c:a:0", "aac", "-b:a:0", "32k", "-c:a:1", "ac3", "-b:a:1", "32k", "-c:s", "srt",
    "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra", "-metadata:s:s:0", "language=deu",
    "movie-remux.mkv",
  ], dir);
}

// Parses a Range header against a size: null (no usable range: send the whole file),
// {start, end} (inclusive), or "unsatisfiable". Several ranges are answered with the whole file.
export function parseRange(header, size) {
  if (!header) return null;
  const m = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!m || (m[1] === "" && m[2] === "")) return null;
  let start, end;
  if (m[1] === "") {
    const suffix = Number(m[2]);
    if (suffix === 0) return "unsatisfiable";
    start = Math.max(0, size - suffix);
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === "" ? size - 1 : Math.min(Number(m[2]), size - 1);
    if (m[2] !== "" && Number(m[2]) < start) return null;
  }
  if (start >= size) return "unsatisfiable";
  return { start, end };
}

// Answers GET or HEAD for one file. `send(res, status, headers, bodyStream|null)` lets the
// provider apply its body faults (slow, wrong type) to media too.
export function serveFile(req, path, contentType, send) {
  const size = statSync(path).size;
  const base = { "content-type": contentType, "accept-ranges": "bytes" };
  const range = parseRange(req.headers.range, size);
  const head = req.method === "HEAD";
  if (range === "unsatisfiable") {
    return send(416, { ...base, "content-range": `bytes */${size}`, "content-length": "0" }, null);
  }
  if (range) {
    const len = range.end - range.start + 1;
    return send(206, { ...base, "content-range": `bytes ${range.start}-${range.end}/${size}`, "content-length": String(len) },
      head ? null : createReadStream(path, { start: range.start, end: range.end }));
  }
  return send(200, { ...base, "content-length": String(size) }, head ? null : createReadStream(path));
}

// A loopback file server over the media directory: "/movie.mp4", "/index.m3u8", "/seg0.ts",
// "/dash/manifest.mpd", and any extra files given as {path: {type, body}}. `cors` adds an
// Access-Control-Allow-Origin header (the web view's own fetch needs it); a fault answers
// requests whose path matches with a status, `times` times (every time without it), once
// `after` matching requests went through (with `method`, only requests of that method match);
// the status "hang" never answers (a stalled feed), the
// status "cut" sends the file as a live feed (no length) that ends after `bytes` bytes.
//
//   const srv = await startMediaServer({ cors: true, extra: {"/fake.ts": {type, body}} });
//   srv.url("/index.m3u8"); srv.setFault({ path: /\.ts$/, status: 500, times: 2 }); srv.log
//   srv.setFault({ path: /^\/seg/, status: "hang", after: 3 })
//   srv.setFault({ path: /^\/live\.ts$/, status: "cut", bytes: 40000 })
//   srv.setFault({ path: /\.ts$/, status: 405, method: "HEAD" })
export async function startMediaServer({ cors = true, extra = {} } = {}) {
  const { createServer } = await import("node:http");
  const { resolve, sep } = await import("node:path");
  const media = await ensureMedia();
  const root = resolve(media.dir);
  const log = [];
  let faults = [];
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    log.push({ method: req.method, path, headers: req.headers });
    const base = cors ? { "access-control-allow-origin": "*", "access-control-allow-headers": "*",
      "access-control-expose-headers": "content-range, content-length" } : {};
    if (req.method === "OPTIONS") {
      res.writeHead(cors ? 204 : 405, base);
      return res.end();
    }
    const fault = faults.find((f) => f.path.test(path) && (!f.method || f.method === req.method) && f.times !== 0 && f.after-- <= 0);
    if (fault) {
      if (fault.times > 0) fault.times -= 1;
      if (fault.status === "hang") return;
      if (fault.status === "cut") return cut(req, res, base, fault.bytes, path);
      res.writeHead(fault.status, { ...base, "content-type": "text/plain" });
      return res.end(`fault ${fault.status}`);
    }
    if (extra[path]) {
      const { type, body } = extra[path];
      const bytes = Buffer.from(body);
      res.writeHead(200, { ...base, "content-type": type, "content-length": String(bytes.length) });
      return res.end(req.method === "HEAD" ? undefined : bytes);
    }
    const file = resolve(root, "." + path);
    let ok = false;
    try {
      ok = (file === root || file.startsWith(root + sep)) && statSync(file).isFile();
    } catch {}
    if (!ok) {
      res.writeHead(404, { ...base, "content-type": "text/plain" });
      return res.end("not found");
    }
    const ext = file.slice(file.lastIndexOf(".") + 1);
    serveFile(req, file, CONTENT_TYPES[ext] ?? "application/octet-stream", (status, headers, body) => {
      res.writeHead(status, { ...base, ...headers });
      if (body) body.pipe(res);
      else res.end();
    });
  });
  function cut(req, res, base, bytes, path) {
    const file = resolve(root, "." + path);
    const ext = file.slice(file.lastIndexOf(".") + 1);
    const body = extra[path] ? Buffer.from(extra[path].body) : readFileSync(file);
    res.writeHead(200, { ...base, "content-type": extra[path]?.type ?? CONTENT_TYPES[ext] ?? "application/octet-stream" });
    // Written before the end, so the answer goes out chunked, without a length.
    if (req.method !== "HEAD") res.write(body.subarray(0, bytes));
    res.end();
  }
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    log,
    url: (p) => origin + p,
    setFault: ({ path, status = 500, times = -1, after = 0, bytes = 0, method = null }) => faults.push({ path, status, times, after, bytes, method }),
    clearFaults: () => void (faults = []),
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
  };
}
