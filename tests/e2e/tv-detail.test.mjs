// The TV movie and series detail views in the real program against the fake provider, by key
// presses: a movie missing from the cache shows its placeholder until the provider answers, then
// the hero, the actions and "More like this"; the favourite and watch-later toggles; the Play
// label for stored progress; season chips only for two seasons or more, a chip redrawing the
// episodes; the address keys `season` and `episode`; provider titles with markup as text; German.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { addActivePlaylist, bundleModuleExports, launch, waitFor, ORIGIN } from "../support/harness.mjs";
import { makeCatalogue, startFakeProvider } from "../support/fake-provider.mjs";
import { expectPicture, expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";

const LONG = 60000;
// A movie the provider describes but does not list: never in the cached catalogue.
const UNLISTED = 777;
const MARKUP_TITLE = "<b>Neu</b> im Kino";
let fake, app, pid, prefsBundle;

before(async () => {
  const catalogue = makeCatalogue();
  const info = structuredClone(catalogue.vod.info["201"]);
  info.info.name = info.info.o_name = info.movie_data.name = info.movie_data.title = MARKUP_TITLE;
  info.movie_data.stream_id = UNLISTED;
  catalogue.vod.info[String(UNLISTED)] = info;
  fake = await startFakeProvider({ catalogue });
  app = await launch();
  pid = await addActivePlaylist(app.driver, { type: "xtream", title: "Fake TV", serverUrl: fake.url, username: fake.username, password: fake.password });
});

after(async () => {
  await app?.close();
  await fake?.close();
});

async function open(d, path, { locale = "en", before } = {}) {
  await d.go(`${ORIGIN}/receiver`);
  if (before) await before(d);
  await d.exec(`localStorage.setItem("xt_is_tv", "1"); localStorage.setItem("xt_tv_effects", "full"); localStorage.setItem("xt_locale", arguments[0]); sessionStorage.clear();`, [locale]);
  await d.go(`${ORIGIN}${path}`);
  await waitFor(() => d.exec("return !!window.__xtTvShellBooted && !!window.SpatialNavigation"), "the TV shell", LONG);
}

const title = (d) => d.exec(`return document.querySelector(".tv-detail__title")?.textContent ?? null`);
const actions = (d) => d.exec(`return [...document.querySelectorAll(".tv-detail__actions:not([hidden]) .tv-detail__action")].map((b) => [b.dataset.actionId, b.textContent, b.getAttribute("aria-pressed")])`);
const focused = (d) => d.exec(`const a = document.activeElement; return a?.dataset?.actionId ?? a?.dataset?.season ?? a?.dataset?.episodeId ?? a?.dataset?.focusKey ?? a?.tagName ?? null`);
const toasts = (d) => d.exec(`return [...document.querySelectorAll("[data-toast-title], .xt-toast__title")].map((t) => t.textContent)`);
const seasonChips = (d) => d.exec(`const s = document.querySelector(".tv-detail__seasons"); return s && !s.hidden ? [...s.children].map((c) => [c.textContent, c.getAttribute("aria-selected")]) : null`);
const rows = (d) => d.exec(`return [...document.querySelectorAll(".tv-episode")].map((r) => [r.dataset.episodeId, r.querySelector(".tv-episode__title").textContent])`);
// Down, one press at a time, until `target` has the focus (at most three presses).
async function downTo(d, target) {
  const path = [await focused(d)];
  for (let i = 0; i < 3 && path.at(-1) !== target; i++) {
    await d.press("ArrowDown");
    await waitFor(async () => (await focused(d)) !== path.at(-1), "the focus to move down", 10000).catch(() => {});
    path.push(await focused(d));
  }
  assert.equal(path.at(-1), target, `down from the actions: ${path.join(" → ")}`);
}
const waitActions = (d, what) => waitFor(async () => (await actions(d)).length > 0, what ?? "the actions", LONG);

async function storeProgress(d, list) {
  prefsBundle ??= await bundleModuleExports("preferences.ts", "XtPrefs");
  await d.exec(`(0, eval)(arguments[0]);`, [prefsBundle]);
  const r = await d.execAsync(`const p = XtPrefs.prefs; await p.ensureLoaded();
    for (const [kind, id, position, duration, completed, extra = {}] of a[1]) {
      p.clearProgress(a[0], kind, id);
      if (completed) p.markCompleted(a[0], kind, id, { duration, ...extra });
      else if (position !== null) p.setProgress(a[0], kind, id, position, duration, { name: "", logo: null, ...extra });
    }
    return true;`, [pid, list]);
  assert.ok(r.ok, r.err);
}

test("TV movie detail: the placeholder until the provider answers, then hero, actions and More like this, toggled by keys", async () => {
  const d = app.driver;
  await fake.setFault({ kind: "hold", path: "/player_api.php", action: "get_vod_info" });
  try {
    await open(d, `/tv/movies/detail?id=${UNLISTED}`);
    await waitFor(async () => (await title(d)) === `Movie ${UNLISTED}`, "the placeholder title", LONG);
    await expectVisible(d, ".tv-detail__title");
    await expectVisible(d, ".tv-detail__skeleton");
    assert.deepEqual(await actions(d), [], "no actions before the provider answered");
    await screenshot(app, "tv-movie-detail-placeholder");
  } finally {
    await fake.clearFaults();
  }
  await waitFor(async () => (await title(d)) === MARKUP_TITLE, "the provider's title", LONG);
  assert.equal(await d.exec(`return document.querySelector(".tv-detail__hero b, .tv-detail__hero i") === null`), true, "the title's markup stays text");
  await waitActions(d);
  assert.deepEqual(await actions(d), [
    ["play", "Play", null],
    ["favorite", "Add to favorites", "false"],
    ["watchlist", "Watch later", "false"],
    ["download", "Download", null],
  ]);
  await waitFor(async () => (await focused(d)) === "play", "Play focused", LONG);
  await expectVisible(d, ".tv-detail__action--primary");
  await expectPicture(app, ".tv-detail__poster");
  // Not listed, so no category: the best rated titles of the catalogue.
  await expectVisible(d, ".tv-rail .tv-card:not(.tv-card--placeholder)", { timeoutMs: LONG, scroll: true });
  const similar = await d.exec(`return [...document.querySelectorAll(".tv-rail .tv-card")].map((c) => [c.querySelector(".tv-card__name").textContent, c.getAttribute("href")])`);
  assert.deepEqual(similar[0], ["Das Boot", "/tv/movies/detail?id=202"]);
  assert.ok(similar.some(([name]) => name === "<b>News</b> – Der Film"), "a listed title with markup shows as text");
  assert.equal(await d.exec(`return document.querySelector(".tv-rail__title").textContent`), "More like this");

  // Right to the favourite, OK, right to watch later, OK: the focus stays on each toggle.
  await d.press("ArrowRight");
  await waitFor(async () => (await focused(d)) === "favorite", "the favourite toggle focused", 10000);
  await d.press("Enter");
  await waitFor(async () => (await actions(d))[1][1] === "Remove from favorites", "the favourite on", 10000);
  assert.equal(await focused(d), "favorite");
  await d.press("ArrowRight");
  await waitFor(async () => (await focused(d)) === "watchlist", "watch later focused", 10000);
  await d.press("Enter");
  await waitFor(async () => (await actions(d))[2][1] === "Remove from watch later", "on the watch-later list", 10000);
  assert.deepEqual((await actions(d)).map((a) => a[2]), [null, "true", "true", null]);
  await screenshot(app, "tv-movie-detail");
  await d.press("Enter");
  await waitFor(async () => (await actions(d))[2][1] === "Watch later", "off the watch-later list", 10000);

  // Play opens the full-screen player; this title has no file at the provider, so the player
  // says so, and Back gives the focus back to Play.
  await d.press("ArrowLeft", "ArrowLeft");
  await waitFor(async () => (await focused(d)) === "play", "Play focused again", 10000);
  await d.press("Enter");
  await waitFor(async () => d.exec(`return !document.getElementById("tv-player-host").hidden`), "the player open", LONG);
  await waitFor(async () => d.exec(`return document.body.innerText.includes("Playback failed")`), "the playback failure", LONG);
  await d.press("Escape");
  await waitFor(async () => d.exec(`return document.getElementById("tv-player-host").hidden`), "the player closed", LONG);
  await waitFor(async () => (await focused(d)) === "play", "Play focused after the player", 10000);
  assert.equal(await d.exec(`return location.pathname`), "/tv/movies/detail");

  // Down into the rail (past a second row of actions on a narrow window): its first card.
  await downTo(d, "tv-detail-similar:vod:202");
  await expectVisible(d, `.tv-card[data-focus-key="tv-detail-similar:vod:202"]`);
  await screenshot(app, "tv-movie-detail-rail");
});

test("TV movie detail: the primary action follows the stored progress", async () => {
  const d = app.driver;
  const cases = [
    // [movie, position, duration, completed, label]
    [201, 45, 90, false, "Resume · 50%"],
    [205, 30, 90, false, "Play"],
    [203, 31, 1000, false, "Resume · 3%"],
    [202, 80, 90, true, "Play"],
  ];
  for (const [id, position, duration, completed, label] of cases) {
    await open(d, `/tv/movies/detail?id=${id}`, { before: (dd) => storeProgress(dd, [["vod", id, position, duration, completed]]) });
    await waitFor(async () => (await actions(d))[0]?.[1] === label, `movie ${id} reads ${label}`, LONG).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await actions(d))}`);
    });
  }
  await expectVisible(d, ".tv-detail__action--primary");
});

test("TV series detail: season chips only with two seasons, a chip redraws the episodes, the address picks the episode", async () => {
  const d = app.driver;
  // One season: no chips, its episodes; the primary action names the first episode.
  await open(d, "/tv/series/detail?id=302", { before: (dd) => storeProgress(dd, []) });
  await waitFor(async () => (await rows(d)).length === 2, "the episodes of the one season", LONG);
  assert.equal(await seasonChips(d), null);
  assert.deepEqual(await rows(d), [["4006", "E1 · Von Pol zu Pol"], ["4007", "E2 · Gebirge"]]);
  await waitActions(d);
  assert.equal((await actions(d))[0][1], "Play S1 E1 · Von Pol zu Pol");
  assert.match(await d.exec(`return document.querySelector(".tv-detail__subtitle").textContent`), /^2006 · 1 season · Dokumentation$/);

  // Two seasons: chips; down from the actions to the chips, right to the second, OK.
  await open(d, "/tv/series/detail?id=301", { before: (dd) => storeProgress(dd, [["episode", 4001, null, 0, false]]) });
  await waitFor(async () => (await seasonChips(d)) !== null, "the season chips", LONG);
  assert.deepEqual(await seasonChips(d), [["Season 1", "true"], ["Season 2", "false"]]);
  assert.deepEqual(await rows(d), [["4001", "E1 · <i>Camille</i>"], ["4002", "E2 · Simon"], ["4003", "E3 · Julie"]]);
  assert.equal(await d.exec(`return document.querySelector(".tv-episode i") === null`), true, "an episode title's markup stays text");
  await waitActions(d);
  assert.equal((await actions(d))[0][1], "Play S1 E1 · <i>Camille</i>");
  await waitFor(async () => (await focused(d)) === "play", "Play focused", LONG);
  await downTo(d, "1");
  await d.press("ArrowRight");
  await waitFor(async () => (await focused(d)) === "2", "the second season chip focused", 10000);
  await d.press("Enter");
  await waitFor(async () => JSON.stringify(await rows(d)) === JSON.stringify([["4004", "E1 · L’Enfant"], ["4005", "E2 · Milan"]]), "the second season's episodes", 10000);
  assert.deepEqual(await seasonChips(d), [["Season 1", "false"], ["Season 2", "true"]]);
  assert.equal(await focused(d), "2", "the chip keeps the focus");
  await screenshot(app, "tv-series-detail");
  await d.press("ArrowDown");
  await waitFor(async () => (await focused(d)) === "4004", "the first row of the season focused", 10000);
  await expectVisible(d, '.tv-episode[data-episode-id="4004"]');
  await expectPicture(app, '.tv-episode[data-episode-id="4004"] .tv-episode__thumb');
  await screenshot(app, "tv-series-detail-rows");

  // The address names a season and an episode: that row takes the focus; an unknown episode the season's first.
  for (const [episode, row] of [[4005, "4005"], [9999, "4004"]]) {
    await open(d, `/tv/series/detail?id=301&season=2&episode=${episode}`);
    await waitFor(async () => (await focused(d)) === row, `row ${row} focused`, LONG).catch(async (e) => {
      throw new Error(`${e.message}: ${await focused(d)}`);
    });
    assert.deepEqual((await seasonChips(d)).map((c) => c[1]), ["false", "true"]);
  }
  await expectVisible(d, '.tv-episode[data-episode-id="4004"]');
});

test("TV series detail: the primary action plays the next-up episode from the saved progress", async () => {
  const d = app.driver;
  const ep = (season, episodeNum) => ({ seriesId: 301, season, episodeNum });
  const cases = [
    // [progress entries, label of the primary action]
    [[["episode", 4001, null, 1400, true, ep(1, 1)]], "Play S1 E2 · Simon"],
    [[["episode", 4003, null, 1400, true, ep(1, 3)]], "Play S2 E1 · L’Enfant"],
    [[["episode", 4002, 600, 1400, false, ep(1, 2)]], "Continue"],
    [[["episode", 4005, 20, 1400, false, ep(2, 2)]], "Play S2 E2 · Milan"],
  ];
  for (const [progress, label] of cases) {
    const clear = [4001, 4002, 4003, 4004, 4005].map((id) => ["episode", id, null, 0, false]);
    await open(d, "/tv/series/detail?id=301", { before: (dd) => storeProgress(dd, [...clear, ...progress]) });
    await waitFor(async () => (await actions(d))[0]?.[1] === label, `the next-up reads ${label}`, LONG).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await actions(d))}`);
    });
  }
  await expectVisible(d, ".tv-detail__action--primary");
});

test("TV movie detail: Download asks first, then follows the queue to Downloaded", async () => {
  const d = app.driver;
  const folder = join(app.home, "Videos");
  mkdirSync(folder, { recursive: true });
  await open(d, "/tv/movies/detail?id=201", {
    before: async (dd) => {
      await storeProgress(dd, []);
      await dd.exec(`localStorage.setItem("xt_download_dir", arguments[0]); localStorage.setItem("xt_downloads", "[]");`, [folder]);
    },
  });
  await waitActions(d);
  await waitFor(async () => (await focused(d)) === "play", "Play focused", LONG);
  // Along the row (or down to its second line on a narrow window) to Download.
  for (let i = 0; i < 4 && (await focused(d)) !== "download"; i++) await d.press(i < 3 ? "ArrowRight" : "ArrowDown");
  assert.equal(await focused(d), "download");
  await d.press("Enter");
  const dialog = "#xt-confirm-dialog[open]";
  await expectVisible(d, dialog);
  assert.equal(await d.exec(`return document.querySelector(arguments[0]).textContent.includes('Download "Amélie"?')`, [dialog]), true);
  await screenshot(app, "tv-movie-detail-download-confirm");
  // Cancel has the focus; the confirmation is beside it.
  await d.press("ArrowRight");
  await waitFor(async () => (await d.exec(`return document.activeElement?.hasAttribute("data-confirm-ok") ?? false`)), "the confirm button focused", 10000);
  await d.press("Enter");
  await waitFor(async () => (await actions(d))[3]?.[1] === "Downloaded", "the download done", LONG).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await actions(d))}`);
  });
  assert.equal(await d.exec(`return document.querySelector('[data-action-id="download"]').disabled`), true);
  const saved = await d.exec(`return JSON.parse(localStorage.getItem("xt_downloads") || "[]").map((i) => [i.status, i.title, i.source?.kind, i.source?.id])`);
  assert.deepEqual(saved, [["done", "Amélie", "vod", 201]]);
  assert.deepEqual(readdirSync(folder).filter((f) => f.endsWith(".mp4")).length, 1, "the file in the folder");
});

test("TV detail views in German show no English", async () => {
  const d = app.driver;
  await open(d, "/tv/movies/detail?id=205", { locale: "de", before: (dd) => storeProgress(dd, [["vod", 205, 45, 90, false]]) });
  await waitActions(d);
  await waitFor(async () => (await actions(d))[0][1] === "Fortsetzen · 50 %", "the German resume label", LONG);
  await expectVisible(d, ".tv-rail .tv-card:not(.tv-card--placeholder)", { timeoutMs: LONG, scroll: true });
  assert.equal(await d.exec(`return document.querySelector(".tv-rail__count").textContent`), "1 Titel", "the count in its plural form");
  await expectTranslated(d, "de");
  await screenshot(app, "tv-movie-detail-de");
  await open(d, "/tv/series/detail?id=301", { locale: "de" });
  await waitFor(async () => (await seasonChips(d)) !== null, "the season chips", LONG);
  await waitActions(d);
  await expectVisible(d, ".tv-detail__seasons");
  await expectTranslated(d, "de");
  await screenshot(app, "tv-series-detail-de");
});
