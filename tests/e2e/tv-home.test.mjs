// The TV home and search views in the real program against the fake provider, driven by key
// presses: "Welcome" without a playlist; Continue watching with a movie in progress and without a
// channel watched 8 days ago; the hero following the focus, its title in sight on a short window;
// OK resuming a movie in the full-screen player; language variants folded into one card with its
// chip; the hero's picture from get_vod_info (three requests at a time) and from the metadata
// service's banner; search emptying its rails under two characters and running the second at
// once on a small catalogue, its rail titles following a live change of language; German
// without English; markup in names shown as text.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bundleModuleExports, bundlePageModule, launch, moduleFile, waitFor, ORIGIN, ROOT } from "../support/harness.mjs";
import { makeCatalogue, startFakeProvider } from "../support/fake-provider.mjs";
import { programmesFor } from "../support/fake-catalogue.mjs";
import { canIsolateTrust } from "../support/fake-https.mjs";
import { startFakeTmdb } from "../support/fake-tmdb.mjs";
import { switchPageLanguage } from "../support/page-i18n.mjs";
import { expectPicture, expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";

const H = 3_600_000;
const NAMES = ["Journal de 20 h", "Ειδήσεις της ημέρας", "Café & Kultur", "ニュースウオッチ", "Wetter – Ausblick", "Amélie", "Das Erste HD", "Arte Français", "Les Revenants", "Planet Erde – Ökosysteme", "Das Boot", "<b>News</b> – Der Film", "Le Dîner de cons",
  "Ζορμπάς ο Έλληνας", "Deutschland – Öffentlich", "Français", "Ελληνικά & 日本語", "<b>News</b>", "ZDF HD", "France 24", "ΕΡΤ1", "NHK ワールド", "TV5Monde Été"];
const services = JSON.parse(readFileSync(join(ROOT, "web/config/services.json"), "utf8"));
// The metadata service's stand-in answers at its real address only inside a private mount namespace.
const isolated = canIsolateTrust();
const TMDB_KEY = "tv-home-test-key";
let fake, app, bundle, dir, meta, settings, playlistId;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "xt-tv-home-"));
  const entry = join(dir, "entry.ts");
  const mod = (name) => JSON.stringify(moduleFile(name));
  writeFileSync(entry, `export { playlistStore } from ${mod("playlist-store.ts")};
export { prefs } from ${mod("preferences.ts")};
export { warmupActive } from ${mod("catalog.ts")};
export { catalogCache } from ${mod("catalog-cache.ts")};\n`);
  bundle = await bundlePageModule(entry, "XtHome");
  settings = await bundleModuleExports("app-settings.ts", "XtSettings");
  // Three titles listed in several languages (one in EN, DE and FR) beside the plain movies.
  fake = await startFakeProvider({ catalogue: makeCatalogue({ vodVariants: 3 }) });
  if (isolated) meta = await startFakeTmdb({ apiBase: services.tmdbApiBase, imageBase: services.tmdbImageBase, key: TMDB_KEY });
  app = await launch(meta ? { env: meta.env, wrap: meta.wrap } : {});
});

after(async () => {
  await app?.close();
  await meta?.close();
  await fake?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function openTv(d, path, setup = "") {
  // A page that sends nowhere else, so the storage is set before any TV page reads it.
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`localStorage.setItem("xt_is_tv", "1"); localStorage.removeItem("xt_locale"); localStorage.removeItem("xt_tv_effects"); localStorage.removeItem("xt_hub_strips"); sessionStorage.clear(); ${setup}`);
  await d.go(`${ORIGIN}${path}`);
  await waitFor(() => d.exec("return !!window.__xtTvShellBooted && !!window.SpatialNavigation"), "the TV shell", 60000);
}
const heroText = (d) => d.exec(`return ["eyebrow", "title", "meta"].map((k) => document.querySelector(".tv-home__" + k)?.textContent ?? "")`);
const cardNames = (d, rail) => d.exec(`return [...document.querySelectorAll('.tv-rail[data-rail-id="' + arguments[0] + '"] .tv-card:not(.tv-card--placeholder)')]
  .map((c) => ({ key: c.dataset.entryKey, name: c.querySelector(".tv-card__name").textContent, chip: c.querySelector(".tv-card__chip")?.textContent ?? null }))`, [rail]);
// The picture the hero shows: the last image layer, faded in.
const heroLayer = (d) => d.exec(`const l = document.querySelector(".tv-home__hero-art").lastElementChild;
  return l ? { kind: [...l.classList].find((c) => c.startsWith("tv-home__layer--") && c !== "tv-home__layer--in")?.slice(16), url: l.dataset.url, in: l.classList.contains("tv-home__layer--in") } : null`);
const vodInfoAsked = () => fake.log.filter((e) => e.query.action === "get_vod_info").map((e) => e.query.vod_id);
const focusKey = (d) => d.exec(`return document.activeElement?.dataset?.focusKey ?? null`);
const rail = (d, id) => d.exec(`const r = document.querySelector('.tv-rail[data-rail-id="tv-home-rail:' + arguments[0] + '"]');
  return r ? { hidden: r.hidden, cards: [...r.querySelectorAll(".tv-card:not(.tv-card--placeholder)")].map((c) => c.dataset.entryKey) } : null`, [id]);

test("TV home without a playlist: Welcome, and its button to add one has the focus", async () => {
  const d = app.driver;
  await openTv(d, "/tv");
  await waitFor(async () => (await heroText(d))[0] === "Welcome", "the welcome hero", 30000);
  assert.deepEqual(await heroText(d), ["Welcome", "Tamo VURU App", "Connect a VURU subscription, or paste a playlist URL. Channels, movies, and series will appear here."]);
  await waitFor(async () => (await focusKey(d)) === "hero", "the button focused", 10000);
  assert.equal(await d.exec(`return document.activeElement.textContent`), "Add a playlist");
  await expectVisible(d, ".tv-home__cta");
  await expectVisible(d, ".tv-home__title");
  await screenshot(app, "tv-home-welcome");
  await d.press("Enter");
  await waitFor(() => d.exec(`return location.pathname === "/tv/login"`), "the login page", 20000);
});

test("TV home of a playlist: Continue watching without the channel of 8 days ago, the hero follows the focus, OK resumes a movie in the player", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`if (!window.XtHome) (0, eval)(arguments[0]);`, [bundle]);
  const set = await d.execAsync(`
    const [fake, now, H] = a;
    const s = XtHome.playlistStore, p = XtHome.prefs;
    const one = await s.addEntry(fake);
    await s.selectEntry(one._id);
    await XtHome.warmupActive(one._id);
    await p.ensureLoaded();
    const pid = one._id;
    p.setProgress(pid, "vod", 201, 40, 100, { name: "Amélie", logo: null });
    p.pushRecent(pid, "live", 103, "Arte Français");
    p.pushRecent(pid, "live", 101, "Das Erste HD");
    const doc = p.snapshotPrefs();
    doc[pid].progVod["201"].updatedAt = now - H;
    doc[pid].recLive = doc[pid].recLive.map((e) => ({ ...e, ts: now - (e.id === 103 ? 8 * 24 : 30) * H }));
    await p.restorePrefs(doc);
    return pid;`, [{ type: "xtream", title: "TV", serverUrl: fake.url, username: fake.username, password: fake.password }, Date.now(), H]);
  assert.ok(set.ok, set.err);
  playlistId = set.ok;

  // The lite tier does not rotate the hero, so it stays on the card it starts on.
  await openTv(d, "/tv", `localStorage.setItem("xt_tv_effects", "lite");`);
  await waitFor(async () => (await rail(d, "continue-watching"))?.cards.length === 2, "continue watching", 30000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await rail(d, "continue-watching"))}`);
  });
  assert.deepEqual((await rail(d, "continue-watching")).cards, ["vod:201", "live:101"]);
  // The favourites strip comes first but is empty: the hero starts on the first card of the next.
  assert.equal((await rail(d, "favorites")).hidden, true);
  await waitFor(async () => (await heroText(d))[1] === "Amélie", "the hero on the first card", 20000);
  assert.deepEqual(await heroText(d), ["Continue watching", "Amélie", "Resume at 40%"]);
  let added = null;
  await waitFor(async () => (added = await rail(d, "recently-added"))?.cards.length >= 5, "recently added", 20000).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(added)}`);
  });
  await expectVisible(d, '.tv-rail[data-rail-id="tv-home-rail:continue-watching"] .tv-card');
  await expectVisible(d, ".tv-home__progress");
  // Markup in a provider's name is text.
  const markup = await d.exec(`const c = document.querySelector('.tv-card[data-entry-key="vod:204"] .tv-card__name'); return c ? { b: !!c.querySelector("b"), t: c.textContent } : null`);
  assert.deepEqual(markup, { b: false, t: "<b>News</b> – Der Film" });

  // By keys: down from the hero into the rail, right to the channel; the hero follows.
  await waitFor(async () => (await focusKey(d)) === "hero", "the hero button focused", 10000);
  await d.press("ArrowDown");
  await waitFor(async () => (await focusKey(d)) === "tv-home-rail:continue-watching:vod:201", "the movie card", 10000).catch(async (e) => {
    throw new Error(`${e.message}: ${await focusKey(d)}`);
  });
  // On this short window the page moves up to show the whole card, but the hero's title stays
  // wholly in sight.
  // Each look comes after the page has drawn twice: the focus's reveal scroll is undone and the
  // page's slide moves on only then, so on a busy machine two looks between frames agree on a
  // page still on its way.
  const sight = async () => {
    const r = await d.execAsync(`await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const box = (s) => document.querySelector(s).getBoundingClientRect();
      const t = box(".tv-home__title"), p = box(".tv-home"), c = document.activeElement.querySelector(".tv-card__name").getBoundingClientRect();
      const sliding = document.querySelector(".tv-home__track").getAnimations().some((a) => a.playState === "running");
      return { seen: { w: innerWidth, h: innerHeight, title: [t.top, t.bottom], page: [p.top, p.bottom], card: [c.top, c.bottom] }, sliding };`);
    if (r.err) throw new Error(r.err);
    return r.ok;
  };
  // Judged once the page has come to rest: its slide over, and the same boxes twice in a row.
  let seen = null;
  let before = "";
  await waitFor(async () => {
    const look = await sight();
    seen = look.seen;
    const now = JSON.stringify(seen);
    const still = now === before && !look.sliding;
    before = now;
    return still;
  }, "the page at rest", 10000).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
  });
  assert.deepEqual([seen.w, seen.h], [1300, 850]);
  assert.ok(seen.title[0] >= seen.page[0] - 0.5 && seen.title[0] >= 0 && seen.title[1] <= seen.h, JSON.stringify(seen));
  // ... and the focused card's name is in sight below it.
  assert.ok(seen.card[1] <= seen.page[1], JSON.stringify(seen));
  await expectVisible(d, ".tv-home__title");
  await d.press("ArrowRight");
  await waitFor(async () => (await focusKey(d)) === "tv-home-rail:continue-watching:live:101", "the channel card", 10000);
  await waitFor(async () => (await heroText(d))[1] === "Das Erste HD", "the hero on the channel", 10000);
  await screenshot(app, "tv-home-channel");
  await d.press("ArrowLeft");
  await waitFor(async () => (await heroText(d))[1] === "Amélie", "the hero back on the movie", 10000);
  await screenshot(app, "tv-home");
  // OK resumes the movie in the full-screen player, on the home page; Back closes it and gives
  // the focus back to its card.
  await d.press("Enter");
  await waitFor(() => d.exec(`const v = document.querySelector("#tv-player-host video"); return !document.getElementById("tv-player-host").hidden && /\\/movie\\/.+\\/201\\.mp4$/.test(v?.currentSrc || v?.src || "")`), "the movie in the player", 30000);
  assert.equal(await d.exec(`return location.pathname`), "/tv");
  await d.press("Escape");
  await waitFor(() => d.exec(`return document.getElementById("tv-player-host").hidden`), "the player closed", 20000);
  await waitFor(async () => (await focusKey(d)) === "tv-home-rail:continue-watching:vod:201", "the movie card focused again", 10000);
  await expectVisible(d, '.tv-rail[data-rail-id="tv-home-rail:continue-watching"] .tv-card');
});

test("TV home and search: a title listed in three languages is one card with the chip EN +2", async () => {
  const d = app.driver;
  const RAIL = "tv-home-rail:recently-added:vod";
  // The full effects tier folds variants by default (the lite tier only when asked to).
  await openTv(d, "/tv", `localStorage.setItem("xt_hub_strips", JSON.stringify(["recently-added:vod"]));`);
  let cards = [];
  await waitFor(async () => (cards = await cardNames(d, RAIL)).length > 0, "recently added movies", 30000);
  const of = (title) => cards.filter((c) => c.name.startsWith(title));
  // Shown in English (the interface's language), without its language prefix.
  assert.deepEqual(of("Title 0000").map((c) => [c.name, c.chip]), [["Title 0000 (2014) 1080p", "EN +2"]], JSON.stringify(cards));
  assert.deepEqual(of("Title 0001").map((c) => c.chip), ["EN +1"]);
  assert.equal(cards.find((c) => c.key === "vod:201")?.chip, null);
  // By keys to that card: its chip shows on the poster.
  await waitFor(async () => (await focusKey(d)) === "hero", "the hero button focused", 20000);
  await d.press("ArrowDown");
  const target = `${RAIL}:${of("Title 0000")[0].key}`;
  for (let i = 0; i < 6 && (await focusKey(d)) !== target; i++) {
    const was = await focusKey(d);
    await d.press("ArrowRight");
    await waitFor(async () => (await focusKey(d)) !== was, "the focus moved right", 10000);
  }
  assert.equal(await focusKey(d), target);
  await waitFor(async () => (await heroText(d))[1] === "Title 0000 (2014) 1080p", "the hero on the folded title", 10000);
  await expectVisible(d, ".tv-card:focus .tv-card__chip");
  await screenshot(app, "tv-home-language-chip");

  await openTv(d, "/tv/search");
  await waitFor(async () => (await focusKey(d)) === "tv-search-field", "the field focused", 20000);
  await d.type(".tv-search__field", "Title 0000");
  await waitFor(async () => (cards = await cardNames(d, "tv-search-movies")).length > 0, "movie results", 20000);
  // Every title matches "title"; the one asked for comes first, once, with its chip.
  assert.deepEqual(cards.filter((c) => c.name.includes("0000")).map((c) => [c.name, c.chip]), [["Title 0000 (2014) 1080p", "EN +2"]], JSON.stringify(cards));
  assert.equal(cards[0].name, "Title 0000 (2014) 1080p");
  assert.equal(cards.length, 3);
  await d.press("ArrowDown");
  await waitFor(async () => (await focusKey(d))?.startsWith("tv-search-movies:"), "the result focused", 10000);
  await expectVisible(d, ".tv-card:focus .tv-card__chip");
  await screenshot(app, "tv-search-language-chip");
});

test("TV home: a movie without stored artwork gets its backdrop through get_vod_info, three requests at a time", async () => {
  const d = app.driver;
  const RAIL = "tv-home-rail:recently-added:vod";
  // No movie's information stored yet (earlier visits asked for some).
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`if (!window.XtHome) (0, eval)(arguments[0]);`, [bundle]);
  const dropped = await d.execAsync(`await XtHome.catalogCache.invalidatePrefix(a[0], "vod_info_"); return true;`, [playlistId]);
  assert.ok(dropped.ok, dropped.err);
  await fake.setFault({ kind: "hold", path: "/player_api.php", action: "get_vod_info" });
  try {
    fake.log.clear();
    await openTv(d, "/tv", `localStorage.setItem("xt_tv_effects", "lite"); localStorage.setItem("xt_hub_strips", JSON.stringify(["recently-added:vod"]));`);
    await waitFor(async () => (await cardNames(d, RAIL)).length >= 6, "recently added movies", 30000);
    await waitFor(async () => (await focusKey(d)) === "hero", "the hero button focused", 20000);
    // The hero follows five cards while no answer comes: five titles want their information.
    await d.press("ArrowDown");
    const cards = await cardNames(d, RAIL);
    for (let i = 0; i < 5; i++) {
      if (i) await d.press("ArrowRight");
      await waitFor(async () => (await focusKey(d)) === `${RAIL}:${cards[i].key}`, `card ${i + 1}`, 10000);
      await waitFor(async () => (await heroText(d))[1] === cards[i].name, `the hero on card ${i + 1}`, 10000);
    }
    // The hero is on a poster meanwhile.
    assert.equal((await heroLayer(d)).kind, "poster");
    assert.equal(vodInfoAsked().length, 3, JSON.stringify(vodInfoAsked()));
  } finally {
    await fake.clearFaults();
  }
  const shown = (await cardNames(d, RAIL))[4];
  const id = shown.key.slice(4);
  await waitFor(() => vodInfoAsked().includes(id), "the fifth title asked for", 20000);
  assert.equal(new Set(vodInfoAsked()).size, vodInfoAsked().length, "a title asked twice");
  // The answer's backdrop replaces the poster of the card the hero still shows.
  let layer = null;
  await waitFor(async () => (layer = await heroLayer(d))?.kind === "backdrop" && layer.in, "the backdrop in the hero", 20000).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(layer)}`);
  });
  assert.equal(layer.url, `${fake.url.replace(/\/$/, "")}/images/backdrop-${id}.png`);
  await expectPicture(app, ".tv-home__layer--backdrop.tv-home__layer--in .tv-home__layer-img");
  await screenshot(app, "tv-home-vod-info-backdrop");
});

test("TV home: the hero shows the metadata service's banner for the focused title", { skip: isolated ? false : "needs a private mount namespace to trust the test CA" }, async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]); XtSettings.setTmdbApiKey(arguments[1]);`, [settings, TMDB_KEY]);
  try {
    await openTv(d, "/tv", `localStorage.setItem("xt_tv_effects", "lite");`);
    // Amélie (in Continue watching) is the first card: the service knows her by the provider's id.
    await waitFor(async () => (await heroText(d))[1] === "Amélie", "the hero on Amélie", 30000);
    const banner = `${new URL(services.tmdbImageBase).origin}/t/p/w1280/amelie-backdrop.png`;
    let layer = null;
    await waitFor(async () => (layer = await heroLayer(d))?.kind === "banner" && layer.in, "the banner in the hero", 30000).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(layer)}; service asked: ${meta.api().map((r) => r.path).join(", ")}`);
    });
    assert.equal(layer.url, banner);
    await expectPicture(app, ".tv-home__layer--banner.tv-home__layer--in .tv-home__layer-img");
    await expectVisible(d, ".tv-home__title");
    await screenshot(app, "tv-home-banner");
  } finally {
    await d.exec(`XtSettings.setTmdbApiKey("")`).catch(() => {});
  }
});

test("TV home and search in German show no English", async () => {
  const d = app.driver;
  await openTv(d, "/tv", `localStorage.setItem("xt_locale", "de");`);
  await waitFor(async () => (await d.exec(`return document.documentElement.lang`)) === "de", "the German table", 20000);
  await waitFor(async () => (await heroText(d))[0] === "Weiterschauen", "the German hero", 30000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await heroText(d))}`);
  });
  await expectTranslated(d, "de", { ignore: NAMES });
  await screenshot(app, "tv-home-de");
  await openTv(d, "/tv/search?q=le", `localStorage.setItem("xt_locale", "de");`);
  await waitFor(() => d.exec(`return document.querySelectorAll(".tv-search .tv-card").length > 0`), "results", 30000);
  await expectTranslated(d, "de", { ignore: NAMES });
  await screenshot(app, "tv-search-de");
});

test("TV search: one character empties the rails, a second searches at once, a result opens and is remembered", async () => {
  const d = app.driver;
  await openTv(d, "/tv/search");
  await waitFor(async () => (await focusKey(d)) === "tv-search-field", "the field focused", 20000);
  const shownRails = () => d.exec(`return [...document.querySelectorAll(".tv-search .tv-rail")].filter((r) => !r.hidden).map((r) => r.dataset.railId)`);
  const status = () => d.exec(`const s = document.querySelector(".tv-search__status"); return s.hidden ? "" : s.textContent`);
  await d.type(".tv-search__field", "am");
  await waitFor(async () => (await shownRails()).includes("tv-search-movies"), "movie results", 20000);
  await d.press("\uE003"); // Backspace: one character left
  await waitFor(async () => (await shownRails()).length === 0, "the rails empty", 10000);
  assert.equal(await status(), "Search the active playlist.");
  assert.equal(await d.exec(`return new URL(location.href).searchParams.get("q")`), "a");
  // The second character searches before any debounce could: a zero timer set after the input
  // fires before a 120 ms one would, so the results must be there by then.
  const atOnce = await d.execAsync(`
    const f = document.querySelector(".tv-search__field");
    f.value = "ar"; f.dispatchEvent(new Event("input", { bubbles: true }));
    await new Promise((r) => setTimeout(r, 0));
    return [...document.querySelectorAll(".tv-search .tv-rail")].filter((r) => !r.hidden).map((r) => r.dataset.railId);`);
  assert.ok(atOnce.ok?.includes("tv-search-channels"), JSON.stringify(atOnce));
  await waitFor(() => d.exec(`return [...document.querySelectorAll('.tv-rail[data-rail-id="tv-search-channels"] .tv-card')].map((c) => c.dataset.entryKey).includes("live:103")`), "Arte found", 10000);
  await expectVisible(d, '.tv-rail[data-rail-id="tv-search-channels"] .tv-card');
  await screenshot(app, "tv-search");
  // Down to the channels, OK: the channel plays full screen; Back closes the player.
  await d.press("ArrowDown");
  await waitFor(async () => (await focusKey(d))?.startsWith("tv-search-channels:live:"), "a channel result focused", 10000);
  await d.press("Enter");
  await waitFor(() => d.exec(`const v = document.querySelector("#tv-player-host video"); return !document.getElementById("tv-player-host").hidden && !!(v?.currentSrc || v?.src)`), "the channel in the player", 30000);
  await d.press("Escape");
  await waitFor(() => d.exec(`return document.getElementById("tv-player-host").hidden`), "the player closed", 20000);
  await openTv(d, "/tv/search");
  await waitFor(() => d.exec(`return [...document.querySelectorAll(".tv-search__recent-item")].map((b) => b.textContent).join("|") === "ar"`), "the recent search", 20000);
  await expectVisible(d, ".tv-search__recent-item");
  await d.exec(`document.querySelector(".tv-search__clear").focus()`);
  await d.press("Enter");
  await waitFor(() => d.exec(`return document.querySelector(".tv-search__recent").hidden`), "the recents cleared", 10000);
});

test("TV home, lite tier: a channel card and its hero show the provider's short guide, without the XMLTV guide", async () => {
  const d = app.driver;
  // The playlist of the tests above: channel 101 in Continue watching.
  fake.shortEpgTitle = (title) => `Kurz: ${title}`;
  try {
    fake.log.clear();
    await openTv(d, "/tv", `localStorage.setItem("xt_tv_effects", "lite");
      for (const k of Object.keys(localStorage)) if (k.startsWith("xt_short_epg_dead:")) localStorage.removeItem(k);`);
    const now = Date.now();
    const on = programmesFor(fake.catalogue.live.streams.find((c) => c.stream_id === 101), now).find((p) => p.start <= now && now < p.stop);
    const want = `Kurz: ${on.title}`;
    const meta = () => d.exec(`return document.querySelector('.tv-rail[data-rail-id="tv-home-rail:continue-watching"] .tv-card[data-entry-key="live:101"] .tv-card__meta')?.textContent ?? null`);
    await waitFor(async () => (await meta()) === want, "the card's short-guide title", 30000).catch(async (e) => {
      throw new Error(`${e.message}: ${await meta()}`);
    });
    // By keys to the channel card: the hero says what is on.
    await waitFor(async () => (await focusKey(d)) === "hero", "the hero button focused", 20000);
    await d.press("ArrowDown");
    await waitFor(async () => (await focusKey(d))?.startsWith("tv-home-rail:continue-watching:"), "the first card", 10000);
    // The channel the search test played comes first; Right until the card of 101.
    for (let i = 0; i < 5 && (await focusKey(d)) !== "tv-home-rail:continue-watching:live:101"; i++) await d.press("ArrowRight");
    assert.equal(await focusKey(d), "tv-home-rail:continue-watching:live:101");
    await waitFor(async () => (await heroText(d))[2].startsWith(`Now: ${want} · `), "the hero's programme", 10000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await heroText(d))}`);
    });
    await expectVisible(d, '.tv-card[data-entry-key="live:101"] .tv-card__meta');
    await expectVisible(d, ".tv-home__meta");
    await expectTranslated(d, "en");
    await screenshot(app, "tv-home-lite-short-guide");
    const asked = fake.log.map((e) => e.query.action ?? e.path);
    assert.ok(asked.includes("get_short_epg"), JSON.stringify([...new Set(asked)]));
    assert.ok(!asked.includes("/xmltv.php"), "no XMLTV guide loaded");
  } finally {
    fake.shortEpgTitle = null;
  }
});

test("TV search: the rail titles follow a live change of language", async () => {
  const d = app.driver;
  await openTv(d, "/tv/search?q=ar");
  const titles = () => d.exec(`return [...document.querySelectorAll(".tv-search .tv-rail .tv-rail__title")].map((t) => t.textContent)`);
  await waitFor(() => d.exec(`return !!document.querySelector(".tv-search .tv-rail:not([hidden]) .tv-card")`), "results", 30000);
  assert.deepEqual(await titles(), ["Live channels", "Movies", "Series"]);
  await switchPageLanguage(d, "de");
  try {
    await waitFor(async () => (await titles()).join("|") === "Live-Sender|Filme|Serien", "the titles in German", 10000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await titles())}`);
    });
    await expectTranslated(d, "de", { ignore: NAMES });
    await screenshot(app, "tv-search-live-de");
  } finally {
    await switchPageLanguage(d, "en");
  }
});
