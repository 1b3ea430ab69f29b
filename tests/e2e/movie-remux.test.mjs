// Matroska movies from the detail page in the real program, through the VOD proxy and the ffmpeg
// remux: the fake provider's 15-minute MKV (AAC, AC-3, SRT) plays with its whole length on the seek
// bar and its subtitle cues, its AC-3 track plays as AAC, a seek far ahead starts a new session
// there while one inside the buffer does not, an "ended" half-way restarts the remux, ffmpeg
// killed three times gives two restarts and then the verdict, a provider that answers 404 gets
// the source-unavailable toast, an MP4's second audio track switches through the remux, a WebM's
// second track plays through a WebM remux with its picture, a finished download's MKV plays from
// its file, and an unusable custom ffmpeg path is passed over with one warning.
import { after, before, test } from "node:test";
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";
import { bundleModuleExports, childProcesses, launch, programLog, programPid, sharedProgram, waitFor, ORIGIN } from "../support/harness.mjs";
import { makeCatalogue, startFakeProviders } from "../support/fake-provider.mjs";
import { ensureRemuxMedia, REMUX_CUES, REMUX_SECONDS } from "../support/fake-media.mjs";
import { expectPicture, expectVisible, screenshot } from "../support/sight.mjs";

const MOVIE = 307;
// The fake provider's two-track WebM (VP8, two Opus tracks).
const WEBM_SECONDS = 12;
let fakes, app, pid, playlistId, media;

// The playlists live on the shared program's HOME, so a restarted program still has them.
const shared = sharedProgram({ onStart: (started) => { app = started; pid = programPid(started.home); } });
const sharedTest = (name, ...rest) => {
  const body = rest.pop();
  test(name, ...rest, (t) => shared.again(t, () => body(t)));
};

before(async () => {
  media = await ensureRemuxMedia();
  // One server: the play URL is used without a mirror probe.
  fakes = await startFakeProviders({ mirrors: 0, catalogue: makeCatalogue({ playback: true }) });
  const bundle = await bundleModuleExports("playlist-store.ts", "XtStore");
  await shared.start();
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const p = fakes.primary;
  const added = await d.execAsync(`const e = await XtStore.playlistStore.addEntry(a[0]);
    await XtStore.playlistStore.selectEntry(e._id); return e._id;`,
  [{ type: "xtream", title: "Fake TV", serverUrl: p.url, username: p.username, password: p.password }]);
  assert.ok(added.ok, added.err);
  playlistId = added.ok;
});

after(async () => {
  await shared.close();
  await fakes?.close();
});

const playbackLog = () =>
  programLog(app.home).split("\n").filter((l) => /vod-|movie-detail|movies-detail|player|mpegts/.test(l)).slice(-16).join("\n");
const video = (d) => d.exec(`const v = document.querySelector("#movie-detail-player-wrap video");
  return v && { t: v.currentTime, dur: v.duration, paused: v.paused, ready: v.readyState, seeking: v.seeking,
    audio: v.webkitAudioDecodedByteCount ?? null, error: v.error?.message ?? null,
    buffered: Array.from({ length: v.buffered.length }, (_, i) => [v.buffered.start(i), v.buffered.end(i)]) };`);
const waitVideo = (d, what, test, ms = 90000) =>
  waitFor(async () => { const v = await video(d); return v && test(v); }, what, ms).catch(async (e) => {
    throw new Error(`${e.message}; video ${JSON.stringify(await video(d))}\n${playbackLog()}`);
  });
const toasts = (d) => d.exec(`return Array.from(document.querySelectorAll(".xt-toast__title"), (e) => e.textContent)`);
const waitToast = (d, want, ms = 120000) =>
  waitFor(async () => (await toasts(d)).includes(want), `the toast ${JSON.stringify(want)}`, ms).catch(async (e) => {
    throw new Error(`${e.message}; toasts: ${JSON.stringify(await toasts(d))}\n${playbackLog()}`);
  });
// Remux sessions the page registered (its log line per session) and the arguments of the ffmpeg
// that serves the current one.
const sessions = () => programLog(app.home).split("\n").filter((l) => l.includes("[xt:vod-mount] remux session registered")).length;
const ffmpegArgs = (proc) => readFileSync(`/proc/${proc}/cmdline`, "utf8").split("\0");
const argAfter = (args, flag) => (args.includes(flag) ? args[args.indexOf(flag) + 1] : null);
async function currentFfmpeg(what) {
  let procs = [];
  await waitFor(() => (procs = ffmpegs()).length === 1, what, 60000);
  return { pid: procs[0], args: ffmpegArgs(procs[0]) };
}
const cueTexts = (d) => d.exec(`const v = document.querySelector("#movie-detail-player-wrap video");
  const out = [];
  for (const t of Array.from(v.textTracks)) {
    if (t.mode === "disabled") t.mode = "hidden";
    for (const c of Array.from(t.cues ?? [])) out.push(c.text);
  }
  return out;`);
const ffmpegs = () => childProcesses(pid, "ffmpeg");

async function openAndPlay(d, id = MOVIE) {
  await d.go(`${ORIGIN}/movies/detail?id=${id}`);
  await waitFor(async () => (await d.exec(`return !document.getElementById("movie-detail-title").hidden`)), "the title shown", 60000);
  await d.exec(`document.getElementById("movie-detail-play").focus()`);
  await d.press("Enter");
}

sharedTest("the MKV plays through the remux with its whole length and cues; its AC-3 track plays as AAC", async () => {
  const d = app.driver;
  await openAndPlay(d);
  await waitVideo(d, "the remux plays", (v) => v.t > 1.5);
  let ff = await currentFfmpeg("the remux's ffmpeg");
  assert.match(argAfter(ff.args, "-i"), /^http:\/\/127\.0\.0\.1:\d+\//, "ffmpeg reads from the VOD proxy");
  assert.deepEqual([argAfter(ff.args, "-ss"), ff.args.at(ff.args.indexOf("-map") + 3)], [null, "0:a:0?"]);
  await waitVideo(d, "the seek bar spans the whole movie", (v) => Math.abs(v.dur - REMUX_SECONDS) < 2);
  await expectPicture(app, "#movie-detail-player-wrap video");
  await waitFor(async () => (await cueTexts(d)).includes(REMUX_CUES[0].text), "the first subtitle cue", 60000).catch(async (e) => {
    throw new Error(`${e.message}; cues ${JSON.stringify(await cueTexts(d))}\n${playbackLog()}`);
  });
  await expectVisible(d, "#movie-detail-player-wrap video");
  await screenshot(app, "movie-remux-playing");

  // The second audio track (AC-3, which the web view does not decode) comes back as AAC.
  const tracks = JSON.parse(await d.exec(`return JSON.stringify(window.__xtMovieDetail.audioSource()?.list() ?? [])`));
  assert.deepEqual(tracks.map((t) => t.id), ["mkv:2", "mkv:3"]);
  const before = (await video(d)).t;
  const n = sessions();
  await d.exec(`window.__xtMovieDetail.audioSource().select("mkv:3")`);
  await waitFor(() => sessions() === n + 1, "a session for the second track");
  await waitFor(() => ffmpegs().length === 1 && ffmpegs()[0] !== ff.pid, "the second track's ffmpeg", 60000);
  ff = await currentFfmpeg("the second track's ffmpeg");
  assert.equal(ff.args.at(ff.args.indexOf("-map") + 3), "0:a:1?");
  assert.equal(argAfter(ff.args, "-c:a"), "aac");
  assert.ok(Number(argAfter(ff.args, "-ss")) >= before - 1, `started at the position (${argAfter(ff.args, "-ss")} against ${before})`);
  await waitVideo(d, "the second track's session plays", (v) => v.t > before + 2 && v.buffered.some(([s]) => s >= before - 2));
  assert.equal(await d.exec(`return window.__xtMovieDetail.audioSource().list().find((t) => t.active)?.id`), "mkv:3");
});

sharedTest("an MP4 with two audio tracks lists both; the second plays through the remux from the position", async () => {
  const d = app.driver;
  await openAndPlay(d, 303);
  await waitVideo(d, "the MP4 plays directly", (v) => v.t > 1.5);
  assert.deepEqual(ffmpegs(), [], "the first track plays without ffmpeg");
  const list = () => d.exec(`return JSON.stringify(window.__xtMovieDetail.audioSource()?.list() ?? [])`).then(JSON.parse);
  await waitFor(async () => (await list()).length === 2, "both audio tracks listed", 60000).catch(async (e) => {
    throw new Error(`${e.message}; tracks ${JSON.stringify(await list())}\n${playbackLog()}`);
  });
  const [first, second] = await list();
  assert.deepEqual([first.active, second.active], [true, false]);
  const before = (await video(d)).t;
  await d.exec(`window.__xtMovieDetail.audioSource().select(arguments[0])`, [second.id]);
  const ff = await currentFfmpeg("the second track's ffmpeg").catch((e) => {
    throw new Error(`${e.message}; tracks ${JSON.stringify([first, second])}\n${playbackLog()}`);
  });
  assert.equal(ff.args.at(ff.args.indexOf("-map") + 3), "0:a:1?");
  assert.ok(Number(argAfter(ff.args, "-ss") ?? 0) >= before - 1, `started at the position (${argAfter(ff.args, "-ss")} against ${before})`);
  await waitVideo(d, "the second track plays on from there", (v) => v.t > before + 2);
  assert.equal((await list()).find((t) => t.active)?.id, second.id);
  await screenshot(app, "movie-remux-mp4-second-track");
});

sharedTest("a WebM's second audio track remuxes from the VOD proxy URL and plays on from the position", async () => {
  const d = app.driver;
  await openAndPlay(d, 308);
  await waitVideo(d, "the WebM plays from its proxy URL", (v) => v.t > 1);
  assert.deepEqual(ffmpegs(), [], "the first track plays without ffmpeg");
  const list = () => d.exec(`return JSON.stringify(window.__xtMovieDetail.audioSource()?.list() ?? [])`).then(JSON.parse);
  await waitFor(async () => (await list()).length === 2, "both audio tracks listed", 60000).catch(async (e) => {
    throw new Error(`${e.message}; tracks ${JSON.stringify(await list())}\n${playbackLog()}`);
  });
  const [first, second] = await list();
  const before = (await video(d)).t;
  await d.exec(`window.__xtMovieDetail.audioSource().select(arguments[0])`, [second.id]);
  const ff = await currentFfmpeg("the second track's ffmpeg").catch((e) => {
    throw new Error(`${e.message}; tracks ${JSON.stringify([first, second])}\n${playbackLog()}`);
  });
  assert.match(argAfter(ff.args, "-i"), /^http:\/\/127\.0\.0\.1:\d+\//, "ffmpeg reads from the VOD proxy");
  assert.equal(ff.args.at(ff.args.indexOf("-map") + 3), "0:a:1?");
  // VP8 survives only in WebM; the Opus track goes in as it is.
  assert.deepEqual([argAfter(ff.args, "-f"), argAfter(ff.args, "-c:v"), argAfter(ff.args, "-c:a")], ["webm", "copy", "copy"]);
  const start = Number(argAfter(ff.args, "-ss") ?? 0);
  assert.ok(start >= before - 1, `started at the position (${start} against ${before})`);
  // On the item's timeline: from the position on, not from 0, with the whole length on the seek bar.
  await waitVideo(d, "the second track plays on from there", (v) => v.t > before + 2 && v.buffered.some(([s]) => s >= start - 2));
  // The item is short: frames and time are looked at while it still plays, the picture after.
  const frames = () => d.exec(`return document.querySelector("#movie-detail-player-wrap video").getVideoPlaybackQuality().totalVideoFrames`);
  const shown = await frames();
  const at = (await video(d)).t;
  await waitFor(async () => (await frames()) > shown + 5 && (await video(d)).t > at + 1, "new frames and time going on", 60000);
  await waitVideo(d, "the seek bar spans the whole WebM", (v) => Math.abs(v.dur - WEBM_SECONDS) < 2);
  await expectPicture(app, "#movie-detail-player-wrap video");
  assert.equal((await list()).find((t) => t.active)?.id, second.id);
  await expectVisible(d, "#movie-detail-player-wrap video");
  await screenshot(app, "movie-remux-webm-second-track");
});

sharedTest("a finished download's MKV plays through the remux from its file, not from the provider", async () => {
  const d = app.driver;
  const dir = join(app.home, "Downloads");
  mkdirSync(dir, { recursive: true });
  const path = join(dir, "Remux Film.mkv");
  copyFileSync(media.files["movie-remux.mkv"], path);
  const p = fakes.primary;
  // The provider would refuse the file: whatever plays comes from the disk.
  await p.setFault({ kind: "error", status: 404, path: `/movie/${p.username}/${p.password}/${MOVIE}.mkv` });
  await d.exec(`localStorage.setItem("xt_download_dir", arguments[1]);
    localStorage.setItem("xt_downloads", JSON.stringify([{ id: "dl-remux", url: arguments[2], title: "Remux Film", path: arguments[0],
      ext: "mkv", bytesDone: 1, bytesTotal: 1, status: "done", startedAt: Date.now(), error: "",
      source: { kind: "vod", playlistId: arguments[3], id: ${MOVIE}, logo: null }, nfo: null }]));`,
  [path, dir, `${p.url}/movie/${p.username}/${p.password}/${MOVIE}.mkv`, playlistId]);
  try {
    await openAndPlay(d);
    await waitVideo(d, "the download plays through the remux", (v) => v.t > 1.5);
    const ff = await currentFfmpeg("the download's ffmpeg");
    assert.match(argAfter(ff.args, "-i"), /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]+\/stream\.mkv$/i, "ffmpeg reads the file's loopback URL");
    await waitVideo(d, "the seek bar spans the whole movie", (v) => Math.abs(v.dur - REMUX_SECONDS) < 2);
    await expectPicture(app, "#movie-detail-player-wrap video");
    await screenshot(app, "movie-remux-download");
  } finally {
    await d.exec(`localStorage.removeItem("xt_downloads"); localStorage.removeItem("xt_download_dir");`);
    await p.clearFaults();
  }
});

sharedTest("a custom ffmpeg path that is not usable is passed over with one warning per value; the movie still plays", async () => {
  const d = app.driver;
  const warned = () => programLog(app.home).split("\n").filter((l) => l.includes("custom ffmpeg path is not usable")).length;
  const n = warned();
  await d.exec(`localStorage.setItem("xt_ffmpeg_path", "/nonexistent/ffmpeg")`);
  try {
    await openAndPlay(d, 305);
    await waitToast(d, "Custom FFmpeg path isn't usable - using the bundled FFmpeg instead");
    await expectVisible(d, ".xt-toast");
    await screenshot(app, "movie-remux-custom-path");
    await waitVideo(d, "the MKV plays through the bundled ffmpeg", (v) => v.t > 0.5);
    assert.equal(warned(), n + 1);
    const played = sessions();
    // A second play on the same page with the same value asks nothing and warns no more.
    await d.exec(`document.getElementById("movie-detail-play").focus()`);
    await d.press("Enter");
    await waitFor(() => sessions() > played, "the second play's session", 60000);
    assert.equal(warned(), n + 1);
  } finally {
    await d.exec(`localStorage.removeItem("xt_ffmpeg_path")`);
  }
});

sharedTest("a seek inside the buffer keeps the session; ten minutes ahead starts one there; an early ended restarts it", async () => {
  const d = app.driver;
  await openAndPlay(d);
  await waitVideo(d, "the remux plays", (v) => v.t > 3 && v.buffered.some(([, e]) => e > 5));
  const n = sessions();
  await d.exec(`const v = document.querySelector("#movie-detail-player-wrap video"); v.currentTime = Math.max(0, v.currentTime - 2);`);
  await waitVideo(d, "playing on after the short seek", (v) => !v.seeking && v.t > 3);
  assert.equal(sessions(), n, `no new session for a seek inside the buffer\n${playbackLog()}`);

  // Counted as "more than before": a loaded machine may add a stall restart of its own.
  await d.exec(`document.querySelector("#movie-detail-player-wrap video").currentTime = 600`);
  await waitFor(() => sessions() > n, "a session from the seek position", 60000);
  const ff = await currentFfmpeg("the ffmpeg from 600 s");
  assert.ok(Math.abs(Number(argAfter(ff.args, "-ss")) - 600) < 1, `from 600 s (${argAfter(ff.args, "-ss")})\n${playbackLog()}`);
  await waitVideo(d, "playing from ten minutes on", (v) => v.t > 601 && v.t < 640);
  await waitVideo(d, "the seek bar still spans the whole movie", (v) => Math.abs(v.dur - REMUX_SECONDS) < 2);
  await waitFor(async () => (await cueTexts(d)).includes(REMUX_CUES[1].text), "the cue after ten minutes", 60000);

  // An "ended" half-way is a remux that died, not the end of the movie.
  const at600 = sessions();
  await d.exec(`document.querySelector("#movie-detail-player-wrap video").currentTime = 450`);
  await waitFor(() => sessions() > at600, "a session from 450 s", 60000);
  await waitVideo(d, "playing from 450 s", (v) => v.t > 451);
  const at450 = sessions();
  await d.exec(`document.querySelector("#movie-detail-player-wrap video").dispatchEvent(new Event("ended"))`);
  await waitFor(() => sessions() > at450, "the remux restarted after the early ended", 60000);
  await waitFor(() => ffmpegs().length === 1 && Number(argAfter(ffmpegArgs(ffmpegs()[0]), "-ss")) >= 450, "an ffmpeg from 450 s on", 60000);
  assert.match(programLog(app.home), /ignoring a premature ended event short of the known duration/);
  await waitVideo(d, "playing again", (v) => v.t > 452);
});

sharedTest("ffmpeg killed three times restarts twice, then the verdict toast shows", async () => {
  const d = app.driver;
  await openAndPlay(d);
  await waitVideo(d, "the remux plays", (v) => v.t > 1);
  const n = sessions();
  for (let kill = 1; kill <= 3; kill++) {
    let victims = [];
    await waitFor(() => (victims = ffmpegs()).length === 1, `the ffmpeg before kill ${kill}`, 60000);
    process.kill(victims[0], "SIGKILL");
    if (kill < 3) {
      await waitFor(() => sessions() === n + kill, `restart ${kill}`, 60000).catch(async (e) => {
        throw new Error(`${e.message}\n${playbackLog()}`);
      });
      await waitFor(() => ffmpegs().some((p) => p !== victims[0]), `a new ffmpeg after kill ${kill}`, 60000);
    }
  }
  await waitToast(d, "The built-in player can't play MKV files on this platform.");
  assert.equal(sessions(), n + 2, "two restarts, no third");
  await expectVisible(d, "#movie-detail-poster");
  await screenshot(app, "movie-remux-verdict");
  await waitFor(() => ffmpegs().length === 0, "no ffmpeg left after the verdict");
});

sharedTest("a provider that answers 404 for the file gets the source-unavailable toast", async () => {
  const d = app.driver;
  const p = fakes.primary;
  await p.setFault({ kind: "error", status: 404, path: `/movie/${p.username}/${p.password}/${MOVIE}.mkv` });
  try {
    await openAndPlay(d);
    await waitToast(d, "The provider isn't serving this file right now (it may be temporarily unavailable).");
    await expectVisible(d, "#movie-detail-poster");
  } finally {
    await p.clearFaults();
  }
  await waitFor(() => ffmpegs().length === 0, "no ffmpeg left");
});
