// The movie detail page in the real program against the fake provider: facts, provider markup
// shown as text, Play of an MP4 (time advances, a picture), the resume rules after leaving, a
// WebM through its VOD proxy URL with a seek, the AVI whose MP4 sibling plays, the Matroska toast
// where no ffmpeg is found, the missing-file toast, and the play URL taken from a mirror when the primary server is down.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { addActivePlaylist, bundleModuleExports, childProcesses, launch, makeHome, programLog, programPid, removeHome, sharedProgram, waitFor, ORIGIN } from "../support/harness.mjs";
import { makeCatalogue, startFakeProviders } from "../support/fake-provider.mjs";
import { expectPicture, expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";

let fakes, app, bundle, pid, onePid;

// The playlists live on the shared program's HOME, so a restarted program still has them.
const shared = sharedProgram({ onStart: (started) => (app = started) });
const sharedTest = (name, ...rest) => {
  const body = rest.pop();
  test(name, ...rest, (t) => shared.again(t, () => body(t)));
};

before(async () => {
  fakes = await startFakeProviders({ mirrors: 1, catalogue: makeCatalogue({ playback: true }) });
  bundle = await bundleModuleExports("playlist-store.ts", "XtStore");
  await shared.start();
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const [p, m1] = fakes.all;
  const added = await d.execAsync(`
    const one = await XtStore.playlistStore.addEntry(a[0]);
    const two = await XtStore.playlistStore.addEntry(a[1]);
    await XtStore.playlistStore.selectEntry(one._id);
    return [one._id, two._id];`, [
    { type: "xtream", title: "Fake TV", serverUrl: p.url, username: p.username, password: p.password,
      mirrors: [{ serverUrl: m1.url, username: m1.username, password: m1.password }] },
    { type: "xtream", title: "One server", serverUrl: p.url, username: p.username, password: p.password },
  ]);
  assert.ok(added.ok, added.err);
  [pid, onePid] = added.ok;
});

after(async () => {
  await shared.close();
  await fakes?.close();
});

const text = (d, id) => d.exec(`return document.getElementById(arguments[0])?.textContent ?? null`, [id]);
const openDetail = async (id) => {
  const d = app.driver;
  await d.go(`${ORIGIN}/movies/detail?id=${id}`);
  await waitFor(async () => (await d.exec(`return !document.getElementById("movie-detail-title").hidden`)), "the title shown", 60000);
};
// The program's playback log lines, for a failure message.
const playbackLog = () =>
  programLog(app.home).split("\n").filter((l) => /vod-|movie-detail|player/.test(l)).slice(-12).join("\n");
const waitPlaying = (d, what, above = 0.5) =>
  waitFor(async () => (await video(d)).t > above, what, 60000).catch(async (e) => {
    throw new Error(`${e.message}; video ${JSON.stringify(await video(d))}\n${playbackLog()}`);
  });
const video = (d) => d.exec(`const v = document.querySelector("#movie-detail-player-wrap video");
  return { t: v.currentTime, src: v.currentSrc, w: v.videoWidth, paused: v.paused, dur: v.duration, frames: v.getVideoPlaybackQuality?.().totalVideoFrames ?? 0 };`);
const toasts = (d) => d.exec(`return Array.from(document.querySelectorAll(".xt-toast__title"), (e) => e.textContent)`);
const waitToast = (d, want) =>
  waitFor(async () => (await toasts(d)).includes(want), `the toast ${JSON.stringify(want)}`, 60000).catch(async (e) => {
    throw new Error(`${e.message}; toasts: ${JSON.stringify(await toasts(d))}`);
  });
const pressPlay = async (d) => {
  await d.exec(`document.getElementById("movie-detail-play").focus()`);
  await d.press("Enter");
};
let prefsBundle;

sharedTest("facts come from the provider and markup in a name or plot stays text", async () => {
  const d = app.driver;
  await openDetail(204);
  assert.equal(await text(d, "movie-detail-title"), "<b>News</b> – Der Film");
  assert.equal(await d.exec(`return document.querySelector("#movie-detail-title b, #movie-detail-plot b")`), null);
  assert.equal(await text(d, "movie-detail-plot"), "<b>News</b> – Der Film: ein kurzer Testfilm.");
  await openDetail(301);
  assert.equal(await text(d, "movie-detail-title"), "Lange Testfahrt");
  const meta = await text(d, "movie-detail-meta");
  assert.match(meta, /2019/);
  assert.match(meta, /2 min/);
  assert.match(meta, /6\.4\/10/);
  assert.equal(await d.exec(`return document.querySelector("#movie-detail-fact-genre [data-role=fact-value]").textContent`), "Drama");
  assert.equal(await d.exec(`return document.querySelector("#movie-detail-fact-rating [data-role=fact-value]").textContent`), "6.4/10");
  assert.equal(await d.exec(`return document.querySelector("#movie-detail-poster img.detail-hero__backdrop, #movie-detail-poster img.detail-hero__poster") !== null`), true);
  for (const sel of ["#movie-detail-title", "#movie-detail-meta", "#movie-detail-plot", "#movie-detail-play", "#movie-detail-fav", "#movie-detail-watch"]) {
    await expectVisible(d, sel, { uncovered: true });
  }
  assert.equal(await text(d, "movie-detail-play-label"), "Play");
  await screenshot(app, "movie-detail-facts");
  // Favourite and Watch later from the keyboard, and both remembered for the next visit.
  for (const [id, after] of [["movie-detail-fav", "Remove from favorites"], ["movie-detail-watch", "On your watchlist"]]) {
    await d.exec(`document.getElementById(arguments[0]).focus()`, [id]);
    await d.press("Enter");
    await waitFor(async () => (await text(d, id)) === after, `${id} reads ${after}`);
  }
  await openDetail(301);
  assert.deepEqual([await text(d, "movie-detail-fav"), await text(d, "movie-detail-watch")], ["Remove from favorites", "On your watchlist"]);
  for (const id of ["movie-detail-fav", "movie-detail-watch"]) await d.click(`#${id}`);
  assert.deepEqual([await text(d, "movie-detail-fav"), await text(d, "movie-detail-watch")], ["Add to favorites", "Watch later"]);
});

sharedTest("a German program shows the page in German", async () => {
  const de = await launch({ env: { LANG: "de_DE.UTF-8" } });
  try {
    const g = de.driver;
    const [p] = fakes.all;
    await addActivePlaylist(g, { type: "xtream", title: "Fake TV", serverUrl: p.url, username: p.username, password: p.password });
    await g.go(`${ORIGIN}/movies/detail?id=301`);
    await waitFor(async () => (await g.exec(`return !document.getElementById("movie-detail-title").hidden`)), "the title shown", 60000);
    await waitFor(async () => (await g.exec(`return localStorage.getItem('xt_locale_messages_v3')`)) !== null, "the German table");
    await expectVisible(g, "#movie-detail-play", { uncovered: true });
    await expectTranslated(g, "de");
    await screenshot(de, "movie-detail-german");
  } finally {
    await de.close();
  }
});

sharedTest("Play plays the MP4 directly; leaving past 45 s reads Continue from 0:45 and resumes there", async () => {
  const d = app.driver;
  await openDetail(301);
  await pressPlay(d);
  await waitPlaying(d, "time advances", 1);
  const v = await video(d);
  assert.match(v.src, /\/movie\/alice\/s3cret!\/301\.mp4$/);
  await expectPicture(app, "#movie-detail-player-wrap video");
  await d.exec(`document.querySelector("#movie-detail-player-wrap video").currentTime = 45.5`);
  // Progress is written at most every 5 s while playing: past 51 s one write follows the seek.
  await waitPlaying(d, "playing past 45 s", 51);
  await screenshot(app, "movie-detail-playing");
  await d.go(`${ORIGIN}/movies`);
  await openDetail(301);
  await waitFor(async () => (await text(d, "movie-detail-play-label")) === "Continue", "Continue", 20000).catch(async (e) => {
    throw new Error(`${e.message}; the button reads ${JSON.stringify(await text(d, "movie-detail-play"))}`);
  });
  const from = /^from 0:(\d\d)$/.exec(await text(d, "movie-detail-play-sub"));
  assert.ok(from && Number(from[1]) >= 45, `resume point past 0:45 (${await text(d, "movie-detail-play-sub")})`);
  await expectVisible(d, "#movie-detail-restart");
  await pressPlay(d);
  await waitPlaying(d, "playing again", 0.5);
  assert.ok((await video(d)).t >= Number(from[1]) - 2, `resumed at ${from[1]} s, not from the start (${(await video(d)).t})`);
  await d.go(`${ORIGIN}/movies`);
});

sharedTest("30 s stored reads Play; 96 % reads Continue and plays from the start", async () => {
  const d = app.driver;
  prefsBundle ??= await bundleModuleExports("preferences.ts", "XtPrefs");
  const store = async (position, duration) => {
    await d.exec(`(0, eval)(arguments[0]);`, [prefsBundle]);
    const r = await d.execAsync(`await XtPrefs.prefs.ensureLoaded(); XtPrefs.prefs.clearProgress(a[0], "vod", 301);
      XtPrefs.prefs.setProgress(a[0], "vod", 301, a[1], a[2]); return XtPrefs.prefs.getProgress(a[0], "vod", 301);`, [pid, position, duration]);
    assert.ok(r.ok, r.err);
  };
  await d.go(`${ORIGIN}/receiver`);
  await store(30, 90);
  await openDetail(301);
  assert.equal(await text(d, "movie-detail-play-label"), "Play");
  // The length is not known yet when the position is stored: 86.4 s of the 90 s file is 96 %.
  await d.go(`${ORIGIN}/receiver`);
  await store(86.4, 0);
  await openDetail(301);
  assert.equal(await text(d, "movie-detail-play-label"), "Continue");
  assert.equal(await text(d, "movie-detail-play-sub"), "from 1:26");
  await pressPlay(d);
  await waitPlaying(d, "playing", 0.5);
  assert.ok((await video(d)).t < 30, "from the start");
  await d.go(`${ORIGIN}/movies`);
});

sharedTest("a WebM plays from its VOD proxy URL and seeks", async () => {
  const d = app.driver;
  await openDetail(302);
  await pressPlay(d);
  await waitPlaying(d, "the WebM plays", 0.5);
  assert.match((await video(d)).src, /^http:\/\/127\.0\.0\.1:\d+\/[^/]+\/stream\.webm$/);
  await expectPicture(app, "#movie-detail-player-wrap video");
  await d.exec(`document.querySelector("#movie-detail-player-wrap video").currentTime = 8`);
  await waitPlaying(d, "playing after the seek", 8.2);
  await d.go(`${ORIGIN}/movies`);
});

sharedTest("an .avi whose .mp4 sibling answers with ftyp plays the sibling", async () => {
  const d = app.driver;
  await openDetail(304);
  await pressPlay(d);
  await waitPlaying(d, "the sibling plays", 0.5);
  assert.match((await video(d)).src, /\/304\.mp4$/);
  await d.go(`${ORIGIN}/movies`);
});

// A search path holding every program of this machine but ffmpeg: the program finds no ffmpeg
// for its remux.
function pathWithoutFfmpeg(home) {
  const dir = join(home, "bin-without-ffmpeg");
  mkdirSync(dir, { recursive: true });
  for (const from of (process.env.PATH ?? "").split(":").filter(Boolean)) {
    let names = [];
    try {
      names = readdirSync(from);
    } catch {
      continue;
    }
    for (const name of names) {
      if (name === "ffmpeg" || existsSync(join(dir, name))) continue;
      try {
        symlinkSync(join(from, name), join(dir, name));
      } catch {}
    }
  }
  return dir;
}

sharedTest("a Matroska movie without remux and a missing file each get their toast", async () => {
  const home = makeHome();
  const bare = await launch({ home, env: { PATH: pathWithoutFfmpeg(home) } });
  try {
    const g = bare.driver;
    const [p] = fakes.all;
    await addActivePlaylist(g, { type: "xtream", title: "Fake TV", serverUrl: p.url, username: p.username, password: p.password });
    assert.deepEqual((await g.invoke("vod_audio_remux_available", {})).ok, { available: false, customPathIgnored: false });
    await g.go(`${ORIGIN}/movies/detail?id=305`);
    await waitFor(async () => (await g.exec(`return !document.getElementById("movie-detail-title").hidden`)), "the title shown", 60000);
    await g.exec(`document.getElementById("movie-detail-play").focus()`);
    await g.press("Enter");
    await waitToast(g, "The built-in player can't play MKV files on this platform.");
    await expectVisible(g, ".xt-toast");
    await screenshot(bare, "movie-detail-mkv-toast");
    await expectVisible(g, "#movie-detail-poster");
  } finally {
    await bare.close();
    await removeHome(home).catch(() => {});
  }
  const d = app.driver;
  await openDetail(306);
  await pressPlay(d);
  await waitToast(d, "The provider isn't serving this file right now (it may be temporarily unavailable).");
  await expectVisible(d, "#movie-detail-poster");
});

sharedTest("the stats and health buttons: the overlay over the playing movie, and a health log with the play and a give-up", async () => {
  const d = app.driver;
  const health = () => d.exec(`return Array.from(document.querySelectorAll("#xt-stream-health .stream-health__session"), (s) => ({
    label: s.querySelector(".stream-health__label").textContent,
    kinds: Array.from(s.querySelectorAll(".stream-health__entry"), (e) => e.dataset.kind) }))`);
  const openHealth = async () => {
    await d.exec(`document.getElementById("movie-detail-health").focus()`);
    await d.press("Enter");
    await expectVisible(d, "#xt-stream-health .stream-health__label");
  };
  await openDetail(301);
  assert.deepEqual(await d.exec(`return ["movie-detail-stats", "movie-detail-health"].map((id) => document.getElementById(id).hidden)`), [true, true], "no instruments before a play");
  await pressPlay(d);
  await waitPlaying(d, "time advances", 1);
  await expectVisible(d, "#movie-detail-stats", { uncovered: true });
  await expectVisible(d, "#movie-detail-health", { uncovered: true });
  assert.deepEqual([await text(d, "movie-detail-stats"), await text(d, "movie-detail-health")], ["Playback stats", "Stream health log"]);
  await d.exec(`document.getElementById("movie-detail-stats").focus()`);
  await d.press("Enter");
  await expectVisible(d, "#movie-detail-player-wrap .stats-overlay");
  await waitFor(async () => /^\d+x\d+$/.test(await d.exec(`return document.querySelector('#movie-detail-player-wrap .stats-overlay [data-row="resolution"] dd').textContent`)), "the overlay's resolution", 30000);
  await screenshot(app, "movie-detail-stats");
  await d.press("Enter");
  await waitFor(async () => d.exec(`return document.querySelector("#movie-detail-player-wrap .stats-overlay").hidden && document.getElementById("movie-detail-stats").getAttribute("aria-pressed") === "false"`), "the overlay off", 20000);
  await openHealth();
  const [played] = await health();
  assert.equal(played.label, "Lange Testfahrt");
  assert.ok(played.kinds.includes("start") && played.kinds.includes("playing"), JSON.stringify(played));
  await screenshot(app, "movie-detail-health");
  await d.press("Escape");

  await openDetail(306);
  const name = await text(d, "movie-detail-title");
  await pressPlay(d);
  await waitToast(d, "The provider isn't serving this file right now (it may be temporarily unavailable).");
  await openHealth();
  const [failed] = await health();
  assert.equal(failed.label, name);
  assert.ok(failed.kinds.includes("giveup"), JSON.stringify(failed));
  await d.press("Escape");
  await d.go(`${ORIGIN}/movies`);
});

sharedTest("Display mode: the movie's own choice stays with it; made the default it clears the movies' choices", async () => {
  const d = app.driver;
  const scaleOf = () => d.exec(`return document.getElementById("movie-detail-player-wrap").getAttribute("data-xt-video-scale")`);
  const choose = async (mode, asDefault) => {
    await d.exec(`document.getElementById("movie-detail-scale").focus()`);
    await d.press("Enter");
    await expectVisible(d, "dialog.video-scale .video-scale__mode");
    if (asDefault) await d.exec(`document.querySelector("dialog.video-scale .video-scale__switch").click()`);
    await d.exec(`document.querySelector('dialog.video-scale .video-scale__mode[data-mode="' + arguments[0] + '"]').focus()`, [mode]);
    await d.press("Enter");
    await waitFor(async () => d.exec(`return !document.querySelector("dialog.video-scale")`), "the dialog closed", 20000);
  };
  await openDetail(301);
  assert.equal(await d.exec(`return document.getElementById("movie-detail-scale").hidden`), true, "no display mode before a play");
  await pressPlay(d);
  await waitPlaying(d, "time advances", 0.5);
  await expectVisible(d, "#movie-detail-scale", { uncovered: true });
  assert.equal(await text(d, "movie-detail-scale"), "Picture size");
  // Picture-in-picture is offered only where the document allows it.
  assert.equal(await d.exec(`return document.getElementById("movie-detail-pip").hidden === !document.pictureInPictureEnabled`), true);
  await choose("zoom", false);
  assert.equal(await scaleOf(), "zoom");
  assert.equal(await d.exec(`return document.activeElement?.id`), "movie-detail-scale", "the focus goes back to the button");

  // The choice is the movie's: it comes back with the next play, while another movie keeps the default.
  await openDetail(302);
  await pressPlay(d);
  await waitPlaying(d, "the WebM plays", 0.5);
  assert.equal(await scaleOf(), null);
  await openDetail(301);
  await pressPlay(d);
  await waitPlaying(d, "time advances again", 0.5);
  assert.equal(await scaleOf(), "zoom");

  await choose("fill", true);
  await waitToast(d, "Fill is now the playback default");
  assert.equal(await scaleOf(), "fill");
  assert.equal(await d.exec(`return localStorage.getItem("xt_video_scale")`), "fill");
  await screenshot(app, "movie-detail-display-mode");
  // Back to the default for the tests after this one.
  await choose("fit", true);
  assert.equal(await scaleOf(), null);
  await d.go(`${ORIGIN}/movies`);
});

sharedTest("with the primary down the play URL comes from the mirror; one server makes no probe", async () => {
  const d = app.driver;
  const [p, m1] = fakes.all;
  await openDetail(301);
  fakes.clearLogs();
  await p.setFault("refuse");
  try {
    await pressPlay(d);
    // The notice shows for a few seconds while the file starts: both are awaited together.
    await Promise.all([
      waitToast(d, "Connected via backup domain"),
      waitFor(async () => (await video(d)).t > 0.5, "playing from the mirror", 60000),
    ]);
    assert.match((await video(d)).src, new RegExp(`^${m1.url}/movie/alice-m1/m1-pass/301\\.mp4$`));
  } finally {
    await p.setFault(null);
  }
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
  assert.ok((await d.execAsync(`await XtStore.playlistStore.selectEntry(a[0]); return true;`, [onePid])).ok);
  await openDetail(301);
  fakes.clearLogs();
  await pressPlay(d);
  await waitPlaying(d, "playing");
  const ranged = p.log.filter((e) => e.path.endsWith("/301.mp4") && e.headers?.range === "bytes=0-0");
  assert.deepEqual(ranged, [], "no probe request");
});

// A deep link's "autoplay=1" (Surprise me's "Play now") starts playback with no key press on the
// page, so the web view must not hold back a play with sound for want of a user gesture.
sharedTest("a deep link with autoplay plays with sound and no key press", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/movies/detail?id=301&autoplay=1`);
  await waitPlaying(d, "the deep link plays", 0.5);
  assert.equal(await d.exec(`return document.querySelector("#movie-detail-player-wrap video").muted`), false);
  await d.go(`${ORIGIN}/movies`);
});

// Makes `id` the active playlist from a page outside the detail page.
const selectPlaylist = async (d, id) => {
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
  assert.ok((await d.execAsync(`await XtStore.playlistStore.selectEntry(a[0]); return true;`, [id])).ok);
};

sharedTest("a stream that stalls mid-play is re-attached and resumes at its position", async () => {
  const d = app.driver;
  const [p] = fakes.all;
  await selectPlaylist(d, onePid);
  await openDetail(301);
  // The player's own request gets the first part of the file, then nothing while the
  // connection stays open; the reads of a closed byte range (the subtitle probe) are served.
  await p.setFault({ kind: "stall", path: "/movie/alice/s3cret!/301.mp4", bytes: 150000, openRange: true, times: 1 });
  try {
    await pressPlay(d);
    await waitPlaying(d, "playing until the data stops", 0.5);
    // Where playback got before the stall, and every position after the source came back.
    await d.exec(`const v = document.querySelector("#movie-detail-player-wrap video");
      window.__top = v.currentTime; window.__meta = 0; window.__after = [];
      v.addEventListener("loadedmetadata", () => window.__meta++);
      v.addEventListener("timeupdate", () => {
        if (window.__meta === 0) window.__top = Math.max(window.__top, v.currentTime);
        else if (v.currentTime > 0) window.__after.push(v.currentTime);
      });`);
    const stalled = "embedded player stalled - re-attaching src to recover";
    await waitFor(() => programLog(app.home).includes(stalled), "the stall to be noticed", 120000).catch(async (e) => {
      throw new Error(`${e.message}; video ${JSON.stringify(await video(d))}\n${playbackLog()}`);
    });
    const state = () => d.exec(`return { top: window.__top, meta: window.__meta, after: window.__after.slice(0, 3), last: window.__after.at(-1) ?? null };`);
    await waitFor(async () => {
      const s = await state();
      return s.last !== null && s.last > s.top + 2;
    }, "playing on past the stall", 90000).catch(async (e) => {
      throw new Error(`${e.message}; ${JSON.stringify(await state())}\n${playbackLog()}`);
    });
    const s = await state();
    assert.ok(s.top > 2, `played a while before the stall: ${JSON.stringify(s)}`);
    assert.ok(s.after[0] >= s.top - 1.5, `resumed at the stall position, not from the start: ${JSON.stringify(s)}`);
    const reads = p.log.filter((e) => e.path === "/movie/alice/s3cret!/301.mp4" && /^(bytes=\d+-)?$/.test(e.headers.range ?? ""));
    assert.ok(reads.length >= 2, `the file was asked for again: ${reads.length}`);
    await expectPicture(app, "#movie-detail-player-wrap video");
  } finally {
    p.release();
    await p.clearFaults();
  }
  await d.go(`${ORIGIN}/movies`);
});

sharedTest("a playlist switch while the page shows loads it again for the new playlist", async () => {
  const d = app.driver;
  const [p, m1] = fakes.all;
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
  // A playlist of the mirror's server and account alone: its play URLs read differently.
  const r = await d.execAsync(`const e = await XtStore.playlistStore.addEntry(a[0]); await XtStore.playlistStore.selectEntry(a[1]); return e._id;`,
    [{ type: "xtream", title: "Mirror only", serverUrl: m1.url, username: m1.username, password: m1.password }, onePid]);
  assert.ok(r.ok, r.err);
  const mirrorPid = r.ok;
  await openDetail(301);
  await pressPlay(d);
  await waitPlaying(d, "playing on the first playlist", 0.5);
  assert.match((await video(d)).src, new RegExp(`^${p.url}/movie/alice/`));
  fakes.clearLogs();
  // The sidebar's switcher, as a person switches.
  await d.click("#ps-trigger");
  await waitFor(async () => (await d.exec(`return !!document.querySelector(arguments[0])`, [`#ps-popover [data-entry-id="${mirrorPid}"]`])), "the switcher's menu");
  await d.click(`#ps-popover [data-entry-id="${mirrorPid}"]`);
  // The page loads the movie again from the new playlist's server; the player stops.
  await waitFor(() => m1.log.some((e) => e.query.action === "get_vod_info" && e.query.vod_id === "301"), "get_vod_info from the new server");
  await waitFor(async () => d.exec(`return !document.getElementById("movie-detail-title").hidden && document.getElementById("movie-detail-player-wrap").hidden`),
    "the page shown again without a player");
  assert.equal(await text(d, "movie-detail-title"), "Lange Testfahrt");
  await pressPlay(d);
  await waitPlaying(d, "playing on the new playlist", 0.5);
  assert.match((await video(d)).src, new RegExp(`^${m1.url}/movie/alice-m1/m1-pass/301\\.mp4$`));
  await screenshot(app, "movie-detail-switched");
  await selectPlaylist(d, onePid);
});

sharedTest("Open in MPV hands the movie to mpv from where it plays and stops the page's player", { skip: !existsSync("/usr/bin/mpv") && "mpv is not installed" }, async () => {
  const d = app.driver;
  const [p] = fakes.all;
  const settings = { xt_player_path_mpv: "/usr/bin/mpv", xt_player_args_mpv: "--vo=null\n--ao=null" };
  await d.exec(`for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);`, [settings]);
  const program = programPid(app.home);
  try {
    await selectPlaylist(d, onePid);
    await openDetail(301);
    await expectVisible(d, "#movie-detail-open-external", { uncovered: true });
    assert.equal(await text(d, "movie-detail-open-external"), "Open in MPV");
    await screenshot(app, "movie-detail-external");
    await pressPlay(d);
    await waitPlaying(d, "playing in the page", 6);
    p.log.clear();
    await d.click("#movie-detail-open-external");
    await waitFor(() => childProcesses(program, "mpv").length === 1, "mpv to start", 60000);
    const [pid] = childProcesses(program, "mpv");
    const argv = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
    assert.deepEqual(argv.slice(-2), ["--", `${p.url}/movie/alice/s3cret!/301.mp4`]);
    const start = argv.find((a) => a.startsWith("--start="));
    assert.ok(start && Number(start.slice(8)) >= 6, `resumes where the page played: ${argv.join(" ")}`);
    await waitFor(() => p.log.some((e) => e.path.endsWith("/301.mp4") && /mpv/i.test(e.headers["user-agent"] ?? "")), "mpv to fetch the movie", 60000);
    assert.deepEqual(await d.exec(`return [document.getElementById("movie-detail-player-wrap").hidden, document.getElementById("movie-detail-poster").hidden]`), [true, false]);
  } finally {
    for (const pid of childProcesses(program, "mpv")) process.kill(pid, "SIGKILL");
    await d.exec(`for (const k of Object.keys(arguments[0])) localStorage.removeItem(k);`, [settings]);
  }
  await d.go(`${ORIGIN}/movies`);
});

sharedTest("with MPV as the player, Play hands the movie to mpv; a player that cannot start leaves it to the page", { skip: !existsSync("/usr/bin/mpv") && "mpv is not installed" }, async () => {
  const d = app.driver;
  const [p] = fakes.all;
  const settings = { xt_player_backend: "mpv", xt_player_path_mpv: "/usr/bin/mpv", xt_player_args_mpv: "--vo=null\n--ao=null" };
  await d.exec(`for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);`, [settings]);
  const program = programPid(app.home);
  try {
    await selectPlaylist(d, onePid);
    await openDetail(301);
    await pressPlay(d);
    await waitToast(d, "Launching MPV…");
    await waitFor(() => childProcesses(program, "mpv").length === 1, "mpv to start", 60000);
    const [pid] = childProcesses(program, "mpv");
    const argv = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
    assert.deepEqual(argv.slice(-2), ["--", `${p.url}/movie/alice/s3cret!/301.mp4`]);
    await waitFor(() => p.log.some((e) => e.path.endsWith("/301.mp4") && /mpv/i.test(e.headers["user-agent"] ?? "")), "mpv to fetch the movie", 60000);
    assert.deepEqual(await d.exec(`return [document.getElementById("movie-detail-player-wrap").hidden, document.getElementById("movie-detail-poster").hidden]`), [true, false],
      "the page's player stays away");
    for (const pid of childProcesses(program, "mpv")) process.kill(pid, "SIGKILL");

    await d.exec(`localStorage.setItem("xt_player_path_mpv", "/nonexistent/mpv")`);
    await openDetail(301);
    await pressPlay(d);
    await waitToast(d, "Couldn't start MPV. Playing in the app instead.");
    await waitPlaying(d, "the page plays it instead", 0.5);
  } finally {
    for (const pid of childProcesses(program, "mpv")) process.kill(pid, "SIGKILL");
    await d.exec(`for (const k of Object.keys(arguments[0])) localStorage.removeItem(k);`, [settings]);
  }
  await d.go(`${ORIGIN}/movies`);
});
