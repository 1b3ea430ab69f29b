// The search page in the real program against the fake provider: focus on open, folded
// matching, word order, kind chips that list what they count, opening movie and series results,
// the recent-search rule and the person filter from the address.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { addActivePlaylist, bundleModuleExports, launch, waitFor, ORIGIN } from "../support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../support/fake-provider.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";

let fake, app, pid, cacheBundle;

const channel = (id, name, num) => ({
  num, name, stream_type: "live", stream_id: id, stream_icon: "", epg_channel_id: "", added: "1700000000", is_adult: 0,
  category_id: "1", category_ids: [1], custom_sid: "", tv_archive: 0, direct_source: "", tv_archive_duration: 0, thumbnail: "",
});

before(async () => {
  const catalogue = makeCatalogue();
  const live = catalogue.live.streams;
  live.push(channel(7001, "News One HD", live.length + 1), channel(7002, "News Two", live.length + 2), channel(7003, "Abc Sport", live.length + 3));
  for (let i = 0; i < 800; i++) live.push(channel(710000 + i, `Zulu channel ${i}`, live.length + 1));
  const template = catalogue.vod.streams[0];
  for (let i = 0; i < 50; i++) catalogue.vod.streams.push({ ...template, stream_id: 720000 + i, name: `Zulu film ${i}`, title: `Zulu film ${i}`, tmdb: "" });
  fake = await startFakeProvider({ catalogue });
  app = await launch();
  const d = app.driver;
  pid = await addActivePlaylist(d, { type: "xtream", title: "Search TV", serverUrl: fake.url, username: fake.username, password: fake.password });
});

after(async () => {
  await app?.close();
  await fake?.close();
});

const rows = (d) =>
  d.exec(`return Array.from(document.querySelectorAll(".search-results .search-row"), (r) => ({
    kind: r.dataset.kind, id: r.dataset.id, score: Number(r.dataset.score),
    name: r.querySelector(".search-row__name").textContent, sub: r.querySelector(".search-row__sub").textContent }));`);
// Typing is applied after a pause, and the rows of a half-typed query can pass a test's check:
// the query is done once the address carries all of it.
const query = async (d, text) => {
  await d.type("#search-input", text);
  await waitFor(async () => (await d.exec(`return new URLSearchParams(location.search).get("q") ?? ""`)) === text, `the query "${text}" applied`, 60000);
};
const waitRows = (d, pred, what) =>
  waitFor(async () => pred(await rows(d)), what, 60000).catch(async (e) => {
    throw new Error(`${e.message}; rows ${JSON.stringify((await rows(d)).slice(0, 5))}`);
  });
const chip = (d, kind) => d.exec(`return document.querySelector('.search-chip[data-kind="' + arguments[0] + '"] .search-chip__count')?.textContent ?? null`, [kind]);
const openSearch = async (d, suffix = "") => {
  await d.go(`${ORIGIN}/search/${suffix}`);
  await waitFor(() => d.exec(`return document.activeElement?.id === "search-input"`), "the field focused on open", 60000);
};

test("search: focus, folding, word order and chips that list what they count", async () => {
  const d = app.driver;
  await openSearch(d);
  await expectVisible(d, "#search-input");
  await expectVisible(d, "[data-search-empty]");
  await screenshot(app, "search-empty");

  await query(d, "ete");
  await waitRows(d, (r) => r.some((x) => x.name === "TV5Monde Été"), "TV5Monde Été for ete");

  await query(d, "news one");
  await waitRows(d, (r) => r.length === 1 && r[0].name === "News One HD", "only News One HD for news one");
  const first = (await rows(d))[0].score;
  await query(d, "one news");
  await waitRows(d, (r) => r.length === 1 && r[0].name === "News One HD", "only News One HD for one news");
  assert.equal((await rows(d))[0].score, first);
  assert.ok(first > 0);

  await query(d, "zulu");
  await waitFor(async () => (await chip(d, "vod")) === "50", "the movie chip counts 50", 60000);
  assert.equal(await chip(d, "live"), "800");
  assert.equal(await chip(d, "all"), "850");
  await d.exec(`document.querySelector(".search-results__capped")?.scrollIntoView({ block: "center" })`);
  await expectVisible(d, ".search-results__capped");
  await d.exec(`document.scrollingElement.scrollTop = 0; document.querySelector(".search-view")?.closest("main")?.scrollTo?.(0, 0)`);
  await d.click('.search-chip[data-kind="vod"]');
  await waitRows(d, (r) => r.length === 50 && r.every((x) => x.kind === "vod"), "the 50 movies under Movies");
  await expectVisible(d, '.search-row[data-kind="vod"]');
  await screenshot(app, "search-movies-chip");
  await d.click('.search-chip[data-kind="all"]');
  await waitRows(d, (r) => r.length === 200 && r.every((x) => x.kind === "live"), "all: the first 200 channels");
});

test("search: provider text stays text, movie and series results open their pages", async () => {
  const d = app.driver;
  await openSearch(d);
  await query(d, "news");
  await waitRows(d, (r) => r.some((x) => x.name === "<b>News</b>"), "the tagged channel name as text");
  assert.equal(await d.exec(`return document.querySelectorAll(".search-results b").length`), 0);

  await query(d, "amelie");
  await waitRows(d, (r) => r.length === 1 && r[0].kind === "vod", "the movie Amélie");
  await d.click('.search-row[data-kind="vod"]');
  await waitFor(async () => (await d.url()).includes("/movies/detail") && (await d.url()).includes("id=201"), "the movie's detail page", 60000);

  await openSearch(d);
  await query(d, "revenants");
  await waitRows(d, (r) => r.length === 1 && r[0].kind === "series", "the series Les Revenants");
  await screenshot(app, "search-series-row");
  await d.press("Enter");
  await waitFor(async () => (await d.url()).includes("/series/detail") && (await d.url()).includes("id=301"), "the series detail page", 60000);
});

test("search: recent searches keep two letters or more; the person filter from the address", async () => {
  const d = app.driver;
  const recent = () => d.exec(`return Array.from(document.querySelectorAll(".search-recent__pick"), (b) => b.textContent)`);
  await d.execAsync(`await XtStore.playlistStore.getActiveEntry();`);
  await openSearch(d);
  await query(d, "a");
  await waitRows(d, (r) => r.length > 0, "matches for a");
  await d.press("Enter");
  await waitFor(async () => !(await d.url()).includes("/search"), "the top result opened", 60000);
  await openSearch(d);
  assert.ok(!(await recent()).includes("a"), "one letter is not remembered");

  await query(d, "ab");
  await waitRows(d, (r) => r[0]?.name === "Abc Sport", "Abc Sport for ab");
  await d.press("Enter");
  await waitFor(async () => (await d.url()).includes("/livetv?channel=7003"), "the channel opened", 60000);
  await openSearch(d);
  await waitFor(async () => (await recent())[0] === "ab", "ab remembered first", 60000);
  await expectVisible(d, ".search-recent__pick");
  await screenshot(app, "search-recent");
  // Arrow Down from the field goes into the recent list; Escape returns.
  await d.press("ArrowDown");
  await waitFor(() => d.exec(`return document.activeElement?.classList.contains("search-recent__pick")`), "focus in the recent list");
  await d.press("Escape");
  await waitFor(() => d.exec(`return document.activeElement?.id === "search-input"`), "focus back in the field");

  // A person none of the cached titles names: the filter stands, with nothing under it.
  await openSearch(d, "?person=Nemo%20Niemand&personId=123");
  await expectVisible(d, "[data-person-chip]");
  assert.equal(await d.exec(`return document.querySelector("[data-person-chip] .search-person-chip__name").textContent`), "Nemo Niemand");
  assert.equal(await d.exec(`return document.getElementById("search-input").value`), "");
  await waitFor(() => d.exec(`return document.querySelector("[data-search-empty]")?.textContent.includes('No titles found for "Nemo Niemand".')`), "the person's empty state", 30000);
  await screenshot(app, "search-person");

  // A director the cached details name: the filter lists that title.
  await d.go(`${ORIGIN}/movies/detail?id=201`);
  await waitFor(async () => (await d.exec(`return document.getElementById("movie-detail-director")?.textContent ?? ""`)).includes("Zoë Ørsted"), "the movie's details", 60000);
  // The details are drawn before their cache row is written: leaving at once could lose it.
  cacheBundle ??= await bundleModuleExports("catalog-cache.ts", "XtCache");
  await waitFor(async () => {
    await d.exec(`if (!window.XtCache) (0, eval)(arguments[0]);`, [cacheBundle]);
    const r = await d.execAsync(`return (await XtCache.catalogCache.getCachedByKindPrefix(a[0], "vod_info_201")).length;`, [pid]);
    return r.ok > 0;
  }, "the movie's details stored", 60000);
  await openSearch(d, "?person=Zo%C3%AB%20%C3%98rsted");
  await waitRows(d, (r) => r.some((x) => x.kind === "vod" && x.name === "Amélie"), "the director's title under the filter");
  // Escape removes the filter and its address parameters.
  await d.press("Escape");
  await waitFor(async () => !(await d.url()).includes("person="), "the filter removed from the address");
});
