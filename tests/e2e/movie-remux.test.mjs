// Matroska movies from the detail page in the real program, through the VOD proxy and the ffmpeg
// remux: the fake provider's 15-minute MKV (AAC, AC-3, SRT) plays with its whole length on the seek
// bar and its subtitle cues, its AC-3 track plays as AAC, a seek far ahead starts a new session
// there while one inside the buffer does not, an "ended" half-way restarts the remux, ffmpeg
// killed three times gives two restarts and then the verdict, and a provider that answers 404 gets
// the source-unavailable toast.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { bundleModuleExports, childProcesses, launch, programLog, programPid, waitFor, ORIGIN } from "../support/harness.mjs";
import { makeCatalogue, startFakeProviders } from "../support/fake-provider.mjs";
import { ensureRemuxMedia, REMUX_CUES, REMUX_SECONDS } from "../support/fake-media.mjs";
import { expectPicture, expectVisible, screenshot } from "../support/sight.mjs";

const MOVIE = 307;
let fakes, app, pid;

before(async () => {
  await ensureRemuxMedia();
  // One server: the play URL is used without a mirror probe.
  fakes = await startFakeProviders({ mirrors: 0, catalogue: makeCatalogue({ playback: true }) });
  const bundle = await bundleModuleExports("playlist-store.ts", "XtStore");
  app = await launch();
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const p = fakes.primary;
  const added = await d.execAsync(`const e = await XtStore.playlistStore.addEntry(a[0]);
    await XtStore.playlistStore.selectEntry(e._id); return e._id;`,
  [{ type: "xtream", title: "Fake TV", serverUrl: p.url, username: p.username, password: p.password }]);
  assert.ok(added.ok, added.err);
  pid = programPid(app.home);
});

after(async () => {
  await app?.close();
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
// The remux commands the page sends, recorded in the page on their way to the program.
const recordRemuxCalls = (d) => d.exec(`window.__remuxCalls = [];
  const b = window.__XT_NATIVE__, inner = b.invoke.bind(b);
  b.invoke = (cmd, args) => {
    if (/vod_audio_remux/.test(cmd)) window.__remuxCalls.push([cmd, args]);
    return inner(cmd, args);
  };`);
const registrations = async (d) =>
  JSON.parse(await d.exec(`return JSON.stringify(window.__remuxCalls.filter(([c]) => c === "register_vod_audio_remux").map(([, a]) => a))`));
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
  await recordRemuxCalls(d);
  await d.exec(`document.getElementById("movie-detail-play").focus()`);
  await d.press("Enter");
}

test("the MKV plays through the remux with its whole length and cues; its AC-3 track plays as AAC", async () => {
  const d = app.driver;
  await openAndPlay(d);
  await waitVideo(d, "the remux plays", (v) => v.t > 1.5);
  const [first] = await registrations(d);
  assert.match(first.url, /^http:\/\/127\.0\.0\.1:\d+\//, "ffmpeg reads from the VOD proxy");
  assert.deepEqual([first.audioStreamIndex, first.startSeconds, first.transcodeAudio], [0, 0, false]);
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
  await d.exec(`window.__xtMovieDetail.audioSource().select("mkv:3")`);
  await waitFor(async () => (await registrations(d)).length === 2, "a session for the second track");
  const second = (await registrations(d))[1];
  assert.equal(second.audioStreamIndex, 1);
  assert.equal(second.transcodeAudio, true);
  assert.ok(second.startSeconds >= before - 1, `started at the position (${second.startSeconds} against ${before})`);
  const audioAt = (await video(d)).audio;
  await waitVideo(d, "the AAC of the second track decodes", (v) => v.t > second.startSeconds + 1 && v.audio > audioAt);
  assert.equal(await d.exec(`return window.__xtMovieDetail.audioSource().list().find((t) => t.active)?.id`), "mkv:3");
  await waitFor(() => ffmpegs().length === 1, "one ffmpeg for the one session");
});

test("a seek inside the buffer keeps the session; ten minutes ahead starts one there; an early ended restarts it", async () => {
  const d = app.driver;
  await openAndPlay(d);
  await waitVideo(d, "the remux plays", (v) => v.t > 3 && v.buffered.some(([, e]) => e > 5));
  const n = (await registrations(d)).length;
  await d.exec(`const v = document.querySelector("#movie-detail-player-wrap video"); v.currentTime = Math.max(0, v.currentTime - 2);`);
  await waitVideo(d, "playing on after the short seek", (v) => !v.seeking && v.t > 3);
  assert.equal((await registrations(d)).length, n, "no new session for a seek inside the buffer");

  await d.exec(`document.querySelector("#movie-detail-player-wrap video").currentTime = 610`);
  await waitFor(async () => (await registrations(d)).length === n + 1, "a session from the seek position");
  assert.ok(Math.abs((await registrations(d))[n].startSeconds - 610) < 1);
  await waitVideo(d, "playing from ten minutes on", (v) => v.t > 611 && v.t < 640);
  await waitVideo(d, "the seek bar still spans the whole movie", (v) => Math.abs(v.dur - REMUX_SECONDS) < 2);
  await waitFor(async () => (await cueTexts(d)).includes(REMUX_CUES[1].text), "the cue after ten minutes", 60000);

  // An "ended" half-way is a remux that died, not the end of the movie.
  await d.exec(`document.querySelector("#movie-detail-player-wrap video").currentTime = 450`);
  await waitFor(async () => (await registrations(d)).length === n + 2, "a session from 450 s");
  await waitVideo(d, "playing from 450 s", (v) => v.t > 451);
  await d.exec(`document.querySelector("#movie-detail-player-wrap video").dispatchEvent(new Event("ended"))`);
  await waitFor(async () => (await registrations(d)).length === n + 3, "the remux restarted after the early ended");
  assert.ok((await registrations(d))[n + 2].startSeconds >= 450);
  assert.match(programLog(app.home), /ignoring a premature ended event short of the known duration/);
  await waitVideo(d, "playing again", (v) => v.t > 452);
});

test("ffmpeg killed three times restarts twice, then the verdict toast shows", async () => {
  const d = app.driver;
  await openAndPlay(d);
  await waitVideo(d, "the remux plays", (v) => v.t > 1);
  for (let kill = 1; kill <= 3; kill++) {
    let victims = [];
    await waitFor(() => (victims = ffmpegs()).length === 1, `the ffmpeg before kill ${kill}`, 60000);
    process.kill(victims[0], "SIGKILL");
    if (kill < 3) {
      await waitFor(async () => (await registrations(d)).length === kill + 1, `restart ${kill}`, 60000).catch(async (e) => {
        throw new Error(`${e.message}\n${playbackLog()}`);
      });
      await waitFor(() => ffmpegs().some((p) => p !== victims[0]), `a new ffmpeg after kill ${kill}`, 60000);
    }
  }
  await waitToast(d, "The built-in player can't play MKV files on this platform.");
  assert.equal((await registrations(d)).length, 3, "two restarts, no third");
  await expectVisible(d, "#movie-detail-poster");
  await screenshot(app, "movie-remux-verdict");
  await waitFor(() => ffmpegs().length === 0, "no ffmpeg left after the verdict");
});

test("a provider that answers 404 for the file gets the source-unavailable toast", async () => {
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
