// The TV home and search views in the real program against the fake provider, driven by key
// presses: "Welcome" without a playlist; Continue watching with a movie in progress and without a
// channel watched 8 days ago; the hero following the focus; OK resuming a movie in the
// full-screen player; search emptying its rails under two characters and running the
// second at once on a small catalogue; German without English; markup in names shown as text.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bundlePageModule, launch, moduleFile, waitFor, ORIGIN } from "../support/harness.mjs";
import { startFakeProvider } from "../support/fake-provider.mjs";
import { programmesFor } from "../support/fake-catalogue.mjs";
import { expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";

const H = 3_600_000;
const NAMES = ["Journal de 20 h", "Ειδήσεις της ημέρας", "Café & Kultur", "ニュースウオッチ", "Wetter – Ausblick", "Amélie", "Das Erste HD", "Arte Français", "Les Revenants", "Planet Erde – Ökosysteme", "Das Boot", "<b>News</b> – Der Film", "Le Dîner de cons",
  "Ζορμπάς ο Έλληνας", "Deutschland – Öffentlich", "Français", "Ελληνικά & 日本語", "<b>News</b>", "ZDF HD", "France 24", "ΕΡΤ1", "NHK ワールド", "TV5Monde Été"];
let fake, app, bundle, dir;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "xt-tv-home-"));
  const entry = join(dir, "entry.ts");
  const mod = (name) => JSON.stringify(moduleFile(name));
  writeFileSync(entry, `export { playlistStore } from ${mod("playlist-store.ts")};
export { prefs } from ${mod("preferences.ts")};
export { warmupActive } from ${mod("catalog.ts")};\n`);
  bundle = await bundlePageModule(entry, "XtHome");
  fake = await startFakeProvider();
  app = await launch();
});

after(async () => {
  await app?.close();
  await fake?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function openTv(d, path, setup = "") {
  // Not "/": once the device is a TV its head script sends it on to "/tv", and the page would
  // go away under the setup script.
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`localStorage.setItem("xt_is_tv", "1"); localStorage.removeItem("xt_locale"); localStorage.removeItem("xt_tv_effects"); sessionStorage.clear(); ${setup}`);
  await d.go(`${ORIGIN}${path}`);
  await waitFor(() => d.exec("return !!window.__xtTvShellBooted && !!window.SpatialNavigation"), "the TV shell", 60000);
}
const heroText = (d) => d.exec(`return ["eyebrow", "title", "meta"].map((k) => document.querySelector(".tv-home__" + k)?.textContent ?? "")`);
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
  const added = await rail(d, "recently-added");
  assert.ok(added.cards.length >= 5, JSON.stringify(added));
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
