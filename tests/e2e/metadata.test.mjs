// Metadata enrichment in the real program: a stand-in for the metadata service and its image
// host at their configured https addresses (through a loopback proxy the program trusts only in a
// private mount namespace). Without a key nothing is asked; with one the movie and series pages
// show the service's overview, backdrop, cast, director and similar titles, a cast link filters
// the grid by that person, the series' generic episode titles take the service's names (season 2
// through an episode group), a long Retry-After fails at once, and the key never reaches the
// program's log nor the request log.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { addActivePlaylist, bundleModuleExports, bundlePageModule, launch, moduleFile, programLog, waitFor, withLogOnFailure, ORIGIN, ROOT } from "../support/harness.mjs";
import { makeCatalogue, startFakeProvider } from "../support/fake-provider.mjs";
import { canIsolateTrust } from "../support/fake-https.mjs";
import { AMELIE, BOOT, EPISODE_GROUP, REVENANTS, TAUTOU, chapter, startFakeTmdb } from "../support/fake-tmdb.mjs";
import { expectPicture, expectVisible, screenshot } from "../support/sight.mjs";

const services = JSON.parse(readFileSync(join(ROOT, "web/config/services.json"), "utf8"));
const IMAGE_ORIGIN = new URL(services.tmdbImageBase).origin;
const isolated = canIsolateTrust();
const skip = isolated ? false : "needs a private mount namespace to trust the test CA";
// A distinctive key: any trace of it in a log is a leak, not a coincidence.
const KEY = `k${randomBytes(16).toString("hex")}`;
const SERVICE_CONNECT = new RegExp(`^CONNECT (${[services.tmdbApiBase, services.tmdbImageBase].map((u) => new URL(u).hostname.replaceAll(".", "\\.")).join("|")}):443 `);

let app, provider, meta, settings, probe;

// The provider says nothing of its own where the service is to fill in: no plot and no director
// for the movie, generic episode titles (one real one that must stay) in seasons of 10 and 8.
function catalogue() {
  const c = makeCatalogue();
  const amelie = c.vod.info["201"].info;
  Object.assign(amelie, { plot: "", description: "", director: "" });
  Object.assign(c.vod.streams.find((m) => m.stream_id === 201), { plot: "", director: "" });
  const info = c.series.info["301"];
  const template = info.episodes["1"][0];
  const generic = (season, n) => (n === 4 && season === 1 ? "Camille" : [`Episode ${n}`, `S0${season}E0${n}`, `Les Revenants ${season}x0${n}`][n % 3]);
  for (const [season, count] of [[1, 10], [2, 8]]) {
    info.episodes[String(season)] = Array.from({ length: count }, (_, i) => ({
      ...template,
      id: String(4100 + season * 20 + i),
      episode_num: i + 1,
      season,
      title: generic(season, i + 1),
      info: { ...template.info, season, plot: "" },
    }));
  }
  info.seasons = info.seasons.map((s) => ({ ...s, episode_count: s.season_number === 1 ? 10 : 8 }));
  return c;
}

before(async () => {
  if (!isolated) return;
  provider = await startFakeProvider({ catalogue: catalogue() });
  meta = await startFakeTmdb({ apiBase: services.tmdbApiBase, imageBase: services.tmdbImageBase, key: KEY });
  settings = await bundleModuleExports("app-settings.ts", "XtSettings");
  // The facade and the request log of one page, as the pages bundle them.
  const dir = mkdtempSync(join(tmpdir(), "xt-metadata-e2e-"));
  const entry = join(dir, "entry.ts");
  writeFileSync(entry, `export { getEnrichmentWithIds } from ${JSON.stringify(moduleFile("enrichment.ts"))};
export { getNetRequests, clearNetRequests } from ${JSON.stringify(moduleFile("net-log.ts"))};\n`);
  probe = await bundlePageModule(entry, "XtMeta");
  rmSync(dir, { recursive: true, force: true });
  app = await launch({ env: meta.env, wrap: meta.wrap });
  const d = app.driver;
  const added = await addActivePlaylist(d, { type: "xtream", title: "Fake TV", serverUrl: provider.url, username: provider.username, password: provider.password });
  // The similar rail is drawn from the stored movie catalogue: the grid loads and stores it first.
  const cache = await bundleModuleExports("catalog-cache.ts", "XtCache");
  await d.go(`${ORIGIN}/movies`);
  await waitFor(async () => {
    await d.exec(`if (!window.XtCache) (0, eval)(arguments[0]);`, [cache]);
    const r = await d.execAsync(`await XtCache.catalogCache.hydrate(a[0], "vod"); return XtCache.catalogCache.getCached(a[0], "vod")?.data?.length ?? 0;`, [added]);
    return r.ok > 0;
  }, "the movie catalogue stored", 60000);
});
after(async () => {
  await app?.close();
  await meta?.close();
  await provider?.close();
});

const text = (d, id) => d.exec(`return document.getElementById(arguments[0])?.textContent ?? null`, [id]);
const apiPaths = () => meta.api().map((r) => r.path);
// A failure says what the service was asked and what the program logged of it.
const tmdbLog = () => async (body) => {
  try {
    return await withLogOnFailure(app.home, /xt:tmdb|detail-enrichment|xt:net|xt:cache/, body);
  } catch (e) {
    e.message += `\nservice asked: ${apiPaths().join(", ") || "nothing"}`;
    throw e;
  }
};

async function openDetail(d, kind, id) {
  const prefix = kind === "movies" ? "movie" : "series";
  await d.go(`${ORIGIN}/${kind}/detail?id=${id}`);
  await waitFor(async () => !(await d.exec(`return document.getElementById(arguments[0]).hidden`, [`${prefix}-detail-title`])), "the title shown", 60000);
}

async function setKey(d, key) {
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]); XtSettings.setTmdbApiKey(arguments[1]);`, [settings, key]);
}

test("without a key the service sees no request", { skip }, async () => {
  const d = app.driver;
  await openDetail(d, "movies", 201);
  // The provider's genres are noted on every visit; the page is done with what it adds then.
  await waitFor(() => d.exec(`return document.getElementById("movie-detail-fact-genre")?.textContent.includes("Romance")`), "the provider facts");
  await openDetail(d, "series", 301);
  await waitFor(async () => (await d.exec(`return document.querySelectorAll("#series-episode-list .series-episode").length`)) === 10, "the episodes");
  assert.equal(await d.exec(`return document.getElementById("movie-detail-enrichment")?.hidden ?? document.getElementById("series-detail-enrichment").hidden`), true);
  assert.deepEqual(meta.requests, [], "no request reached the service");
  assert.deepEqual(meta.connects.filter((l) => SERVICE_CONNECT.test(l)), []);
});

test("the movie page shows the service's overview, backdrop, cast, director and similar title", { skip }, async () => {
  const d = app.driver;
  await setKey(d, KEY);
  await tmdbLog()(async () => {
    await openDetail(d, "movies", 201);
    await waitFor(() => d.exec(`return document.getElementById("movie-detail-enrichment").hidden === false`), "the metadata section", 60000);
  });
  // The overview is text: the markup it carries is not parsed.
  assert.equal(await text(d, "movie-detail-plot"), "Amélie <b>Poulain</b> hilft den Menschen um sie herum – heimlich.");
  assert.equal(await d.exec(`return document.querySelector("#movie-detail-plot b")`), null);
  assert.match(await text(d, "movie-detail-director"), /Jean-Pierre Jeunet/);
  const cast = await d.exec(`return Array.from(document.querySelectorAll("#movie-detail-cast-list .detail-cast__person"), (a) => ({
    href: a.getAttribute("href"), name: a.querySelector(".detail-cast__name").textContent,
    role: a.querySelector(".detail-cast__role").textContent, photo: a.querySelector("img")?.getAttribute("src") ?? null }))`);
  assert.deepEqual(cast, [
    { href: `/movies?person=Audrey+Tautou&personId=${TAUTOU}`, name: "Audrey Tautou", role: "Amélie Poulain", photo: `${IMAGE_ORIGIN}/t/p/w185/tautou.png` },
    { href: "/movies?person=Mathieu+Kassovitz&personId=1504", name: "Mathieu Kassovitz", role: "Nino Quincampoix", photo: null },
  ]);
  // The recommendation the catalogue also has leads the similar rail.
  await waitFor(() => d.exec(`return document.getElementById("movie-detail-similar").hidden === false`), "the similar rail", 60000);
  assert.equal(await d.exec(`return document.querySelector("#movie-detail-similar-list .detail-similar__item").textContent`), "Le Dîner de cons");
  assert.equal(await d.exec(`return document.getElementById("movie-detail-poster").dataset.enriched`), "true");
  const backdrop = `${IMAGE_ORIGIN}/t/p/w1280/amelie-backdrop.png`;
  await waitFor(() => d.exec(`return Array.from(document.querySelectorAll("#movie-detail-poster img")).some((i) => i.src === arguments[0] && i.complete && i.naturalWidth > 0)`, [backdrop]),
    "the service's backdrop drawn", 30000);
  for (const sel of ["#movie-detail-plot", "#movie-detail-cast-list .detail-cast__person", "#movie-detail-similar-list .detail-similar__item"]) {
    await d.exec(`document.querySelector(arguments[0]).scrollIntoView({ block: "center" })`, [sel]);
    await expectVisible(d, sel);
  }
  await d.exec(`document.querySelector("#movie-detail-cast-list img").scrollIntoView({ block: "center" })`);
  await expectPicture(app, "#movie-detail-cast-list img");
  await screenshot(app, "metadata-movie");

  const details = meta.api().find((r) => r.path === `/movie/${AMELIE}`);
  assert.ok(details, apiPaths().join("\n"));
  assert.equal(details.query.get("append_to_response"), "credits,videos,recommendations,images");
  assert.equal(details.query.get("language"), "en-US");
  assert.equal(details.query.get("api_key"), KEY);
  assert.equal(details.headers.accept, "application/json");
  assert.ok(meta.images().includes("/t/p/w1280/amelie-backdrop.png"), meta.images().join("\n"));
});

test("a cast link filters the movie grid by that person", { skip }, async () => {
  const d = app.driver;
  await expectVisible(d, `#movie-detail-cast-list a[href*="personId=${TAUTOU}"]`, { uncovered: true });
  await d.click(`#movie-detail-cast-list a[href*="personId=${TAUTOU}"]`);
  await waitFor(async () => new URL(await d.url()).pathname.startsWith("/movies") && (await d.url()).includes("person="), "the grid", 30000);
  await waitFor(async () => (await text(d, "movie-person-filter-label")) === "With Audrey Tautou", "the person chip", 30000);
  await expectVisible(d, "#movie-person-filter-row");
  // Her titles the catalogue has, found through her credits with the service (the provider names
  // neither film's cast with her).
  const ids = () => d.exec(`return Array.from(document.querySelectorAll("#movie-grid .entry-card"), (c) => Number(c.dataset.entryId)).sort()`);
  await tmdbLog()(() => waitFor(async () => JSON.stringify(await ids()) === "[201,205]", "her two films", 60000)).catch(async (e) => {
    throw new Error(`${e.message}; grid ${JSON.stringify(await ids())}`);
  });
  assert.ok(apiPaths().includes(`/person/${TAUTOU}/combined_credits`), apiPaths().join("\n"));
  await screenshot(app, "metadata-person-filter");
});

test("the series page gives generic episode titles the service's names, season 2 through an episode group", { skip }, async () => {
  const d = app.driver;
  const titles = () => d.exec(`return Array.from(document.querySelectorAll("#series-episode-list .series-episode__title"), (t) => t.textContent)`);
  await openDetail(d, "series", 301);
  const want1 = Array.from({ length: 10 }, (_, i) => (i === 3 ? "Camille" : chapter(i + 1)));
  await tmdbLog()(() => waitFor(async () => JSON.stringify(await titles()) === JSON.stringify(want1), "season 1 named", 60000)).catch(async (e) => {
    throw new Error(`${e.message}; titles ${JSON.stringify(await titles())}`);
  });
  await waitFor(() => d.exec(`return document.getElementById("series-detail-enrichment").hidden === false`), "the metadata section");
  await expectVisible(d, "#series-detail-cast-list .detail-cast__person");
  await expectVisible(d, "#series-episode-list .series-episode__title");
  await screenshot(app, "metadata-series-season1");

  await d.click(`#series-season-tabs [data-season="2"]`);
  const want2 = Array.from({ length: 8 }, (_, i) => chapter(11 + i));
  await tmdbLog()(() => waitFor(async () => JSON.stringify(await titles()) === JSON.stringify(want2), "season 2 named from the group", 60000)).catch(async (e) => {
    throw new Error(`${e.message}; titles ${JSON.stringify(await titles())}`);
  });
  await screenshot(app, "metadata-series-season2");
  const paths = apiPaths();
  for (const p of [`/tv/${REVENANTS}`, `/tv/${REVENANTS}/season/2`, `/tv/${REVENANTS}/episode_groups`, `/tv/episode_group/${EPISODE_GROUP}`]) {
    assert.ok(paths.includes(p), `${p} asked:\n${paths.join("\n")}`);
  }
  assert.ok(!paths.includes("/tv/episode_group/0000000000000000000000aa"), "a group with too few parts is not fetched");
  assert.match(programLog(app.home), /\[xt:tmdb\] season map resolved/);
});

test("the TV grid's chooser lists the genres; choosing one filters, and a sweep fills an empty one", { skip }, async () => {
  const d = app.driver;
  // Not "/": a TV device is sent on from there to "/tv", and the page would go away under the
  // setup script.
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`localStorage.setItem("xt_is_tv", "1"); sessionStorage.clear();`);
  await d.go(`${ORIGIN}/tv/movies`);
  const options = () => d.exec(`return Array.from(document.querySelectorAll(".tv-catalog__select[data-focus-key='tv-grid-category'] option"), (o) => [o.value, o.textContent])`);
  const cards = () => d.exec(`return Array.from(document.querySelectorAll(".tv-catalog .tv-card[data-entry-id]"), (c) => Number(c.dataset.entryId)).sort()`);
  const choose = (value) => d.exec(`const s = document.querySelector(".tv-catalog__select[data-focus-key='tv-grid-category']"); s.value = arguments[0]; s.dispatchEvent(new Event("change"));`, [value]);
  await waitFor(async () => (await options()).some(([v]) => v.startsWith("__genre__:")), "the genres in the chooser", 60000);
  const genres = (await options()).filter(([v]) => v.startsWith("__genre__:"));
  // With the service on every genre is offered, an empty one too; each with its count.
  assert.equal(genres.length, 18);
  assert.deepEqual(genres.slice(0, 1), [["__genre__:action", "Action (0)"]]);
  // Romance was noted from the movie page's provider genres; drama comes from a category name.
  assert.ok(genres.some(([v, t]) => v === "__genre__:romance" && t === "Romance (1)"), JSON.stringify(genres));
  assert.ok(genres.some(([v, t]) => v === "__genre__:drama" && t === "Drama (3)"), JSON.stringify(genres));
  assert.equal((await options())[1][0], "__genre__:action", "the genres follow All categories");
  await expectVisible(d, ".tv-catalog__select[data-focus-key='tv-grid-category']");
  choose("__genre__:romance");
  await waitFor(async () => JSON.stringify(await cards()) === "[201]", "the romance title", 30000).catch(async (e) => {
    throw new Error(`${e.message}; cards ${JSON.stringify(await cards())}`);
  });
  await screenshot(app, "metadata-tv-genre");
  choose("__genre__:war");
  await waitFor(async () => JSON.stringify(await cards()) === "[202]", "the war film the sweep found", 60000).catch(async (e) => {
    throw new Error(`${e.message}; cards ${JSON.stringify(await cards())}; asked ${apiPaths().filter((p) => p.startsWith("/discover")).join(", ")}`);
  });
  const war = meta.api().find((r) => r.path === "/discover/movie" && r.query.get("with_genres") === "10752");
  assert.ok(war, apiPaths().join("\n"));
  assert.deepEqual([war.query.get("page"), war.query.get("sort_by")], ["1", "popularity.desc"]);
  assert.ok((await options()).some(([v, t]) => v === "__genre__:war" && t === "War (1)"));
  await d.exec(`localStorage.removeItem("xt_is_tv"); sessionStorage.clear();`);
});

test("a long Retry-After fails as rate limited at once, with one request", { skip }, async () => {
  const d = app.driver;
  meta.fail.set(`/movie/${BOOT}`, { status: 429, headers: { "retry-after": "120" } });
  const started = Date.now();
  await openDetail(d, "movies", 202);
  await waitFor(() => /fetchMovieEnrichment failed:.*Rate limited by TMDb/.test(programLog(app.home)), "the rate-limit line", 60000);
  // Well before the two minutes the service asked for.
  assert.ok(Date.now() - started < 100000, `${Date.now() - started} ms`);
  assert.equal(apiPaths().filter((p) => p === `/movie/${BOOT}`).length, 1);
  assert.equal(await d.exec(`return document.getElementById("movie-detail-enrichment").hidden`), true);
  assert.equal(await text(d, "movie-detail-plot"), "Das Boot: ein kurzer Testfilm.");
});

test("the key is in neither the program log nor the request log", { skip }, async () => {
  const d = app.driver;
  // A lookup by title and a failing one through the same modules, read back with their request log.
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [probe]);
  const r = await d.execAsync(`
    XtMeta.clearNetRequests();
    const found = await XtMeta.getEnrichmentWithIds({ kind: "movie", playlistId: "probe", itemId: 1, name: "FR: Amélie (2001) 1080p" });
    const missing = await XtMeta.getEnrichmentWithIds({ kind: "movie", playlistId: "probe", itemId: 2, name: "x", providerTmdbId: 404404 });
    return { found: found.tmdbId, missing: missing.enrichment, log: XtMeta.getNetRequests() };`);
  assert.ok(r.ok, r.err);
  assert.equal(r.ok.found, null, "the search finds no such title");
  assert.equal(r.ok.missing, null);
  assert.ok(r.ok.log.length >= 2, JSON.stringify(r.ok.log));
  for (const rec of r.ok.log) {
    assert.equal(rec.kind, "api");
    assert.ok(rec.url.startsWith(new URL(services.tmdbApiBase).origin), rec.url);
    assert.match(rec.url, /api_key=/, "the parameter is there, masked");
  }
  const netLog = JSON.stringify(r.ok.log);
  assert.ok(!netLog.includes(KEY), netLog);
  assert.ok(meta.api().some((q) => q.query.get("api_key") === KEY), "the key did go to the service");
  const log = programLog(app.home);
  assert.ok(log.length > 0);
  assert.match(log, /\[xt:tmdb\]/);
  assert.ok(!log.includes(KEY), log.split("\n").filter((l) => l.includes(KEY)).join("\n"));
});
