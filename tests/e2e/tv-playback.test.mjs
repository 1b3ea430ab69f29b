// TV playback in the real program, driven by the remote's keys: a movie plays full screen, seeks,
// pauses and keeps its position when closed; digits zap to a channel by its number; channels of an
// M3U list on 127.0.0.1 play; and on a lite device a provider whose short guide is empty for nine
// channels of ten is given up for the XMLTV guide.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { addActivePlaylist, bundlePageModule, launch, moduleFile, onceMoreIfWedged, waitFor, ORIGIN, ROOT } from "../support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../support/fake-provider.mjs";
import { ffmpeg } from "../support/fake-media.mjs";
import { programmesFor } from "../support/fake-catalogue.mjs";
import { execFileSync } from "node:child_process";
import { expectPicture, expectTranslated, expectVisible, screenshot, SCREENSHOT_DIR } from "../support/sight.mjs";

const MOVIE_ID = 399;
const MOVIE_SECONDS = 180;
let fake, app, bundle, workerPath, dir, playlistId;

before(async () => {
  const catalogue = makeCatalogue({ liveChannels: 12 });
  // Channel numbers from 101 on: "105" is a number here, and no list has a 105th channel.
  catalogue.live.streams.forEach((c, i) => (c.num = 101 + i));
  fake = await startFakeProvider({ catalogue });
  dir = mkdtempSync(join(tmpdir(), "xt-tv-playback-"));
  await ffmpeg(["-f", "lavfi", "-i", `testsrc=size=320x240:rate=10:duration=${MOVIE_SECONDS}`,
    "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${MOVIE_SECONDS}`,
    "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "20",
    "-c:a", "aac", "-b:a", "48k", "-movflags", "+faststart", "tv-movie.mp4"], dir);
  fake.media.files["tv-movie.mp4"] = join(dir, "tv-movie.mp4");
  // Live channels that play for minutes: the stock stream ends after a few seconds, and with it
  // the playback.
  await ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=300",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=300",
    "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "10",
    "-c:a", "aac", "-b:a", "48k", "-f", "mpegts", "tv-live.ts"], dir);
  fake.media.files["live.ts"] = join(dir, "tv-live.ts");
  catalogue.vod.streams.push({ stream_id: MOVIE_ID, name: "Drei Minuten", container_extension: "mp4", files: { mp4: "tv-movie.mp4" } });

  const entry = join(dir, "entry.ts");
  writeFileSync(entry, [
    `export * from ${JSON.stringify(moduleFile("tv-playback.ts"))};`,
    `export { ensureLive } from ${JSON.stringify(moduleFile("catalog.ts"))};`,
    `export { playlistStore } from ${JSON.stringify(moduleFile("playlist-store.ts"))};`,
    `export { prefs } from ${JSON.stringify(moduleFile("preferences.ts"))};`,
    `export { initI18n } from ${JSON.stringify(join(ROOT, "web/i18n/i18n.ts"))};`,
    `export { setEpgWorkerFactory } from ${JSON.stringify(moduleFile("epg-worker-client.ts"))};`,
  ].join("\n"));
  bundle = await bundlePageModule(entry, "XtTv");
  const worker = readdirSync(join(ROOT, "web/dist/_astro")).find((f) => /^epg-worker-[\w-]+\.js$/.test(f));
  assert.ok(worker, "the build emits the guide worker");
  workerPath = `/_astro/${worker}`;
  app = await launch();
  playlistId = await addActivePlaylist(app.driver, { type: "xtream", title: "Fake TV", serverUrl: fake.url, username: fake.username, password: fake.password, liveContainer: "ts" });
});

after(async () => {
  await app?.close();
  await fake?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// A TV page of the shell with the controller loaded; `tier` and `locale` as a device stores them.
async function openTv(d, { tier = "full", locale = "en" } = {}) {
  // Not "/": a TV device is sent on from there to "/tv", under the setup script.
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`sessionStorage.clear(); localStorage.setItem("xt_is_tv", "1"); localStorage.setItem("xt_tv_effects", arguments[0]);
    localStorage.setItem("xt_locale", arguments[1]);
    for (const k of Object.keys(localStorage)) if (k.startsWith("xt_short_epg_dead:")) localStorage.removeItem(k);`, [tier, locale]);
  await d.go(`${ORIGIN}/tv/live`);
  await waitFor(() => d.exec("return !!window.__xtTvShellBooted"), "the TV shell", 60000);
  await d.exec(`(0, eval)(arguments[0]); XtTv.setEpgWorkerFactory(() => new Worker(arguments[1], { type: "module" }));
    window.__xtToasts = []; new MutationObserver(() => { for (const t of document.querySelectorAll(".xt-toast__title")) if (!window.__xtToasts.includes(t.textContent)) window.__xtToasts.push(t.textContent); })
      .observe(document.body, { childList: true, subtree: true });
    // What the passing panels showed, in order: they hide themselves after a few seconds.
    window.__xtSeen = {};
    const SEEN = [".tv-osd-banner__name", ".tv-osd-banner__number", ".tv-osd-banner__now", ".tv-osd-zap__digits", ".tv-osd-zap__miss"];
    const look = () => {
      for (const sel of SEEN) {
        const e = document.querySelector(sel);
        if (!e || e.closest("[hidden]")) continue;
        const list = (window.__xtSeen[sel] ??= []);
        if (list.at(-1) !== e.textContent) list.push(e.textContent);
      }
    };
    new MutationObserver(look).observe(document.getElementById("tv-player-host"), { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["hidden"] });`, [bundle, workerPath]);
  const i18n = await d.execAsync(`await XtTv.initI18n(); await XtTv.prefs.ensureLoaded();`);
  assert.ok(!i18n.err, i18n.err);
}

const media = (d) => d.exec(`const v = document.querySelector("#tv-player-host video");
  return v ? { t: v.currentTime, paused: v.paused, src: v.currentSrc || v.src, frames: v.getVideoPlaybackQuality?.().totalVideoFrames ?? null } : null`);
const hostShown = (d) => d.exec(`return !document.getElementById("tv-player-host").hidden`);
const text = (d, sel) => d.exec(`const e = document.querySelector(arguments[0]); return e && !e.closest("[hidden]") ? e.textContent : null`, [sel]);
const toasts = (d) => d.exec(`return window.__xtToasts`);
// The video plays: not paused, and its time moves on.
async function advancing(d, what) {
  const from = (await media(d))?.t ?? 0;
  await waitFor(async () => {
    const m = await media(d);
    return !!m && !m.paused && m.t > from + 0.5;
  }, `${what} playing`, 30000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify({ shown: await hostShown(d), media: await media(d), error: await text(d, ".tv-player__error"), toasts: await toasts(d) })}`);
  });
}
// One frame of the window at once: the zap panel shows for a second or two, less than the
// harness's screenshot takes to wait for a still display.
function quickShot(app, win, name) {
  const w = Math.floor(win.width / 2) * 2, h = Math.floor(win.height / 2) * 2;
  execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "x11grab", "-video_size", `${w}x${h}`,
    "-i", `${app.display}+${Math.max(win.x, 0)},${Math.max(win.y, 0)}`, "-frames:v", "1", join(SCREENSHOT_DIR, `${name}.png`)],
  { env: { ...process.env, DISPLAY: app.display } });
}
// One pixel of a saved screenshot, [r, g, b].
function pixel(name, x, y) {
  const raw = execFileSync("ffmpeg", ["-loglevel", "error", "-i", join(SCREENSHOT_DIR, `${name}.png`), "-vf", `crop=1:1:${x}:${y}`,
    "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]);
  return [...raw.subarray(0, 3)];
}
// The zap panel shown whole inside the window, its digits not cut, on the same edge margin as the
// banner below it.
async function zapPanelInView(d) {
  const box = await d.exec(`const z = document.querySelector(".tv-osd-zap"); if (!z || z.closest("[hidden]")) return null;
    const r = z.getBoundingClientRect(); const dg = z.querySelector(".tv-osd-zap__digits");
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, w: innerWidth, h: innerHeight, cut: dg.scrollWidth > dg.clientWidth + 0.5,
      margin: z.offsetParent.clientWidth - z.offsetLeft - z.offsetWidth, top0: z.offsetTop }`);
  assert.ok(box, "the zap panel shown");
  assert.ok(box.left >= 0 && box.top >= 0 && box.right <= box.w && box.bottom <= box.h, `inside the window: ${JSON.stringify(box)}`);
  assert.equal(box.cut, false, "the digits fit their panel");
  assert.ok(Math.abs(box.margin - box.top0) < 1 && box.margin >= 16, `the edge margin kept on the right: ${JSON.stringify(box)}`);
  return box;
}
const seen = (d, sel) => d.exec(`return window.__xtSeen[arguments[0]] ?? []`, [sel]);
const sawAll = async (d, sel, want) => {
  let got = [];
  await waitFor(async () => {
    got = await seen(d, sel);
    return want.every((w) => got.includes(w));
  }, `${sel} showing ${want.join(", ")}`, 15000).catch((e) => {
    throw new Error(`${e.message}: saw ${JSON.stringify(got)}`);
  });
};

async function channelsOf(d, pid) {
  const r = await d.execAsync(`const e = (await XtTv.playlistStore.getEntries()).find((x) => x._id === a[0]);
    return await XtTv.ensureLive(XtTv.playlistStore.entryToCreds(e), a[0]);`, [pid]);
  assert.ok(r.ok, r.err);
  return r.ok;
}

async function play(d, fn, request) {
  const r = await d.execAsync(`window.__xtEvents = []; return await XtTv[a[0]](a[1], {
    onEnded: () => window.__xtEvents.push("ended"),
    onLiveChannelChanged: (id, name) => window.__xtEvents.push(["changed", id, name]) });`, [fn, request]);
  assert.ok(!r.err, r.err);
  return r.ok;
}

test("a movie plays full screen, seeks by Right, pauses by Enter and keeps its position when Back closes it", async (t) => {
  await onceMoreIfWedged(t, async () => {
    const d = app.driver;
    await openTv(d);
    assert.equal(await play(d, "playTvMovie", { playlistId, movieId: MOVIE_ID, containerExt: "mp4", title: "Drei Minuten", durationSeconds: MOVIE_SECONDS }), true);
    await expectPicture(app, "#tv-player-host video");
    await waitFor(async () => (await media(d))?.t > 1, "the movie advancing", 30000);
    assert.ok((await media(d)).frames > 0, "frames decode");
    await d.press("ArrowRight", "ArrowRight", "ArrowRight");
    await waitFor(async () => (await media(d))?.t > 30, "the movie past 30 s", 30000);
    await d.press("Enter");
    await waitFor(async () => (await media(d))?.paused === true, "the movie paused", 10000);
    await expectVisible(d, ".tv-player__paused");
    const pausedAt = (await media(d)).t;
    // Paused, the picture holds still: the screenshot shows the scrub bar of one more step.
    await d.press("ArrowRight");
    await expectVisible(d, ".tv-osd-scrub");
    assert.match(await text(d, ".tv-osd-scrub__remaining"), /^-2:\d\d$/);
    await screenshot(app, "tv-playback-scrub");
    await waitFor(async () => (await media(d))?.t >= pausedAt + 9, "the paused movie 10 s on", 10000);
    assert.equal((await media(d)).paused, true);
    const at = (await media(d)).t;
    await d.press("Escape");
    await waitFor(async () => !(await hostShown(d)), "the player closed", 10000);
    assert.deepEqual(await d.exec(`return window.__xtEvents`), ["ended"]);
    // What the store holds once the page is gone: a new page reads it back.
    await openTv(d);
    const kept = await d.exec(`return XtTv.prefs.getProgress(arguments[0], "vod", arguments[1])`, [playlistId, MOVIE_ID]);
    assert.ok(kept && Math.abs(kept.position - at) < 1.5, `kept ${JSON.stringify(kept)}, paused at ${at}`);
    assert.equal(kept.name, "Drei Minuten");
    assert.deepEqual(await toasts(d), []);
  });
});

test("on the TV movie page: Play, Right past 30 s, Enter pauses, Back closes; the page then offers Resume at that point", async (t) => {
  await onceMoreIfWedged(t, async () => {
    const d = app.driver;
    await openTv(d);
    await d.exec(`XtTv.prefs.clearProgress(arguments[0], "vod", arguments[1])`, [playlistId, MOVIE_ID]);
    await d.go(`${ORIGIN}/tv/movies/detail?id=${MOVIE_ID}`);
    const play = () => d.exec(`const b = document.querySelector('.tv-detail__action[data-action-id="play"], .tv-detail__action--primary'); return b ? b.textContent.trim() : null`);
    await waitFor(async () => (await play()) === "Play", "the Play action", 60000);
    await waitFor(() => d.exec(`return document.activeElement?.classList.contains("tv-detail__action--primary") ?? false`), "Play focused", 30000);
    await d.press("Enter");
    await waitFor(async () => (await hostShown(d)) && (await media(d))?.t > 1, "the movie playing", 60000);
    await d.press("ArrowRight", "ArrowRight", "ArrowRight");
    await waitFor(async () => (await media(d))?.t > 30, "the movie past 30 s", 30000);
    await d.press("Enter");
    await waitFor(async () => (await media(d))?.paused === true, "the movie paused", 10000);
    const at = (await media(d)).t;
    await d.press("Escape");
    await waitFor(async () => !(await hostShown(d)), "the player closed", 10000);
    // The label is the stored position's share of the length, rounded.
    const want = Math.round((at / MOVIE_SECONDS) * 100);
    await waitFor(async () => {
      const m = /^Resume · (\d+)%$/.exec((await play()) ?? "");
      return !!m && Math.abs(Number(m[1]) - want) <= 1;
    }, `Resume · ${want}%`, 20000).catch(async (e) => {
      throw new Error(`${e.message}: ${await play()}`);
    });
    assert.equal(await d.exec(`return location.pathname`), "/tv/movies/detail");
    await expectVisible(d, ".tv-detail__action--primary");
    await screenshot(app, "tv-playback-detail-resume");
  });
});

test("digits zap: 1, 0, 5 plays the channel numbered 105; a number no channel has shows No channel", async (t) => {
  await onceMoreIfWedged(t, async () => {
    const d = app.driver;
    await openTv(d);
    const channels = await channelsOf(d, playlistId);
    assert.equal(channels.length, 12);
    assert.equal(await play(d, "playTvChannel", { playlistId, channel: channels[0], siblings: channels }), true);
    await sawAll(d, ".tv-osd-banner__name", ["Das Erste HD"]);
    await sawAll(d, ".tv-osd-banner__number", ["101"]);
    await expectPicture(app, "#tv-player-host video");
    await advancing(d, "channel 101");
    // Paused, the picture holds still for the screenshots; Enter shows the banner.
    await d.press("Enter");
    await waitFor(async () => (await media(d))?.paused === true, "the channel paused", 10000);
    await expectVisible(d, ".tv-osd-banner");
    await screenshot(app, "tv-playback-banner");
    const win = await d.rect();
    await d.press("1", "0", "5");
    quickShot(app, win, "tv-playback-zap");
    await zapPanelInView(d);
    await sawAll(d, ".tv-osd-zap__digits", ["1", "10", "105"]);
    await sawAll(d, ".tv-osd-banner__name", ["ΕΡΤ1"]);
    await sawAll(d, ".tv-osd-banner__number", ["105"]);
    await waitFor(() => fake.log.some((e) => /^\/live\/[^/]+\/[^/]+\/105\.ts$/.test(e.path)), "the stream of channel 105", 15000);
    await expectPicture(app, "#tv-player-host video");
    await waitFor(async () => JSON.stringify(await d.exec(`return window.__xtEvents`)) === JSON.stringify([["changed", 105, "ΕΡΤ1"]]), "the change told", 10000);
    // Eight digits keep the last six; a number nobody has is shown dimmed with "No channel".
    await advancing(d, "channel 105");
    await d.press("Enter");
    await waitFor(async () => (await media(d))?.paused === true, "channel 105 paused", 10000);
    // The miss stays up a second: the picture is looked at when the panel was up on both sides of
    // the shot, and shot again when the screen had not caught up with the page yet (a loaded
    // machine paints late).
    // The channel's 4:3 picture leaves black bars at the sides; the panel's end lies over the
    // right one and must still be seen there, not melt into it.
    const video = await d.exec(`const v = document.querySelector("#tv-player-host video"); const r = v.getBoundingClientRect();
      return { right: r.left + r.width / 2 + (r.height * v.videoWidth / v.videoHeight) / 2 }`);
    let shown = null;
    let shot = null;
    for (let i = 0; i < 6 && !(shot?.contrast >= 30); i++) {
      await d.press("9", "9", "1", "2", "3", "4", "5", "6", "Enter");
      const before = await zapPanelInView(d);
      quickShot(app, win, "tv-playback-zap-miss");
      if (!(await d.exec(`const z = document.querySelector(".tv-osd-zap"); return !!z && !z.closest("[hidden]")`))) continue;
      shown = before;
      const y = Math.round((shown.top + shown.bottom) / 2);
      const onPanel = pixel("tv-playback-zap-miss", Math.round(shown.right - 8), y);
      const onBar = pixel("tv-playback-zap-miss", Math.round((shown.right + shown.w) / 2), y);
      shot = { onPanel, onBar, contrast: onPanel.reduce((sum, c, k) => sum + Math.abs(c - onBar[k]), 0) };
    }
    assert.ok(shown, "the miss shot taken while the panel was up");
    assert.ok(shown.right - 12 > video.right, `the panel reaches over the black bar: ${JSON.stringify({ shown, video })}`);
    assert.ok(shot.contrast >= 30, `the panel stands out from the black bar: ${JSON.stringify(shot)}`);
    await sawAll(d, ".tv-osd-zap__digits", ["991234", "912345", "123456"]);
    await sawAll(d, ".tv-osd-zap__miss", ["No channel"]);
    assert.ok(!(await seen(d, ".tv-osd-zap__digits")).some((x) => x.length > 6), "never more than six digits");
    const recents = await d.exec(`return XtTv.prefs.getRecents(arguments[0], "live").map((r) => r.id)`, [playlistId]);
    assert.deepEqual(recents.slice(0, 2), [105, 101]);
    assert.ok(await hostShown(d), "a miss keeps the channel playing");
    await d.press("Escape");
    await waitFor(async () => !(await hostShown(d)), "the player closed", 10000);
    assert.deepEqual(await toasts(d), []);
  });
});

test("an M3U list's channel on 127.0.0.1 plays", async (t) => {
  await onceMoreIfWedged(t, async () => {
    const d = app.driver;
    const list = `${fake.url}/get.php?username=${encodeURIComponent(fake.username)}&password=${encodeURIComponent(fake.password)}&type=m3u_plus&output=ts`;
    const m3uId = await addActivePlaylist(d, { type: "m3u", title: "Liste", url: list });
    await openTv(d);
    const channels = await channelsOf(d, m3uId);
    assert.ok(channels.length >= 8 && channels[1].url.startsWith("http://127.0.0.1:"), JSON.stringify(channels[1]));
    // Two quick requests: only the second starts.
    const both = await d.execAsync(`return await Promise.all([
      XtTv.playTvChannel({ playlistId: a[0], channel: a[1][0], siblings: a[1] }),
      XtTv.playTvChannel({ playlistId: a[0], channel: a[1][1], siblings: a[1] })]);`, [m3uId, channels]);
    assert.deepEqual(both.ok, [false, true], both.err);
    await sawAll(d, ".tv-osd-banner__name", [channels[1].name]);
    assert.ok(!(await seen(d, ".tv-osd-banner__name")).includes(channels[0].name), "the first request started nothing");
    await expectPicture(app, "#tv-player-host video");
    await d.press("Escape");
    await waitFor(async () => !(await hostShown(d)), "the player closed", 10000);
    assert.deepEqual(await toasts(d), []);
    await d.execAsync(`await XtTv.playlistStore.selectEntry(a[0]);`, [playlistId]);
  });
});

test("lite tier: a short guide empty for 9 of 10 channels is given up and the banner takes the XMLTV now and next", async (t) => {
  await onceMoreIfWedged(t, async () => {
    const d = app.driver;
    await openTv(d, { tier: "lite", locale: "de" });
    const channels = (await channelsOf(d, playlistId)).slice(0, 10);
    await d.exec(`window.__xtSourceChanged = []; document.addEventListener("xt:tv-epg-source-changed", (e) => window.__xtSourceChanged.push(e.detail));
      window.__xtGuideLoaded = 0; document.addEventListener("xt:epg-loaded", () => window.__xtGuideLoaded++);`);
    fake.log.clear();
    // The banner asks the short guide, which answers for the first channel ...
    assert.equal(await play(d, "playTvChannel", { playlistId, channel: channels[0], siblings: channels }), true);
    const first = (now) => programmesFor(fake.catalogue.live.streams[0], now).find((p) => p.start <= now && now < p.stop).title;
    await sawAll(d, ".tv-osd-banner__now", [first(Date.now())]);
    assert.ok(fake.log.some((e) => e.query.action === "get_short_epg") && !fake.log.some((e) => e.path === "/xmltv.php"));
    await expectPicture(app, "#tv-player-host video");
    // ... and is empty for the nine others the TV views' rows ask for.
    await fake.setFault({ kind: "respond", path: "/player_api.php", action: "get_short_epg", status: 200,
      headers: { "content-type": "application/json" }, body: JSON.stringify({ epg_listings: [] }), times: 9 });
    fake.log.clear();
    const shortAsks = () => fake.log.filter((e) => e.query.action === "get_short_epg").length;
    const asked = await d.execAsync(`const cache = XtTv.getShortEpgCache();
      const e = (await XtTv.playlistStore.getEntries()).find((x) => x._id === a[0]);
      const view = XtTv.tvCredsView(a[0], XtTv.playlistStore.entryToCreds(e));
      const out = [];
      for (const id of a[1]) out.push(await cache.getNowNext(view, id));
      return out;`, [playlistId, channels.slice(1).map((c) => c.id)]);
    assert.ok(asked.ok, asked.err);
    assert.deepEqual(asked.ok, Array(9).fill(null));
    assert.equal(shortAsks(), 9);
    await waitFor(async () => (await d.exec(`return window.__xtSourceChanged.length`)) === 1, "the guide source changed", 10000);
    assert.deepEqual(await d.exec(`return window.__xtSourceChanged`), [{ playlistId, source: "xmltv-now-next" }]);
    assert.match(String(await d.exec(`return localStorage.getItem("xt_short_epg_dead:" + arguments[0])`, [playlistId])), /^\d{13}$/);
    // The banner again: its lines come from the XMLTV guide now.
    await d.exec(`window.__xtSeen = {}`);
    await d.press("ArrowDown");
    await waitFor(async () => (await d.exec(`return window.__xtGuideLoaded`)) > 0, "the XMLTV guide loaded", 60000);
    // Shown again, the banner draws the loaded guide at once.
    await d.press("ArrowDown");
    const want = first(Date.now());
    await sawAll(d, ".tv-osd-banner__now", [want]);
    assert.ok(fake.log.some((e) => e.path === "/xmltv.php"), "the XMLTV guide was loaded");
    assert.equal(shortAsks(), 9, "the short guide is not asked again");
    await advancing(d, "channel 101");
    await d.press("Enter");
    await waitFor(async () => (await media(d))?.paused === true, "the channel paused", 10000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify({ shown: await hostShown(d), media: await media(d), error: await text(d, ".tv-player__error"), toasts: await toasts(d) })}`);
    });
    await expectVisible(d, ".tv-osd-banner__bar");
    assert.match(await text(d, ".tv-osd-banner__next"), /^Als Nächstes · /);
    await screenshot(app, "tv-playback-banner-lite-de");
    await expectTranslated(d, "de", { ignore: [want] });
    await d.press("Escape");
    await waitFor(async () => !(await hostShown(d)), "the player closed", 10000);
    await fake.clearFaults();
  });
});
