// The library pages in the real program against two fake providers: favourites of two playlists
// (a card of the other one switches first), a channel that left its provider and a playlist that
// was removed, both greyed and inert; a "Movie 42" placeholder that takes the catalogue's name and
// stores it; recently added paging 200, 400, 450; and the settings card whose buttons and drag
// change the order "/favorites" shows.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bundlePageModule, launch, moduleFile, waitFor, ORIGIN } from "../support/harness.mjs";
import { makeCatalogue, startFakeProvider } from "../support/fake-provider.mjs";
import { expectTranslated, expectVisible, screenshot, whyHidden } from "../support/sight.mjs";
import { readFileSync } from "node:fs";

let fake, other, app, bundle, entryDir, ids;
const GONE = "playlist-that-was-removed";

before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-library-e2e-"));
  const entry = join(entryDir, "entry.ts");
  const mod = (name) => JSON.stringify(moduleFile(name));
  writeFileSync(entry, `export { playlistStore } from ${mod("playlist-store.ts")};
export { prefs } from ${mod("preferences.ts")};
export { catalogCache } from ${mod("catalog-cache.ts")};
export { warmupActive } from ${mod("catalog.ts")};\n`);
  bundle = await bundlePageModule(entry, "XtLib");
  // Movie 42 is known to the provider by its real name only.
  const catalogue = makeCatalogue();
  catalogue.vod.streams.push({ ...catalogue.vod.streams[0], stream_id: 42, num: 42, name: "The Answer", title: "The Answer" });
  fake = await startFakeProvider({ catalogue });
  other = await startFakeProvider({ username: "bob", password: "pw2" });
  app = await launch();
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await withBundle(d);
  const r = await d.execAsync(`
    const s = XtLib.playlistStore;
    const one = await s.addEntry(a[0]);
    const two = await s.addEntry(a[1]);
    const three = await s.addEntry(a[2]);
    await s.selectEntry(one._id);
    const w = await XtLib.warmupActive(one._id);
    return { one: one._id, two: two._id, three: three._id, errors: w.errors };`, [
    { type: "xtream", title: "Big TV", serverUrl: fake.url, username: fake.username, password: fake.password },
    { type: "xtream", title: "Other TV", serverUrl: other.url, username: "bob", password: "pw2" },
    { type: "xtream", title: "", serverUrl: fake.url, username: fake.username, password: fake.password },
  ]);
  assert.ok(r.ok, r.err);
  assert.deepEqual(r.ok.errors, {});
  ids = r.ok;
});

after(async () => {
  await app?.close();
  await fake?.close();
  await other?.close();
  if (entryDir) rmSync(entryDir, { recursive: true, force: true });
});

async function withBundle(d) {
  await d.exec(`if (!window.XtLib) (0, eval)(arguments[0]);`, [bundle]);
}

// Sets the favourites (in order) of the playlists named, and writes them through to the store.
async function setFavorites(d, list, active) {
  // From a page that keeps no preferences of its own, which could write its copy back.
  await d.go(`${ORIGIN}/receiver`);
  await withBundle(d);
  if (active) await d.execAsync(`await XtLib.playlistStore.selectEntry(a[0]); return true;`, [active]);
  const r = await d.execAsync(`
    const p = XtLib.prefs;
    await p.ensureLoaded();
    for (const [pid, kind, id, name] of a[0]) {
      if (!p.isFavorite(pid, kind, id)) p.toggleFavorite(pid, kind, id, name ? { name } : undefined);
    }
    await p.restorePrefs(p.snapshotPrefs());
    return true;`, [list]);
  assert.ok(r.ok, r.err);
}

const cards = (d, grid) =>
  d.exec(`return [...document.querySelectorAll(arguments[0] + " .library-card")].map((c) => ({
    kind: c.dataset.kind, playlist: c.dataset.playlistId, name: c.querySelector(".entry-card__name").textContent,
    meta: c.querySelector(".entry-card__meta").textContent, unavailable: c.classList.contains("library-card--unavailable"),
    href: c.getAttribute("href"), label: c.getAttribute("aria-label") }));`, [grid]);
const statusOf = (d, id) => d.exec(`return document.getElementById(arguments[0])?.textContent ?? "";`, [id]);
const waitStatus = (d, id, re) =>
  waitFor(async () => re.test(await statusOf(d, id)), `status ${re}`, 60000).catch(async (e) => {
    throw new Error(`${e.message}; it reads ${JSON.stringify(await statusOf(d, id))}`);
  });

test("favourites of two playlists, a vanished channel and a removed playlist, and a placeholder name corrected", async () => {
  const d = app.driver;
  await setFavorites(d, [
    [ids.one, "live", 101],
    [ids.one, "live", 999001, "Gone Channel"],
    [ids.one, "vod", 42, "Movie 42"],
    [ids.two, "vod", 202, "Das Boot"],
    [GONE, "vod", 201, "Amélie"],
  ]);
  await d.go(`${ORIGIN}/favorites`);
  await waitStatus(d, "favorites-status", /^5 items$/);
  await expectVisible(d, "#favorites-grid .library-card");
  await waitFor(async () => (await cards(d, "#favorites-grid")).some((c) => c.name === "The Answer"), "the catalogue's name for movie 42");
  const shown = await cards(d, "#favorites-grid");
  assert.deepEqual(shown.map((c) => [c.playlist, c.kind, c.name, c.meta, c.unavailable]), [
    [ids.one, "live", "Das Erste HD", "", false],
    [ids.one, "live", "Gone Channel", "", true],
    [ids.one, "vod", "The Answer", "", false],
    [ids.two, "vod", "Das Boot", "Other TV", false],
    [GONE, "vod", "Amélie", "Removed playlist", true],
  ]);
  assert.equal(shown[3].label, "Open Das Boot from Other TV");
  assert.equal(shown[4].href, null, "a removed playlist's card links nowhere");
  assert.equal(shown[0].href, "/livetv?channel=101");
  // The corrected name is stored.
  await withBundle(d);
  const meta = await d.execAsync(`await XtLib.prefs.ensureLoaded(); return XtLib.prefs.getFavoriteMeta(a[0], "vod", 42);`, [ids.one]);
  assert.equal(meta.ok?.name, "The Answer");

  // Tabs with their counts.
  const tabs = await d.exec(`return [...document.querySelectorAll(".library-view__tab")].map((t) => t.textContent);`);
  assert.deepEqual(tabs, ["All (5)", "Live TV (2)", "Movies (3)", "Series (0)"]);
  await d.click('.library-view__tab[data-tab="series"]');
  await waitStatus(d, "favorites-status", /^Nothing in this filter\.$/);
  await d.click('.library-view__tab[data-tab="all"]');
  await waitStatus(d, "favorites-status", /^5 items$/);
  await screenshot(app, "library-favorites");

  // Arrow keys walk the cards (the navigation may still be starting when the first key comes).
  await waitFor(() => d.exec(`return !!window.SpatialNavigation;`), "the arrow-key navigation");
  await d.exec(`document.querySelector("#favorites-grid .library-card").focus();`);
  const focusedCard = () => d.exec(`return [...document.querySelectorAll("#favorites-grid .library-card")].indexOf(document.activeElement?.closest(".library-card"));`);
  await waitFor(async () => {
    if ((await focusedCard()) === 0) await d.press("ArrowRight");
    return (await focusedCard()) > 0;
  }, "ArrowRight to move to the next card", 30000);
  assert.equal(await focusedCard(), 1, "the next card, the inert one included");

  // The greyed cards are inert: a click leaves the page as it is.
  for (const n of [2, 5]) {
    await d.click(`#favorites-grid .library-card:nth-child(${n})`);
    assert.match(await d.url(), /\/favorites\/?$/);
  }
  // A card of the other playlist switches to it first.
  await d.click("#favorites-grid .library-card:nth-child(4)");
  await waitFor(async () => /\/movies\/detail\/?\?id=202$/.test(await d.url()), "the detail page of the other playlist's movie", 30000);
  await withBundle(d);
  assert.equal((await d.execAsync(`return (await XtLib.playlistStore.getActiveEntry())._id;`)).ok, ids.two);
});

test("recently added pages 200, 400, 450; an item of the next hour reads Soon", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await withBundle(d);
  const nowS = Math.floor(Date.now() / 1000);
  const r = await d.execAsync(`
    const item = (id, added) => ({ id, name: "Title " + id, logo: null, year: "2020", rating: id % 3 ? "7.25" : "11", duration: "", category: "", plot: "", added, norm: "", tmdb: null });
    const vod = [], series = [];
    for (let i = 0; i < 300; i++) vod.push(item(10000 + i, a[1] - 3600 * (i + 1)));
    for (let i = 0; i < 150; i++) series.push(item(20000 + i, a[1] - 3600 * (i + 301)));
    vod[0].added = a[1] + 3600;
    vod[0].rating = "11";
    vod.push(item(30000, 0));
    await XtLib.catalogCache.setCached(a[0], "vod", vod, 86400000);
    await XtLib.catalogCache.setCached(a[0], "series", series, 86400000);
    await XtLib.playlistStore.selectEntry(a[0]);
    return true;`, [ids.three, nowS]);
  assert.ok(r.ok, r.err);
  await d.go(`${ORIGIN}/recently-added`);
  await waitStatus(d, "recent-status", /^Showing 200 of 450$/);
  const first = await cards(d, "#recent-grid");
  assert.equal(first.length, 200);
  assert.deepEqual([first[0].name, first[0].meta, first[1].meta], ["Title 10000", "Added Soon", "Added Today"]);
  assert.equal(await d.exec(`return document.querySelector("#recent-grid .library-card .entry-card__rating")?.textContent;`), "★ 10.0");
  await screenshot(app, "library-recently-added");
  for (const [n, text] of [[400, /^Showing 400 of 450$/], [450, /^Showing 450 of 450$/]]) {
    // Cards drawn as they come into view take their real height: scroll until the button stays put.
    await waitFor(async () => {
      await d.exec(`document.getElementById("recent-more").scrollIntoView({ block: "center" });`);
      return (await whyHidden(d, "#recent-more")) === null;
    }, "the Load more button in view");
    await d.click("#recent-more");
    await waitStatus(d, "recent-status", text);
    assert.equal((await cards(d, "#recent-grid")).length, n);
  }
  assert.equal(await d.exec(`return document.getElementById("recent-more").hidden;`), true);
  // A tab goes back to the first page of its own list.
  await d.exec(`document.querySelector('.library-view__tab[data-tab="series"]').scrollIntoView({ block: "center" });`);
  await d.click('.library-view__tab[data-tab="series"]');
  await waitStatus(d, "recent-status", /^Showing 150 of 150$/);
});

test("watch later lists both playlists' saved titles newest first and takes the catalogue's name for a placeholder", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await withBundle(d);
  // Saved one after the other: the last saved comes first.
  const r = await d.execAsync(`
    const p = XtLib.prefs;
    await p.ensureLoaded();
    await XtLib.playlistStore.selectEntry(a[1]);
    // Each one saved once the clock has moved on from the one before: the order is by the time saved.
    const later = async () => { const t = Date.now(); while (Date.now() <= t) await new Promise((tick) => setTimeout(tick, 1)); };
    for (const [pid, kind, id, name] of a[0]) { if (!p.isOnWatchlist(pid, kind, id)) p.toggleWatchlist(pid, kind, id, { name }); await later(); }
    await p.restorePrefs(p.snapshotPrefs());
    return true;`, [[[ids.one, "vod", 205, "Le Dîner de cons"], [ids.two, "series", 301, "Les Revenants"], [ids.one, "vod", 42, "Movie 42"]], ids.one]);
  assert.ok(r.ok, r.err);
  await d.go(`${ORIGIN}/watchlist`);
  await waitStatus(d, "watchlist-status", /^3 items$/);
  await waitFor(async () => (await cards(d, "#watchlist-grid")).some((c) => c.name === "The Answer"), "the catalogue's name for movie 42", 60000);
  const shown = await cards(d, "#watchlist-grid");
  assert.deepEqual(shown.map((c) => [c.name, c.meta, c.unavailable, c.href]), [
    ["The Answer", "", false, "/movies/detail?id=42"],
    ["Les Revenants", "Other TV", false, "/series/detail?id=301"],
    ["Le Dîner de cons", "", false, "/movies/detail?id=205"],
  ]);
  assert.equal(shown[1].label, "Open Les Revenants from Other TV");
  assert.deepEqual(await d.exec(`return [...document.querySelectorAll(".library-view__tab")].map((t) => t.textContent);`), ["All (3)", "Movies (2)", "Series (1)"]);
  await expectVisible(d, "#watchlist-grid .library-card");
  await screenshot(app, "library-watchlist");
  await withBundle(d);
  const stored = await d.execAsync(`await XtLib.prefs.ensureLoaded(); return XtLib.prefs.getWatchlistMeta(a[0], "vod", 42)?.name ?? null;`, [ids.one]);
  assert.equal(stored.ok, "The Answer");
  await d.click("#watchlist-grid .library-card:nth-child(3)");
  await waitFor(async () => /\/movies\/detail\/?\?id=205$/.test(await d.url()), "the detail page", 30000);
});

const reorderNames = (d, kind) =>
  d.exec(`return [...document.querySelectorAll('.fav-reorder__row[data-kind="' + arguments[0] + '"] .fav-reorder__name')].map((n) => n.textContent);`, [kind]);

test("the settings card's buttons and drag change the order the favourites page shows", async () => {
  const d = app.driver;
  await setFavorites(d, [[ids.one, "vod", 201], [ids.one, "vod", 203]], ids.one);
  await d.go(`${ORIGIN}/settings`);
  await waitFor(async () => (await reorderNames(d, "vod")).includes("Amélie"), "the movie rows", 60000).catch(async (e) => {
    await screenshot(app, "library-favorites-reorder-failed");
    throw new Error(`${e.message}; the card reads ${JSON.stringify(await d.exec(`return document.getElementById("favorites-reorder")?.textContent;`))}`);
  });
  await d.exec(`document.getElementById("favorites-reorder").scrollIntoView({ block: "start" });`);
  await expectVisible(d, '.fav-reorder__row[data-kind="vod"]');
  assert.equal(await d.exec(`return document.getElementById("fav-reorder-count").textContent;`), "5 favorites");
  assert.deepEqual(await reorderNames(d, "vod"), ["The Answer", "Amélie", "Ζορμπάς ο Έλληνας"]);
  const buttons = await d.exec(`const r = [...document.querySelectorAll('.fav-reorder__row[data-kind="vod"]')];
    return [r[0].querySelector('[data-move="up"]').disabled, r[2].querySelector('[data-move="down"]').disabled, r[0].querySelector('[data-move="down"]').getAttribute("aria-label")];`);
  assert.deepEqual(buttons, [true, true, 'Move "The Answer" down']);
  await screenshot(app, "library-favorites-reorder");

  await d.click('.fav-reorder__row[data-kind="vod"]:nth-child(1) [data-move="down"]');
  await waitFor(async () => (await reorderNames(d, "vod"))[0] === "Amélie", "the button's move");
  assert.deepEqual(await reorderNames(d, "vod"), ["Amélie", "The Answer", "Ζορμπάς ο Έλληνας"]);

  // Drag the last movie onto the first; a drop on a channel row is refused.
  const drag = (from, to) => d.exec(`
    const [a, b] = [document.querySelector(arguments[0]), document.querySelector(arguments[1])];
    const dt = new DataTransfer();
    a.dispatchEvent(new DragEvent("dragstart", { bubbles: true, dataTransfer: dt }));
    const over = new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: dt });
    b.dispatchEvent(over);
    b.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: dt }));
    a.dispatchEvent(new DragEvent("dragend", { bubbles: true, dataTransfer: dt }));
    return over.defaultPrevented;`, [from, to]);
  assert.equal(await drag('.fav-reorder__row[data-kind="vod"]:nth-child(3)', '.fav-reorder__row[data-kind="live"]:nth-child(1)'), false);
  assert.equal(await drag('.fav-reorder__row[data-kind="vod"]:nth-child(3)', '.fav-reorder__row[data-kind="vod"]:nth-child(1)'), true);
  await waitFor(async () => (await reorderNames(d, "vod"))[0] === "Ζορμπάς ο Έλληνας", "the dragged order");
  assert.deepEqual(await reorderNames(d, "vod"), ["Ζορμπάς ο Έλληνας", "Amélie", "The Answer"]);

  await d.go(`${ORIGIN}/favorites`);
  await waitFor(async () => (await cards(d, "#favorites-grid")).filter((c) => c.playlist === ids.one && c.kind === "vod").length === 3, "the favourites page", 60000);
  const order = (await cards(d, "#favorites-grid")).filter((c) => c.playlist === ids.one && c.kind === "vod").map((c) => c.name);
  assert.deepEqual(order, ["Ζορμπάς ο Έλληνας", "Amélie", "The Answer"]);
});

test("the favourites page in German says its texts in German", async () => {
  const d = app.driver;
  const de = JSON.parse(readFileSync(new URL("../../web/i18n/packs/de.json", import.meta.url), "utf8"));
  await d.exec(`localStorage.setItem("xt_locale", "de");`);
  try {
    await d.go(`${ORIGIN}/favorites`);
    await waitFor(async () => (await d.exec(`return document.documentElement.lang;`)) === "de", "the German table");
    await waitStatus(d, "favorites-status", new RegExp(`^${de["strip.itemCount"].replace("{count}", "7")}$`));
    await expectVisible(d, "#favorites-grid .library-card--unavailable");
    const removed = await d.exec(`return document.querySelector('#favorites-grid .library-card[data-playlist-id="${GONE}"] .entry-card__meta').textContent;`);
    assert.equal(removed, de["library.removedPlaylist"]);
    await expectTranslated(d, "de", { ignore: ["Close"] });
    await screenshot(app, "library-favorites-de");
  } finally {
    await d.exec(`localStorage.setItem("xt_locale", "en");`);
  }
});
