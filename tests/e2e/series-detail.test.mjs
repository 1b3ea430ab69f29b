// The series detail page in the real program against the fake provider: seasons and episode rows
// (provider markup shown as text), an MP4 episode that plays with its progress extras stored, up
// next after the last episode of a season (cancelled by a key, started by Enter), restart from 0,
// "Mark as watched" and the grid's badge, "Test stream" from the episode menu, the playing
// episode handed to mpv, the stats and health buttons, a deep link to an episode, odd season keys,
// and the failure texts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { addActivePlaylist, bundleModuleExports, childProcesses, launch, programLog, programPid, sharedProgram, waitFor, ORIGIN } from "../support/harness.mjs";
import { makeCatalogue, startFakeProvider } from "../support/fake-provider.mjs";
import { expectPicture, expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";

let fake, app, pid, prefsBundle;

const episode = (id, num, title, season) => ({ id: String(id), episode_num: num, title, container_extension: "mp4", info: { duration: "00:00:03" }, ...(season ? { season } : {}) });

// The playlists live on the shared program's HOME, so a restarted program still has them.
const shared = sharedProgram({ onStart: (started) => (app = started) });
const sharedTest = (name, ...rest) => {
  const body = rest.pop();
  test(name, ...rest, (t) => shared.again(t, () => body(t)));
};

before(async () => {
  const catalogue = makeCatalogue({ playback: true });
  // A flat list without seasons, and season keys out of numeric order.
  catalogue.series.info["390"] = { seasons: [], info: { name: "Flach" }, episodes: [episode(4901, 1, "Eins"), episode(4902, 2, "Zwei")] };
  catalogue.series.info["391"] = {
    seasons: [{}, {}, {}],
    info: { name: "Sortiert" },
    episodes: { "10": [episode(4910, 1, "Zehn")], "2": [episode(4920, 1, "Zwei")], "1": [episode(4930, 1, "Eins")] },
  };
  catalogue.series.info["393"] = { seasons: [{}], info: { name: "Spät" }, episodes: { "1": [episode(4940, 1, "Eins")] } };
  fake = await startFakeProvider({ catalogue });
  await shared.start();
  const d = app.driver;
  pid = await addActivePlaylist(d, { type: "xtream", title: "Fake TV", serverUrl: fake.url, username: fake.username, password: fake.password });
});

after(async () => {
  await shared.close();
  await fake?.close();
});

const text = (d, id) => d.exec(`return document.getElementById(arguments[0])?.textContent ?? null`, [id]);
const open = async (query, what = "the episode list") => {
  const d = app.driver;
  await d.go(`${ORIGIN}/series/detail${query}`);
  await waitFor(async () => d.exec(`return !document.getElementById("series-detail-title").hidden && !document.getElementById("series-detail-plot").hidden`), "the title shown", 60000);
  if (what) await waitFor(async () => d.exec(`return document.querySelectorAll("#series-episode-list li").length > 0`), what, 60000);
};
const tabs = (d) => d.exec(`return Array.from(document.querySelectorAll("#series-season-tabs .series-season-tab"), (t) => [t.textContent, t.getAttribute("aria-selected")])`);
const rows = (d) => d.exec(`return Array.from(document.querySelectorAll("#series-episode-list .series-episode"), (r) => ({
  id: r.dataset.episodeId, num: r.querySelector(".series-episode__num").textContent, title: r.querySelector(".series-episode__title").textContent,
  info: r.querySelector(".series-episode__info").textContent, playing: r.dataset.playing === "true", watched: r.dataset.watched === "true",
  restart: !!r.querySelector(".series-episode__restart") }))`);
const video = (d) => d.exec(`const v = document.querySelector("#series-detail-player-wrap video");
  return v ? { t: v.currentTime, src: v.currentSrc, paused: v.paused, frames: v.getVideoPlaybackQuality?.().totalVideoFrames ?? 0 } : null;`);
const playbackLog = () => programLog(app.home).split("\n").filter((l) => /vod-|series-detail|player/.test(l)).slice(-12).join("\n");
const waitPlaying = (d, what, above = 0.5) =>
  waitFor(async () => ((await video(d))?.t ?? 0) > above, what, 60000).catch(async (e) => {
    throw new Error(`${e.message}; video ${JSON.stringify(await video(d))}\n${playbackLog()}`);
  });
const pressOnRow = async (d, id, selector = ".series-episode__main") => {
  await d.exec(`document.querySelector('#series-episode-list [data-episode-id="' + arguments[0] + '"] ' + arguments[1]).focus()`, [id, selector]);
  await d.press("Enter");
};
const toasts = (d) => d.exec(`return Array.from(document.querySelectorAll(".xt-toast__title"), (e) => e.textContent)`);
const withPrefs = async (body, args) => {
  const d = app.driver;
  prefsBundle ??= await bundleModuleExports("preferences.ts", "XtPrefs");
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [prefsBundle]);
  const r = await d.execAsync(`const p = XtPrefs.prefs; await p.ensureLoaded(); ${body}`, args);
  assert.ok(r.ok, r.err);
  return r.ok;
};

sharedTest("series 301: season tabs, episode rows as text, and episode 4001 plays with its progress extras stored", async () => {
  const d = app.driver;
  await open("?id=301");
  assert.equal(await text(d, "series-detail-title"), "Les Revenants");
  assert.deepEqual(await tabs(d), [["Season 1", "true"], ["Season 2", "false"]]);
  const list = await rows(d);
  assert.deepEqual(list.map((r) => [r.id, r.num, r.title]), [["4001", "E1", "<i>Camille</i>"], ["4002", "E2", "Simon"], ["4003", "E3", "Julie"]]);
  assert.equal(list[0].info, "00:01:30 • 2012-01-10");
  assert.equal(await d.exec(`return document.querySelector("#series-episode-list i, #series-detail-plot i")`), null);
  assert.match(await text(d, "series-detail-meta"), /2012.*2 seasons/);
  for (const sel of ["#series-detail-title", "#series-season-tabs", '#series-episode-list [data-episode-id="4001"]', "#series-detail-fav"]) {
    await expectVisible(d, sel, { uncovered: true });
  }
  await screenshot(app, "series-detail-episodes");

  // Season 2 by keyboard, then back.
  await d.exec(`document.querySelector('#series-season-tabs [data-season="2"]').focus()`);
  await d.press("Enter");
  await waitFor(async () => (await rows(d)).map((r) => r.id).join() === "4004,4005", "season 2's rows", 20000);
  await d.exec(`document.querySelector('#series-season-tabs [data-season="1"]').focus()`);
  await d.press("Enter");
  await waitFor(async () => (await rows(d))[0]?.id === "4001", "season 1's rows", 20000);

  await pressOnRow(d, "4001");
  await waitPlaying(d, "episode 4001 plays", 1.5);
  const v = await video(d);
  assert.match(v.src, /\/series\/alice\/s3cret!\/4001\.mp4$/);
  await expectPicture(app, "#series-detail-player-wrap video");
  assert.equal(await text(d, "series-now-playing"), "S1E1 · <i>Camille</i>");
  assert.ok((await rows(d)).find((r) => r.id === "4001").playing, "the playing marker");
  await screenshot(app, "series-detail-playing");
  const stored = await withPrefs(`return p.getProgress(a[0], "episode", 4001);`, [pid]);
  assert.ok(stored.position > 1, `a position was stored: ${JSON.stringify(stored)}`);
  assert.deepEqual(
    { seriesId: stored.seriesId, season: stored.season, episodeNum: stored.episodeNum, episodeTitle: stored.episodeTitle, seriesName: stored.seriesName },
    { seriesId: 301, season: 1, episodeNum: 1, episodeTitle: "<i>Camille</i>", seriesName: "Les Revenants" },
  );
  assert.match(String(stored.seriesLogo ?? ""), /\/images\/series-301\.png$/);
});

sharedTest("a German program shows the page in German", async () => {
  const de = await launch({ env: { LANG: "de_DE.UTF-8" } });
  try {
    const g = de.driver;
    await addActivePlaylist(g, { type: "xtream", title: "Fake TV", serverUrl: fake.url, username: fake.username, password: fake.password });
    await g.go(`${ORIGIN}/series/detail?id=301`);
    await waitFor(async () => g.exec(`return document.querySelectorAll("#series-episode-list .series-episode").length === 3`), "the rows", 60000);
    await waitFor(async () => (await g.exec(`return localStorage.getItem('xt_locale_messages_v3')`)) !== null, "the German table");
    await expectVisible(g, "#series-season-tabs", { uncovered: true });
    await expectTranslated(g, "de");
    // The display of a fresh program lags its page: the hero on screen shows it is drawn.
    await expectPicture(de, "#series-detail-poster");
    await screenshot(de, "series-detail-german");
  } finally {
    await de.close();
  }
});

sharedTest("the last episode of season 1 ending offers season 2's first: a key cancels it, Enter plays it and the tab follows", async () => {
  const d = app.driver;
  await open("?id=301");
  const card = () => d.exec(`const c = document.querySelector("#series-detail-player-wrap .series-up-next"); return c ? c.textContent : null`);
  await pressOnRow(d, "4003");
  await waitFor(async () => (await card()) !== null, "the up-next card", 60000).catch(async (e) => {
    throw new Error(`${e.message}; video ${JSON.stringify(await video(d))}\n${playbackLog()}`);
  });
  const body = await card();
  for (const part of ["Up next", "S2 · E1", "L’Enfant", "Playing in"]) assert.ok(body.includes(part), `${part} in ${body}`);
  // The key goes in before the ten seconds run out, however slow the sight checks are here.
  await d.press("x");
  await waitFor(async () => (await card()) === null, "the card dismissed by a key", 10000);
  assert.equal((await tabs(d))[0][1], "true", "still season 1");
  assert.ok((await rows(d)).find((r) => r.id === "4003").watched, "4003 is marked watched");

  await pressOnRow(d, "4003");
  await waitFor(async () => (await card()) !== null, "the up-next card again", 60000);
  await expectVisible(d, "#series-detail-player-wrap .series-up-next", { uncovered: true });
  await screenshot(app, "series-detail-up-next");
  await d.press("Enter");
  await waitFor(async () => (await tabs(d))[1][1] === "true", "the tab of season 2", 20000);
  await waitFor(async () => (await rows(d)).find((r) => r.id === "4004")?.playing, "4004 playing", 20000);
  assert.equal(await text(d, "series-now-playing"), "S2E1 · L’Enfant");
  // The MKV episode takes the movie page's route: a remux session, and it plays.
  await waitFor(() => /plan decided \{"mode":"remux"/.test(programLog(app.home)), "the remux plan for the MKV episode", 30000)
    .catch((e) => { throw new Error(`${e.message}\n${playbackLog()}`); });
  await waitPlaying(d, "the MKV episode plays through the remux", 0.5);
});

sharedTest("Mark as watched sets the marker and the grid's progress badge follows; restart plays from 0", async () => {
  const d = app.driver;
  await withPrefs(`p.clearProgress(a[0], "episode", 4001);
    p.setProgress(a[0], "episode", 4001, 40, 90, { seriesId: 301, season: 1, episodeNum: 1 }); return true;`, [pid]);
  await open("?id=301");
  await d.exec(`const m = document.querySelector('#series-episode-list [data-episode-id="4002"] .series-episode__main');
    const r = m.getBoundingClientRect();
    m.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 10 }));`);
  await expectVisible(d, ".poster-menu");
  assert.deepEqual(await d.exec(`return Array.from(document.querySelectorAll(".poster-menu__item"), (b) => b.textContent)`), ["Mark as watched", "Test stream", "Copy stream URL"]);
  assert.equal(await d.exec(`return document.querySelector(".poster-menu").getAttribute("aria-label")`), "Actions for Simon");
  await screenshot(app, "series-detail-menu");
  await d.exec(`document.querySelector('.poster-menu [data-action="watched"]').focus()`);
  await d.press("Enter");
  await waitFor(async () => (await rows(d)).find((r) => r.id === "4002")?.watched, "4002 marked watched", 20000);
  await expectVisible(d, '#series-episode-list [data-episode-id="4002"][data-watched="true"]');
  const done = await withPrefs(`return p.getProgress(a[0], "episode", 4002);`, [pid]);
  assert.equal(done.completed, true);
  assert.deepEqual([done.seriesId, done.season, done.episodeNum, done.episodeTitle], [301, 1, 2, "Simon"]);

  await d.go(`${ORIGIN}/series/`);
  const badge = () => d.exec(`return document.querySelector('#series-grid .entry-card[data-entry-id="301"] .entry-progress-badge')?.getAttribute("href") ?? null`);
  await waitFor(async () => (await badge()) === "/series/detail?id=301&autoplay=1&episode=4002", "the grid's badge on 4002", 60000).catch(async (e) => {
    throw new Error(`${e.message}; badge ${JSON.stringify(await badge())}`);
  });
  await expectVisible(d, '#series-grid .entry-card[data-entry-id="301"] .entry-progress-badge');

  await open("?id=301");
  assert.ok((await rows(d)).find((r) => r.id === "4001").restart, "a restart button beside a begun episode");
  await expectVisible(d, '#series-episode-list [data-episode-id="4001"] .series-episode__restart');
  await expectVisible(d, '#series-episode-list [data-episode-id="4001"] .series-episode__progress');
  await pressOnRow(d, "4001", ".series-episode__restart");
  await waitPlaying(d, "playing from the start", 0.5);
  assert.ok((await video(d)).t < 20, `from 0, not from 40 s (${(await video(d)).t})`);
});

sharedTest("\"Test stream\" in an episode's menu tests that episode's URL in the stream test dialog", async () => {
  const d = app.driver;
  await open("?id=301");
  await d.exec(`const m = document.querySelector('#series-episode-list [data-episode-id="4003"] .series-episode__main');
    const r = m.getBoundingClientRect();
    m.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 10 }));`);
  await expectVisible(d, ".poster-menu");
  await d.exec(`document.querySelector('.poster-menu [data-action="test-stream"]').focus()`);
  await d.press("Enter");
  await expectVisible(d, "dialog.stream-test .stream-test__title");
  await waitFor(async () => d.exec(`return document.querySelector("dialog.stream-test")?.dataset.done === "true"`), "the stream test to finish", 60000);
  const shown = await d.exec(`const t = document.querySelector("dialog.stream-test");
    return { title: t.querySelector(".stream-test__title").textContent, url: t.querySelector(".stream-test__url").textContent,
             endpoint: t.querySelector(".stream-test__step").dataset.state };`);
  assert.equal(shown.title, "Julie");
  assert.match(shown.url, /\/series\/.+\/4003\.mp4$/);
  assert.ok(!shown.url.includes(fake.password), "the password is masked in the shown URL");
  assert.equal(shown.endpoint, "ok");
  await screenshot(app, "series-detail-stream-test");
  assert.equal((await video(d))?.src ?? "", "", "testing does not play");
  await d.exec(`document.querySelector('dialog.stream-test [data-action="close"]').click()`);
});

sharedTest("the stats button shows the overlay and the health log lists the episode's session", async () => {
  const d = app.driver;
  await open("?id=301");
  assert.deepEqual(await d.exec(`return ["series-detail-stats", "series-detail-health"].map((id) => document.getElementById(id).hidden)`), [true, true], "no instruments before a play");
  await pressOnRow(d, "4001");
  await waitPlaying(d, "episode 4001 plays", 1);
  await expectVisible(d, "#series-detail-stats", { uncovered: true });
  assert.equal(await text(d, "series-detail-stats"), "Playback stats");
  await d.exec(`document.getElementById("series-detail-stats").focus()`);
  await d.press("Enter");
  await expectVisible(d, "#series-detail-player-wrap .stats-overlay");
  assert.equal(await d.exec(`return document.getElementById("series-detail-stats").getAttribute("aria-pressed")`), "true");
  await waitFor(async () => d.exec(`return document.querySelector('#series-detail-player-wrap .stats-overlay [data-row="resolution"] dd')?.textContent.includes("x")`), "the overlay's resolution row", 30000)
    .catch(async (e) => { throw new Error(`${e.message}; ${await d.exec(`return document.querySelector("#series-detail-player-wrap .stats-overlay")?.textContent`)}`); });
  await screenshot(app, "series-detail-stats");
  await d.press("Enter");
  await waitFor(async () => d.exec(`return document.querySelector("#series-detail-player-wrap .stats-overlay").hidden`), "the overlay hidden again", 20000);

  await d.exec(`document.getElementById("series-detail-health").focus()`);
  assert.equal(await text(d, "series-detail-health"), "Stream health log");
  await d.press("Enter");
  await expectVisible(d, "#xt-stream-health .stream-health__label");
  const first = await d.exec(`const s = document.querySelector("#xt-stream-health .stream-health__session");
    return { label: s.querySelector(".stream-health__label").textContent, kinds: Array.from(s.querySelectorAll(".stream-health__entry"), (e) => e.dataset.kind) };`);
  assert.equal(first.label, "Les Revenants - <i>Camille</i>");
  assert.ok(first.kinds.includes("start") && first.kinds.includes("playing"), JSON.stringify(first));
  await screenshot(app, "series-detail-health");
  await d.press("Escape");
  await waitFor(async () => d.exec(`return !document.getElementById("xt-stream-health")`), "the health dialog closed", 20000);
});

sharedTest("Open in MPV hands the playing episode to mpv and shows only while one plays", { skip: !existsSync("/usr/bin/mpv") && "mpv is not installed" }, async () => {
  const d = app.driver;
  const settings = { xt_player_path_mpv: "/usr/bin/mpv", xt_player_args_mpv: "--vo=null\n--ao=null" };
  await d.exec(`for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);`, [settings]);
  const program = programPid(app.home);
  try {
    await open("?id=301");
    assert.equal(await d.exec(`return document.getElementById("series-detail-open-external").hidden`), true, "nothing plays: no button");
    await pressOnRow(d, "4001");
    // Past the 5 s under which a hand-over starts from the beginning.
    await waitPlaying(d, "episode 4001 plays", 6);
    await expectVisible(d, "#series-detail-open-external", { uncovered: true });
    assert.equal(await text(d, "series-detail-open-external"), "Open in MPV");
    await screenshot(app, "series-detail-external");
    fake.log.clear();
    await d.exec(`document.getElementById("series-detail-open-external").focus()`);
    await d.press("Enter");
    await waitFor(() => childProcesses(program, "mpv").length === 1, "mpv to start", 60000);
    const [mpv] = childProcesses(program, "mpv");
    const argv = readFileSync(`/proc/${mpv}/cmdline`, "utf8").split("\0").slice(0, -1);
    assert.deepEqual(argv.slice(-2), ["--", `${fake.url}/series/alice/s3cret!/4001.mp4`]);
    const start = argv.find((a) => a.startsWith("--start="));
    assert.ok(start && Number(start.slice(8)) >= 6, `resumes where the page played: ${argv.join(" ")}`);
    await waitFor(() => fake.log.some((e) => e.path.endsWith("/4001.mp4") && /mpv/i.test(e.headers["user-agent"] ?? "")), "mpv to fetch the episode", 60000);
    assert.deepEqual(await d.exec(`return ["series-detail-player-wrap", "series-detail-poster", "series-now-playing", "series-detail-open-external"].map((id) => document.getElementById(id).hidden)`), [true, false, true, true]);
    const stored = await withPrefs(`return p.getProgress(a[0], "episode", 4001);`, [pid]);
    assert.ok(stored.position >= 6, `the position at hand-over was stored: ${JSON.stringify(stored)}`);
  } finally {
    for (const p of childProcesses(program, "mpv")) process.kill(p, "SIGKILL");
    await d.exec(`for (const k of Object.keys(arguments[0])) localStorage.removeItem(k);`, [settings]);
  }
});

sharedTest("a deep link plays its episode and drops autoplay and episode from the address", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/series/detail?id=301&autoplay=1&episode=4005`);
  await waitPlaying(d, "4005 plays", 0.5);
  assert.equal(await d.exec(`return location.search`), "?id=301");
  assert.deepEqual((await tabs(d)).map((t) => t[1]), ["false", "true"]);
  assert.equal(await text(d, "series-now-playing"), "S2E2 · Milan");
  assert.match((await video(d)).src, /\/4005\.mp4$/);
});

sharedTest("a flat episode list shows one tab; season keys 10, 2, 1 show 1, 2, 10", async () => {
  const d = app.driver;
  await open("?id=390");
  assert.deepEqual(await tabs(d), [["Season 1", "true"]]);
  assert.deepEqual((await rows(d)).map((r) => r.title), ["Eins", "Zwei"]);
  await open("?id=391");
  assert.deepEqual((await tabs(d)).map((t) => t[0]), ["Season 1", "Season 2", "Season 10"]);
  assert.deepEqual((await rows(d)).map((r) => r.id), ["4930"]);
});

sharedTest("the failure texts: the provider down with nothing cached, and no id", async () => {
  const d = app.driver;
  await fake.setFault({ kind: "error", status: 503, action: "get_series_info" });
  try {
    await open("?id=392", null);
    await waitFor(async () => (await text(d, "series-detail-plot")) === "Failed to load series details.", "the plot's failure text", 60000).catch(async (e) => {
      throw new Error(`${e.message}; plot ${JSON.stringify(await text(d, "series-detail-plot"))}`);
    });
    assert.equal(await text(d, "series-episode-list"), "Couldn't load episodes.");
    await expectVisible(d, "#series-episode-list .series-episode-empty");
    await screenshot(app, "series-detail-failed");
  } finally {
    await fake.clearFaults();
  }
  await open("", null);
  assert.equal(await text(d, "series-detail-title"), "Couldn't load this series");
  assert.equal(await text(d, "series-detail-plot"), "No series ID was given.");
});

sharedTest("an answer that arrives after a playlist switch is neither drawn for nor cached under the old playlist", async () => {
  const d = app.driver;
  const storeBundle = await bundleModuleExports("playlist-store.ts", "XtStore");
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [storeBundle]);
  const other = await d.execAsync(`const e = await XtStore.playlistStore.addEntry(a[0]); await XtStore.playlistStore.selectEntry(a[1]); return e._id;`, [
    { type: "xtream", title: "Other TV", serverUrl: fake.url, username: fake.username, password: fake.password }, pid,
  ]);
  assert.ok(other.ok, other.err);
  const asked = () => fake.log.filter((e) => e.query.action === "get_series_info" && e.query.series_id === "393").length;
  const pagePid = () => d.exec(`return window.__xtSeriesDetail?.state().pid ?? null`);
  fake.log.clear();
  await fake.setFault({ kind: "hold", action: "get_series_info" });
  try {
    await d.go(`${ORIGIN}/series/detail?id=393`);
    await waitFor(async () => asked() === 1, "the first load's request", 60000);
    assert.equal(await pagePid(), pid);
    // The header's playlist switcher, as a user switches.
    await d.click("#ps-trigger");
    await waitFor(async () => d.exec(`return !!document.querySelector('#ps-popover [data-entry-id="' + arguments[0] + '"]')`, [other.ok]), "the switcher's menu", 30000);
    await d.click(`#ps-popover [data-entry-id="${other.ok}"]`);
    await waitFor(async () => (await pagePid()) === other.ok, "the page loading for the other playlist", 60000);
  } finally {
    await fake.clearFaults();
  }
  await waitFor(async () => (await text(d, "series-detail-title")) === "Spät", "the title for the new playlist", 60000);
  const cacheBundle = await bundleModuleExports("catalog-cache.ts", "XtCache");
  const cachedFor = async () => {
    await d.go(`${ORIGIN}/receiver`);
    await d.exec(`(0, eval)(arguments[0]);`, [cacheBundle]);
    const r = await d.execAsync(`const c = XtCache.catalogCache; const out = [];
      for (const p of a) { await c.hydrate(p, "series_info_393"); out.push(c.getCached(p, "series_info_393") !== null); } return out;`, [pid, other.ok]);
    assert.ok(r.ok, r.err);
    return r.ok;
  };
  await waitFor(async () => (await cachedFor())[1], "the answer cached for the new playlist", 30000);
  assert.deepEqual(await cachedFor(), [false, true], "nothing cached under the old playlist");
  await d.exec(`(0, eval)(arguments[0]);`, [storeBundle]);
  assert.ok((await d.execAsync(`await XtStore.playlistStore.selectEntry(a[0]); return true;`, [pid])).ok);
});
