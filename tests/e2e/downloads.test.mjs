// Downloads in the real program against the fake provider: a Matroska movie from its detail page
// equals the served file and ffprobe reads it; the side file keeps no account; the NFO is valid
// XML with the title escaped; a finished MP4 plays from disk with the provider gone. Through the
// fake's faults every resume ends identical or not "done"; hostile names stay in the folder; a
// side file pointing outside is skipped; a full disk in the test's own mount namespace reports
// the error and completes after space is freed.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { bundleModuleExports, launch, makeHome, removeHome, waitFor, ORIGIN } from "../support/harness.mjs";
import { ensureMedia, makeCatalogue, startFakeProvider } from "../support/fake-provider.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";

const LONG = 60000;
let fake, app, media, storeBundle, dlBundle, cacheBundle, folder;
const playlistsKey = "xt_playlists";

const items = (d) => d.exec(`return JSON.parse(localStorage.getItem("xt_downloads") || "[]")`);
const itemOf = async (d, id) => (await items(d)).find((i) => i.id === id);
const waitStatus = (d, id, want, what = `the download to read ${want}`) =>
  waitFor(async () => (await itemOf(d, id))?.status === want, what, LONG).catch(async (e) => {
    throw new Error(`${e.message}; item ${JSON.stringify(await itemOf(d, id))}`);
  });

async function addPlaylist(d, f) {
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [storeBundle]);
  const added = await d.execAsync(`const e = await XtStore.playlistStore.addEntry(a[0]);
    await XtStore.playlistStore.selectEntry(e._id); return e._id;`,
  [{ type: "xtream", title: "Fake TV", serverUrl: f.url, username: f.username, password: f.password }]);
  assert.ok(added.ok, added.err);
  return added.ok;
}

/** The download module on a page that has none of its own. */
async function withModule(d) {
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [dlBundle]);
}
const start = async (d, req) => {
  const r = await d.execAsync(`return await XtDl.startDownload(a[0]);`, [req]);
  assert.ok(r.ok, r.err);
  return r.ok;
};
const call = async (d, fn, id) => {
  const r = await d.execAsync(`return await XtDl[a[0]](a[1]);`, [fn, id]);
  assert.ok(!r.err, r.err);
  return r.ok;
};

before(async () => {
  media = await ensureMedia();
  fake = await startFakeProvider({ catalogue: makeCatalogue({ playback: true }) });
  storeBundle = await bundleModuleExports("playlist-store.ts", "XtStore");
  dlBundle = await bundleModuleExports("downloads.ts", "XtDl");
  cacheBundle = await bundleModuleExports("catalog-cache.ts", "XtCache");
  app = await launch();
  folder = join(app.home, "Videos");
  mkdirSync(folder, { recursive: true });
  const d = app.driver;
  await addPlaylist(d, fake);
  await d.exec(`localStorage.setItem("xt_download_dir", arguments[0]); localStorage.setItem("xt_write_nfo", "1");`, [folder]);
});

after(async () => {
  await app?.close();
  await fake?.close();
});

test("a Matroska movie saved from its page equals the served file, with an account-free side file", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/movies/detail?id=202`);
  await waitFor(async () => d.exec(`const b = document.getElementById("movie-detail-download"); return !!b && !b.hidden && !!b.isConnected`), "the Download button", LONG);
  // The press waits only a few seconds for the play URL; on a loaded machine the movie's
  // information may come later than that.
  await waitFor(async () => (await d.exec(`return document.getElementById("movie-detail-title").textContent`)) === "Das Boot", "the movie's information", LONG);
  await expectVisible(d, "#movie-detail-download");
  await d.exec(`document.getElementById("movie-detail-download").focus()`);
  await d.press("Enter");
  await waitFor(async () => (await items(d)).some((i) => i.source?.id === 202 && i.status === "done"), "the movie saved", LONG);
  const item = (await items(d)).find((i) => i.source?.id === 202);
  assert.equal(item.path, join(folder, "Das Boot.mkv"));
  assert.ok(readFileSync(item.path).equals(readFileSync(media.files["movie.mkv"])), "the file equals the served one");
  const probe = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_streams", "-of", "json", item.path], { encoding: "utf8" }));
  assert.ok(probe.streams.some((s) => s.codec_type === "video"), "ffprobe finds a video stream");
  const side = readFileSync(join(folder, ".xtream-meta", "Das Boot.json"), "utf8");
  assert.equal(JSON.parse(side).schema, 1);
  assert.equal(JSON.parse(side).mediaFile, "Das Boot.mkv");
  assert.ok(!side.includes(fake.password) && !side.includes(encodeURIComponent(fake.password)), "no password in the side file");
  assert.ok(!side.includes(`/${fake.username}/`), "no user name in the side file");
  await waitFor(async () => (await d.exec(`return document.getElementById("movie-detail-download-label").textContent`)) === "Saved", "the button reads Saved", LONG);
  assert.equal(await d.exec(`return document.getElementById("movie-detail-download").disabled`), true);
});

test("the NFO of a movie with markup in its title is valid XML with the markup escaped", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/movies/detail?id=204`);
  await waitFor(async () => d.exec(`return !document.getElementById("movie-detail-download").hidden && !!document.getElementById("movie-detail-title").textContent`), "the Download button", LONG);
  await d.exec(`document.getElementById("movie-detail-download").click()`);
  await waitFor(async () => (await items(d)).some((i) => i.source?.id === 204 && i.status === "done"), "the movie saved", LONG);
  const item = (await items(d)).find((i) => i.source?.id === 204);
  const nfo = item.path.replace(/\.mp4$/, ".nfo");
  // "done" shows once the movie is on disk; its side files follow.
  const wellFormed = () => {
    try {
      execFileSync("xmllint", ["--noout", nfo], { stdio: "ignore" });
      return true;
    } catch {
      return false;
    }
  };
  await waitFor(async () => wellFormed(), "the NFO written as well-formed XML", LONG);
  const text = readFileSync(nfo, "utf8");
  assert.match(text, /<title>&lt;b&gt;News&lt;\/b&gt; – Der Film<\/title>/);
  assert.match(text, /<year>2020<\/year>/);
});

test("the downloads page lists the finished files and plays a movie from disk with the provider stopped", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/downloads`);
  await waitFor(async () => d.exec(`return document.querySelectorAll("#downloads-done-list .dl-done").length >= 2`), "the finished rows", LONG);
  await expectVisible(d, "#downloads-done-list .dl-done");
  await screenshot(app, "downloads-finished");
  const aria = await d.exec(`return Array.from(document.querySelectorAll("#downloads-done-list [data-action=play]"), (b) => b.getAttribute("aria-label"))`);
  assert.ok(aria.includes("Play <b>News</b> – Der Film"), JSON.stringify(aria));
  // Without the movie's information in the cache the page has only the download to go by.
  const pid = await d.exec(`return JSON.parse(localStorage.getItem(arguments[0])).selectedId`, [playlistsKey]);
  await d.exec(`(0, eval)(arguments[0]);`, [cacheBundle]);
  const dropped = await d.execAsync(`await XtCache.catalogCache.invalidate(a[0], "vod_info_204");`, [pid]);
  assert.ok(!dropped.err, dropped.err);
  await d.go(`${ORIGIN}/downloads`);
  await waitFor(async () => d.exec(`return document.querySelectorAll("#downloads-done-list .dl-done").length >= 2`), "the finished rows", LONG);
  await fake.setFault("refuse");
  try {
    await d.exec(`Array.from(document.querySelectorAll("#downloads-done-list [data-action=play]")).find((b) => b.getAttribute("aria-label").includes("News")).click()`);
    await waitFor(async () => (await d.url()).includes("/movies/detail?id=204"), "the detail page", LONG);
    await waitFor(async () => d.exec(`const v = document.querySelector("#movie-detail-player-wrap video"); return !!v && v.currentTime > 0.3`), "the local file playing", LONG);
    const src = await d.exec(`return document.querySelector("#movie-detail-player-wrap video").currentSrc`);
    assert.match(src, /^http:\/\/127\.0\.0\.1:\d+\//, "played over the loopback file proxy");
    await waitFor(async () => (await d.exec(`return document.getElementById("movie-detail-plot").textContent`)) ===
      "Couldn't reach the provider. Local copy is available - tap Play.", "the offline plot", LONG);
  } finally {
    await fake.clearFaults();
  }
});

test("an episode saved from the series page equals the served file, with its side and NFO files", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/series/detail?id=301`);
  const button = (ep) => `#series-episode-list [data-episode-id="${ep}"] .series-episode__download`;
  await waitFor(async () => d.exec(`const b = document.querySelector(arguments[0]); return !!b && !b.hidden`, [button(4002)]), "the episode's Download button", LONG);
  await expectVisible(d, button(4002));
  assert.equal(await d.exec(`return document.querySelector(arguments[0]).title`, [button(4002)]), "Save this episode to your downloads folder");
  await d.exec(`document.querySelector(arguments[0]).focus()`, [button(4002)]);
  await d.press("Enter");
  await d.exec(`document.querySelector(arguments[0]).click()`, [button(4003)]);
  const saved = (ep) => waitFor(async () => (await items(d)).some((i) => i.source?.id === ep && i.status === "done"), `episode ${ep} saved`, LONG);
  await saved(4002);
  await saved(4003);
  const item = (await items(d)).find((i) => i.source?.id === 4002);
  assert.equal(item.path, join(folder, "Les Revenants - S1E2 - Simon.mkv"));
  assert.deepEqual(
    { kind: item.source.kind, seriesId: item.source.seriesId, seriesName: item.source.seriesName, season: item.source.season, episode: item.source.episode },
    { kind: "episode", seriesId: 301, seriesName: "Les Revenants", season: 1, episode: 2 },
  );
  assert.ok(readFileSync(item.path).equals(readFileSync(media.files["movie.mkv"])), "the file equals the served one");
  const probe = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_streams", "-of", "json", item.path], { encoding: "utf8" }));
  assert.ok(probe.streams.some((s) => s.codec_type === "video"), "ffprobe finds a video stream");
  const side = readFileSync(join(folder, ".xtream-meta", "Les Revenants - S1E2 - Simon.json"), "utf8");
  assert.equal(JSON.parse(side).schema, 1);
  assert.equal(JSON.parse(side).source.kind, "episode");
  assert.ok(!side.includes(fake.password) && !side.includes(`/${fake.username}/`), "no account in the side file");
  const nfo = join(folder, "Les Revenants - S1E2 - Simon.nfo");
  execFileSync("xmllint", ["--noout", nfo]);
  const text = readFileSync(nfo, "utf8");
  for (const line of ["<episodedetails>", "<title>Simon</title>", "<showtitle>Les Revenants</showtitle>", "<season>1</season>",
    "<episode>2</episode>", "<aired>2012-01-11</aired>", "<genre>Drame</genre>", "<genre>Fantastique</genre>"]) {
    assert.ok(text.includes(line), `${line} in\n${text}`);
  }
  await waitFor(async () => (await d.exec(`return document.querySelector(arguments[0]).textContent`, [button(4002)])) === "Saved", "the button reads Saved", LONG);
  assert.equal(await d.exec(`return document.querySelector(arguments[0]).disabled`, [button(4002)]), true);
  await screenshot(app, "series-episode-saved");
});

test("with the provider out of reach the series page rebuilds its seasons from the downloads and plays one from disk", async () => {
  const d = app.driver;
  // No series information in the cache: the page knows the series only from its downloads.
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [cacheBundle]);
  const dropped = await d.execAsync(`const pid = JSON.parse(localStorage.getItem(a[0])).selectedId;
    await XtCache.catalogCache.invalidate(pid, "series_info_301");`, [playlistsKey]);
  assert.ok(!dropped.err, dropped.err);
  await fake.setFault("refuse");
  try {
    await d.go(`${ORIGIN}/series/detail?id=301&autoplay=1&episode=4003`);
    await waitFor(async () => d.exec(`const v = document.querySelector("#series-detail-player-wrap video"); return !!v && v.currentTime > 0.3`), "the downloaded episode playing", LONG);
    const src = await d.exec(`return document.querySelector("#series-detail-player-wrap video").currentSrc`);
    assert.match(src, /^http:\/\/127\.0\.0\.1:\d+\//, "played over the loopback file proxy");
    assert.ok(!src.includes(`:${new URL(fake.url).port}/`), "not from the provider");
    await waitFor(async () => (await d.exec(`return document.getElementById("series-detail-plot").textContent`)) ===
      "Couldn't reach the provider. Downloaded episodes are still playable.", "the offline plot", LONG);
    assert.equal(await d.exec(`return document.getElementById("series-detail-title").textContent`), "Les Revenants");
    const tabs = await d.exec(`return Array.from(document.querySelectorAll("#series-season-tabs .series-season-tab"), (t) => t.textContent)`);
    assert.deepEqual(tabs, ["Season 1"]);
    const rows = await d.exec(`return Array.from(document.querySelectorAll("#series-episode-list .series-episode"), (r) => [r.dataset.episodeId,
      r.querySelector(".series-episode__num").textContent, r.querySelector(".series-episode__title").textContent, r.dataset.playing === "true"])`);
    assert.deepEqual(rows, [["4002", "E2", "Simon", false], ["4003", "E3", "Julie", true]]);
    await expectVisible(d, '#series-episode-list [data-episode-id="4002"]');
    await expectVisible(d, "#series-detail-player-wrap video");
    assert.equal(new URL(await d.url()).search, "?id=301", "the play request leaves the address");
    await screenshot(app, "series-offline-from-downloads");
  } finally {
    await fake.clearFaults();
  }
});

test("\"&download=1\" presses Download once: a new movie is saved, a saved one stays on Saved", async () => {
  const d = app.driver;
  const of = async (id) => (await items(d)).filter((i) => i.source?.kind === "vod" && i.source.id === id);
  await d.go(`${ORIGIN}/movies/detail?id=205&download=1`);
  await waitFor(async () => (await of(205)).some((i) => i.status === "done"), "the movie saved", LONG);
  assert.equal((await of(205)).length, 1);
  assert.equal(new URL(await d.url()).search, "?id=205", "the key leaves the address");
  assert.ok(readFileSync((await of(205))[0].path).equals(readFileSync(media.files["movie.mkv"])));
  await d.go(`${ORIGIN}/movies/detail?id=202&download=1`);
  await waitFor(async () => (await d.exec(`return document.getElementById("movie-detail-download-label").textContent`)) === "Saved", "the button reads Saved", LONG);
  await waitFor(async () => new URL(await d.url()).search === "?id=202", "the key leaves the address", LONG);
  assert.equal(await d.exec(`return document.getElementById("movie-detail-download").disabled`), true);
  assert.equal((await of(202)).length, 1, "no second item");
});

test("a movie missing from the catalogue takes its title from a queued download", async () => {
  const d = app.driver;
  const item = { id: "queued-999", url: fake.streamUrl("movie", 999, "mp4"), title: "Wartende Kopie", path: join(folder, "Wartende Kopie.mp4"), ext: "mp4",
    bytesDone: 0, bytesTotal: 0, status: "queued", startedAt: Date.now(), error: "", nfo: null, userPaused: false,
    source: { kind: "vod", playlistId: await d.exec(`return JSON.parse(localStorage.getItem(arguments[0])).selectedId`, [playlistsKey]), id: 999, logo: null } };
  await d.exec(`const l = JSON.parse(localStorage.getItem("xt_downloads") || "[]"); localStorage.setItem("xt_downloads", JSON.stringify([arguments[0], ...l]))`, [item]);
  try {
    await d.go(`${ORIGIN}/movies/detail?id=999`);
    await waitFor(async () => (await d.exec(`return document.getElementById("movie-detail-title").textContent`)) === "Wartende Kopie", "the download's title", LONG);
    await expectVisible(d, "#movie-detail-title");
  } finally {
    await withModule(d);
    await call(d, "removeDownload", "queued-999");
  }
});

test("range faults on resume end identical or not done", async () => {
  const d = app.driver;
  await withModule(d);
  const served = readFileSync(media.files["movie-long.mp4"]);
  const url = fake.streamUrl("movie", 301, "mp4");
  const path = new URL(url).pathname;
  /** A download paused with a partial file on disk. */
  const partial = async (title) => {
    await fake.setFault({ kind: "slow", path, chunkBytes: 16384, intervalMs: 50 });
    const id = await start(d, { url, title });
    await waitFor(async () => (await itemOf(d, id)).bytesDone > 0, `${title}: bytes on disk`, LONG);
    await call(d, "pauseDownload", id);
    await waitStatus(d, id, "paused");
    await fake.clearFaults();
    // "paused" shows at once; the writer then stores what it still holds and the size it left.
    await call(d, "downloadSettled", id);
    const item = await itemOf(d, id);
    assert.equal(item.bytesDone, statSync(item.path).size, `${title}: bytesDone is the size on disk`);
    assert.ok(item.bytesDone > 0 && item.bytesDone < served.length);
    return id;
  };
  const cases = [
    ["a 206 from byte 0", { kind: "range-from-zero", path, times: 1 }],
    ["a 200 to a Range", { kind: "ignore-range", path, times: 1 }],
    ["a 416 naming another size", { kind: "respond", path, status: 416, headers: { "content-range": `bytes */${served.length + 7}` }, times: 1 }],
    ["a body cut short", { kind: "short", path, bytes: 300000, times: 1 }],
  ];
  for (const [name, fault] of cases) {
    const id = await partial(`Range ${name}`);
    await fake.setFault(fault);
    await call(d, "resumeDownload", id);
    await waitFor(async () => ["done", "error"].includes((await itemOf(d, id)).status), `${name}: the resume ends`, LONG);
    let item = await itemOf(d, id);
    if (item.status === "error") {
      // A cut body is never called done; the next resume completes it.
      assert.ok(!readFileSync(item.path).equals(served) || item.bytesDone === served.length);
      await call(d, "resumeDownload", id);
      await waitStatus(d, id, "done", `${name}: the second resume completes`);
      item = await itemOf(d, id);
    }
    assert.ok(readFileSync(item.path).equals(served), `${name}: the file equals the served one`);
  }
  // A 416 that names the file's own size: the file is complete and is called done as it is.
  const id = await start(d, { url, title: "Range 416 matching" });
  await waitStatus(d, id, "done");
  // "done" shows before the side files are written; a resume meanwhile would meet the run still going.
  await call(d, "downloadSettled", id);
  await d.exec(`const l = JSON.parse(localStorage.getItem("xt_downloads")); l.find((i) => i.id === arguments[0]).status = "error"; localStorage.setItem("xt_downloads", JSON.stringify(l));`, [id]);
  fake.log.clear();
  await fake.setFault({ kind: "respond", path, status: 416, headers: { "content-range": `bytes */${served.length}` }, times: 1 });
  await call(d, "resumeDownload", id);
  await waitStatus(d, id, "done");
  assert.equal(fake.log.filter((e) => e.path === path).length, 1, "one request, answered 416");
  assert.ok(readFileSync((await itemOf(d, id)).path).equals(served));
});

test("repeated pause and resume end identical", async () => {
  const d = app.driver;
  await withModule(d);
  const served = readFileSync(media.files["movie-long.mp4"]);
  const url = fake.streamUrl("movie", 301, "mp4");
  await fake.setFault({ kind: "slow", path: new URL(url).pathname, chunkBytes: 16384, intervalMs: 100 });
  try {
    const id = await start(d, { url, title: "Pause and resume" });
    for (let i = 0; i < 4; i++) {
      await waitFor(async () => (await itemOf(d, id)).bytesDone > i * 200000, `more bytes in round ${i}`, LONG).catch(async (e) => {
        throw new Error(`${e.message}; item ${JSON.stringify(await itemOf(d, id))}`);
      });
      await call(d, "pauseDownload", id);
      if (i % 2) await waitStatus(d, id, "paused");
      await call(d, "resumeDownload", id); // on even rounds, while the paused transfer winds down
    }
    await waitStatus(d, id, "done");
    assert.ok(readFileSync((await itemOf(d, id)).path).equals(served));
  } finally {
    await fake.clearFaults();
  }
});

test("hostile names stay in the folder and two items of one title get two files", async () => {
  const d = app.driver;
  await withModule(d);
  const url = fake.streamUrl("movie", 201, "mp4");
  const a = await start(d, { url, title: "../../x", ext: "mkv/../../x" });
  const b = await start(d, { url, title: "../../x" });
  await waitStatus(d, a, "done");
  await waitStatus(d, b, "done");
  const [ia, ib] = [await itemOf(d, a), await itemOf(d, b)];
  assert.equal(ia.path, join(folder, "_.._x.mp4"));
  assert.equal(ib.path, join(folder, "_.._x (2).mp4"));
  assert.ok(existsSync(ia.path) && existsSync(ib.path));
  assert.ok(!existsSync(join(app.home, "x")) && !existsSync(join(folder, "..", "..", "x")));
});

test("an imported side file naming a file outside is skipped and Delete leaves the canary", async () => {
  const d = app.driver;
  await withModule(d);
  const canary = join(app.home, "canary");
  writeFileSync(canary, "alive");
  const meta = join(folder, ".xtream-meta");
  writeFileSync(join(meta, "evil.json"), JSON.stringify({ schema: 1, mediaFile: "../canary", title: "Evil" }));
  writeFileSync(join(folder, "Imported.webm"), readFileSync(media.files["movie.webm"]));
  writeFileSync(join(meta, "Imported.json"), JSON.stringify({ schema: 1, mediaFile: "Imported.mkv", title: "Imported film", url: "file:///etc/passwd" }));
  const r = await d.execAsync(`return await XtDl.scanDownloadFolder();`);
  assert.ok(r.ok, r.err);
  assert.ok(r.ok.skipped >= 1, JSON.stringify(r.ok));
  const list = await items(d);
  assert.equal(list.some((i) => i.title === "Evil"), false);
  const imported = list.find((i) => i.title === "Imported film");
  assert.ok(imported, "imported by base name");
  assert.equal(imported.path, join(folder, "Imported.webm"));
  assert.equal(imported.url, "");
  for (const i of list) await call(d, "removeDownload", i.id);
  assert.equal(readFileSync(canary, "utf8"), "alive");
  assert.deepEqual(await items(d), []);
  assert.deepEqual(readdirSync(folder).filter((n) => !n.startsWith(".")), []);
});

test("with 3 slots and a provider maximum of 1 connection the second download waits", async () => {
  const d = app.driver;
  await withModule(d);
  await d.exec(`(0, eval)(arguments[0]);`, [cacheBundle]);
  // The account answer as the provider gives it, in the cache the module reads.
  const seeded = await d.execAsync(`const pid = JSON.parse(localStorage.getItem(a[0])).selectedId;
    await XtCache.catalogCache.setCached(pid, "user_info", { user_info: { auth: 1, max_connections: "1" } }, 3600000);`, [playlistsKey]);
  assert.ok(!seeded.err, seeded.err);
  await d.exec(`localStorage.setItem("xt_download_concurrency", "3")`);
  await withModule(d);
  const path = new URL(fake.streamUrl("movie", 301, "mp4")).pathname;
  try {
    assert.equal((await d.execAsync(`return await XtDl.accountSlots();`)).ok, 1);
    await fake.setFault({ kind: "slow", path, chunkBytes: 16384, intervalMs: 50 });
    const a = await start(d, { url: fake.streamUrl("movie", 301, "mp4"), title: "Slot one" });
    const b = await start(d, { url: fake.streamUrl("movie", 301, "mp4"), title: "Slot two" });
    assert.equal((await itemOf(d, b)).status, "queued");
    assert.equal((await itemOf(d, a)).status, "downloading");
    await fake.clearFaults();
    await waitStatus(d, b, "done");
  } finally {
    await fake.clearFaults();
    await d.exec(`localStorage.setItem("xt_download_concurrency", "1")`);
  }
});

test("pruning removes a finished item whose file is gone", async () => {
  const d = app.driver;
  await withModule(d);
  const id = await start(d, { url: fake.streamUrl("movie", 201, "mp4"), title: "Prune me" });
  await waitStatus(d, id, "done");
  const { path } = await itemOf(d, id);
  execFileSync("rm", ["--", path]);
  const r = await d.execAsync(`return await XtDl.pruneMissingDownloads();`);
  assert.equal(r.ok, 1);
  assert.equal(await itemOf(d, id), undefined);
  assert.equal(existsSync(join(folder, ".xtream-meta", "Prune me.json")), false);
});

test("a full disk reports its error and completes after space is freed", async () => {
  // The folder is a small tmpfs mounted in a mount namespace of this program only, with a filler
  // file that leaves too little room for the movie.
  const served = readFileSync(media.files["movie-long.mp4"]);
  const home = makeHome();
  const dir = join(home, "Videos");
  mkdirSync(dir, { recursive: true });
  const small = await launch({
    home,
    wrap: [
      "unshare", ...(process.getuid() === 0 ? ["-m"] : ["-rm"]), "--", "sh", "-c",
      `mount -t tmpfs -o size=4096k tmpfs "$0" && head -c ${(4096 - 1232) * 1024} /dev/zero > "$0/filler" && exec "$@"`,
      dir,
    ],
  });
  try {
    const d = small.driver;
    await addPlaylist(d, fake);
    await d.exec(`localStorage.setItem("xt_download_dir", arguments[0])`, [dir]);
    await withModule(d);
    const id = await start(d, { url: fake.streamUrl("movie", 301, "mp4"), title: "Full" });
    await waitStatus(d, id, "error");
    const failed = await itemOf(d, id);
    assert.match(failed.error, /No space left on device/);
    const stat = await d.invoke("fs:stat", { path: failed.path });
    assert.ok(stat.ok, `${stat.err}; ${JSON.stringify(failed)}`);
    const onDisk = stat.ok.size;
    assert.equal(failed.bytesDone, onDisk);
    assert.ok(onDisk < served.length);
    assert.equal(existsSync(join(dir, "filler")), false, "the tmpfs is the program's alone");
    const freed = await d.invoke("fs:remove", { path: join(dir, "filler") });
    assert.ok(!freed.err, freed.err);
    await call(d, "resumeDownload", id);
    await waitStatus(d, id, "done");
    const bytes = await d.invoke("fs:read_file", { path: failed.path });
    assert.ok(Buffer.from(bytes.ok, "base64").equals(served), "the completed file equals the served one");
  } finally {
    await small.close();
    await removeHome(home);
  }
});
