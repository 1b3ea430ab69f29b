// The home page in the real program against the fake provider: the welcome card alone without a
// playlist; then the tiles' changing posters, the greeting's channel count and the Live TV tile's
// running programme; continue watching with its 48-hour window and remove buttons; because you
// watched rotating from the stored seed (asking the provider only about series with episode
// progress); a placeholder favourite repaired; recently added newest first; the stored strip list
// read safely; and the settings card whose buttons change the page.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bundlePageModule, launch, moduleFile, waitFor, ORIGIN } from "../support/harness.mjs";
import { startFakeProvider } from "../support/fake-provider.mjs";
import { programmesFor } from "../support/fake-catalogue.mjs";
import { expectTranslated, expectVisible, expectNotVisible, screenshot } from "../support/sight.mjs";

const H = 3600000;
const DEFAULTS = ["favorites", "continue-watching", "watchlist", "recently-added", "because-watched"];
let fake, app, bundle, entryDir, pid;

before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-hub-e2e-"));
  const entry = join(entryDir, "entry.ts");
  const mod = (name) => JSON.stringify(moduleFile(name));
  writeFileSync(entry, `export { playlistStore } from ${mod("playlist-store.ts")};
export { prefs } from ${mod("preferences.ts")};
export { warmupActive } from ${mod("catalog.ts")};\n`);
  bundle = await bundlePageModule(entry, "XtHub");
  fake = await startFakeProvider();
  app = await launch();
});

after(async () => {
  await app?.close();
  await fake?.close();
  if (entryDir) rmSync(entryDir, { recursive: true, force: true });
});

async function withBundle(d) {
  await d.exec(`if (!window.XtHub) (0, eval)(arguments[0]);`, [bundle]);
}

const strips = (d) =>
  d.exec(`return [...document.querySelectorAll("#hub-strips .hub-strip")].map((s) => ({
    id: s.dataset.strip, shown: !s.hidden, title: s.querySelector(".hub-strip__title")?.textContent ?? "",
    all: s.querySelector(".hub-strip__all")?.getAttribute("href") ?? null,
    cards: [...s.querySelectorAll(".hub-card")].map((c) => ({ kind: c.dataset.kind, id: c.dataset.id,
      name: c.querySelector(".hub-card__name").textContent, sub: c.querySelector(".hub-card__sub")?.textContent ?? "",
      href: c.querySelector(".hub-card__link").getAttribute("href"), unavailable: c.classList.contains("hub-card--unavailable") })) }));`);
const strip = async (d, id) => (await strips(d)).find((s) => s.id === id);
const waitStrip = (d, id, ok, what) =>
  waitFor(async () => ok(await strip(d, id)), what, 60000).catch(async (e) => {
    throw new Error(`${e.message}; the strip reads ${JSON.stringify(await strip(d, id))}`);
  });
// The home page with its strips island mounted.
const openHome = async (d) => {
  await d.go(`${ORIGIN}/`);
  await expectVisible(d, "#hub-tiles");
  await waitFor(() => d.exec(`return !!document.querySelector("#hub-strips[data-ready]");`), "the strips mounted");
};
const text = (d, sel) => d.exec(`return document.querySelector(arguments[0])?.textContent ?? "";`, [sel]);

test("without a playlist only the welcome card shows, and its link has the focus", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/`);
  await expectVisible(d, ".welcome-card");
  await expectNotVisible(d, "#hub-tiles");
  assert.equal(await d.exec(`return document.documentElement.dataset.firstRun;`), "true");
  await waitFor(() => d.exec(`return document.activeElement?.matches(".welcome-card .btn-primary") ?? false;`), "the welcome link focused");
  assert.equal(await d.exec(`return [...document.querySelectorAll("#hub-strips .hub-strip:not([hidden])")].length;`), 0);
});

test("the home page of a playlist: tiles, greeting, strips, rotation and repairs", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await withBundle(d);
  const added = await d.execAsync(`
    const s = XtHub.playlistStore;
    const one = await s.addEntry(a[0]);
    await s.selectEntry(one._id);
    const w = await XtHub.warmupActive(one._id);
    return { id: one._id, errors: w.errors };`, [
    { type: "xtream", title: "Big TV", serverUrl: fake.url, username: fake.username, password: fake.password },
  ]);
  assert.ok(added.ok, added.err);
  assert.deepEqual(added.ok.errors, {});
  pid = added.ok.id;
  // A movie at 40 %, a finished movie, a finished episode (its series has progress, the other
  // series none), channels of 47 and 49 hours ago, a placeholder favourite, and the seed at the
  // series: the anchors by time are Amélie, Les Revenants and Das Boot.
  const written = await d.execAsync(`
    const [pid, now, H] = a;
    const p = XtHub.prefs;
    await p.ensureLoaded();
    p.setProgress(pid, "vod", 201, 40, 100, { name: "Amélie", logo: null });
    p.markCompleted(pid, "vod", 202, { name: "Das Boot", duration: 100 });
    p.markCompleted(pid, "episode", 4001, { seriesId: 301, seriesName: "Les Revenants", season: 1, episodeNum: 1, episodeTitle: "Camille", duration: 100 });
    p.pushRecent(pid, "live", 103, "Arte Français");
    p.pushRecent(pid, "live", 101, "Das Erste HD");
    p.toggleFavorite(pid, "vod", 201, { name: "Movie 201" });
    const doc = p.snapshotPrefs();
    const r = doc[pid];
    r.progVod["201"].updatedAt = now - 1 * H;
    r.progVod["202"].updatedAt = now - 3 * H;
    r.progEpisode["4001"].updatedAt = now - 2 * H;
    r.recLive = r.recLive.map((e) => ({ ...e, ts: now - (e.id === 101 ? 47 : 49) * H }));
    await p.restorePrefs(doc);
    localStorage.setItem("xt_because_seed:" + pid, "series:301");
    return true;`, [pid, Date.now(), H]);
  assert.ok(written.ok, written.err);

  fake.log.clear();
  await d.go(`${ORIGIN}/`);
  await expectVisible(d, "#hub-tiles");
  assert.equal(await d.exec(`return document.documentElement.dataset.firstRun ?? null;`), null);

  // Continue watching: the movie (1 h) before the channel (47 h); the 49-hour channel is out.
  await waitStrip(d, "continue-watching", (s) => s?.cards.length === 2, "continue watching with two cards");
  const cw = await strip(d, "continue-watching");
  assert.equal(cw.title, "Continue watching");
  assert.deepEqual(cw.cards.map((c) => [c.kind, c.id, c.name, c.sub, c.href]), [
    ["vod", "201", "Amélie", "Movie", "/movies/detail?id=201&autoplay=1"],
    ["live", "101", "Das Erste HD", "Live TV", "/livetv?channel=101"],
  ]);
  assert.equal(await d.exec(`return getComputedStyle(document.querySelector('#hub-strips [data-strip="continue-watching"] .hub-card__progress')).getPropertyValue("--p").trim();`), "0.4");

  // Because you watched: the anchor after the seed (the series) is Das Boot.
  await waitStrip(d, "because-watched", (s) => s?.shown, "the because-you-watched strip");
  const bw = await strip(d, "because-watched");
  assert.equal(bw.title, "Because you watched Das Boot");
  assert.ok(bw.cards.length > 0 && bw.cards.every((c) => c.kind === "vod" && c.id !== "202"), JSON.stringify(bw.cards));
  assert.equal(await d.exec(`return localStorage.getItem("xt_because_seed:" + arguments[0]);`, [pid]), "vod:202");

  // The favourite stored as "Movie 201" shows the catalogue's title, and that is stored.
  await waitStrip(d, "favorites", (s) => s?.cards[0]?.name === "Amélie", "the favourite named from the catalogue");
  assert.equal((await strip(d, "favorites")).all, "/favorites");
  await withBundle(d);
  const meta = await d.execAsync(`await XtHub.prefs.ensureLoaded(); return XtHub.prefs.getFavoriteMeta(a[0], "vod", 201);`, [pid]);
  assert.equal(meta.ok?.name, "Amélie");

  // Recently added, newest first (a movie before a series of the same day); provider text as text.
  await waitStrip(d, "recently-added", (s) => s?.cards.length === 7, "recently added");
  assert.deepEqual((await strip(d, "recently-added")).cards.map((c) => c.name), [
    "Le Dîner de cons", "<b>News</b> – Der Film", "Ζορμπάς ο Έλληνας", "Das Boot", "Planet Erde – Ökosysteme", "Amélie", "Les Revenants",
  ]);

  // The greeting counts the channels; the Live TV tile shows what runs on the last channel.
  await waitFor(async () => / · 8 channels$/.test(await text(d, "#hero-eyebrow")), "the greeting with the channel count");
  assert.match(await text(d, "#hero-eyebrow"), /^Good (morning|afternoon|evening|night) · \d{1,2}:\d{2}/);
  const t0 = Date.now();
  await waitFor(async () => (await d.exec(`return document.getElementById("livetv-tile-sub").dataset.state ?? "";`)) === "on-now", "the On now line", 60000);
  const running = [t0, Date.now()].map((t) => programmesFor({ stream_id: 101, tv_archive: 0 }, t).find((p) => p.start <= t && p.stop > t).title);
  const sub = await text(d, "#livetv-tile-sub");
  assert.ok(running.some((title) => sub === `On now Das Erste HD · ${title}`), `${sub} vs ${running}`);
  await expectVisible(d, "#livetv-tile-art img");

  // The provider was asked about the series with episode progress only.
  const asked = fake.log.filter((e) => e.query.action === "get_series_info").map((e) => e.query.series_id);
  assert.ok(asked.length >= 1 && asked.every((id) => id === "301"), JSON.stringify(asked));

  // The next visit (the movie still in progress) rotates to the anchor after Das Boot: Amélie.
  await d.go(`${ORIGIN}/`);
  await waitStrip(d, "because-watched", (s) => s?.shown, "the because-you-watched strip again");
  assert.equal((await strip(d, "because-watched")).title, "Because you watched Amélie");
  await waitStrip(d, "continue-watching", (s) => s?.cards.length === 2, "continue watching again");

  // The movie tile's poster changes (every eight seconds while visible).
  const poster = () => d.exec(`return document.querySelector("#movies-tile-art img[data-active]")?.dataset.poster ?? "";`);
  await waitFor(async () => (await poster()) !== "", "a movie poster");
  const first = await poster();
  await waitFor(async () => (await poster()) !== first, "the next movie poster", 40000);
  await expectVisible(d, "#movies-tile-art img[data-active]");
  await screenshot(app, "home-hub");

  // The remove buttons clear each item.
  await d.exec(`document.querySelector('[data-strip="continue-watching"] .hub-card[data-kind="live"] .hub-card__remove').click();`);
  await waitStrip(d, "continue-watching", (s) => s?.cards.length === 1 && s.cards[0].kind === "vod", "the channel removed");
  await d.click('[data-strip="continue-watching"] .hub-card[data-kind="vod"] .hub-card__remove');
  await waitStrip(d, "continue-watching", (s) => s && !s.shown, "continue watching empty and hidden");
  // Stored, as a fresh page reads it.
  await d.go(`${ORIGIN}/receiver`);
  await withBundle(d);
  const cleared = await d.execAsync(`const p = XtHub.prefs; await p.ensureLoaded();
    return [p.getProgress(a[0], "vod", 201), p.getRecents(a[0], "live").map((r) => r.id)];`, [pid]);
  assert.deepEqual(cleared.ok, [null, [103]]);
});

test("the stored strip list is read safely, and the settings card changes the home page", async () => {
  const d = app.driver;
  const visit = async (stored) => {
    await d.go(`${ORIGIN}/receiver`);
    await d.exec(`if (arguments[0] === null) localStorage.removeItem("xt_hub_strips"); else localStorage.setItem("xt_hub_strips", arguments[0]);`, [stored]);
    await openHome(d);
  };
  await visit(JSON.stringify(["favorites:vod", "favorites:vod", "no-such-strip"]));
  await waitStrip(d, "favorites:vod", (s) => s?.shown, "the favourite movies strip");
  const one = await strips(d);
  assert.deepEqual(one.map((s) => [s.id, s.title]), [["favorites:vod", "Favorite movies"]]);
  assert.equal(one[0].all, "/favorites?kind=vod");
  await visit("[]");
  assert.deepEqual(await strips(d), []);
  await visit("{not json");
  assert.deepEqual((await strips(d)).map((s) => s.id), DEFAULTS);

  // The editor: Move up, Move down, Remove, add; then Reset to defaults.
  const openEditor = async () => {
    await d.go(`${ORIGIN}/settings`);
    await expectVisible(d, "#hub-strips-editor[data-ready] .hub-editor__row");
    // The connection banner above fills in late and moves the card: clicks wait for it to settle.
    await expectVisible(d, ".connection-limit-banner");
    let last = null;
    await waitFor(async () => {
      const at = await d.exec(`return document.getElementById("hub-strips-editor").getBoundingClientRect().top;`);
      const same = JSON.stringify(at) === JSON.stringify(last);
      last = at;
      return same;
    }, "the settings card in place");
  };
  await openEditor();
  const rows = () => d.exec(`return [...document.querySelectorAll("#hub-strips-editor .hub-editor__row")].map((r) => r.dataset.strip);`);
  const row = (id) => `#hub-strips-editor .hub-editor__row[data-strip="${id}"]`;
  assert.equal(await d.exec(`return document.querySelector(arguments[0]).getAttribute("aria-label");`, [`${row("continue-watching")} [data-action="up"]`]), "Move Continue watching up");
  assert.equal(await d.exec(`return document.querySelector(arguments[0]).disabled;`, [`${row("favorites")} [data-action="up"]`]), true);
  // The playlists section above pushes the card down the page: each button is scrolled to first.
  const step = async (selector, want) => {
    await d.exec(`document.querySelector(arguments[0]).scrollIntoView({ block: "center" });`, [selector]);
    await d.click(selector);
    await waitFor(async () => JSON.stringify(await rows()) === JSON.stringify(want), `the list ${want}`, 30000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await rows())}`);
    });
  };
  await step(`${row("continue-watching")} [data-action="up"]`, ["continue-watching", "favorites", "watchlist", "recently-added", "because-watched"]);
  await step(`${row("watchlist")} [data-action="down"]`, ["continue-watching", "favorites", "recently-added", "watchlist", "because-watched"]);
  await step(`${row("because-watched")} [data-action="remove"]`, ["continue-watching", "favorites", "recently-added", "watchlist"]);
  const edited = ["continue-watching", "favorites", "recently-added", "watchlist", "recently-added:series"];
  await step(`#hub-strips-editor .hub-editor__add[data-strip="recently-added:series"]`, edited);
  await screenshot(app, "home-hub-settings-editor");
  await openHome(d);
  assert.deepEqual((await strips(d)).map((s) => s.id), edited);
  await openEditor();
  await step("#hub-strips-editor .hub-editor__reset", DEFAULTS);
  await openHome(d);
  assert.deepEqual((await strips(d)).map((s) => s.id), DEFAULTS);

  // The page in German.
  await d.exec(`localStorage.setItem("xt_locale", "de");`);
  await d.go(`${ORIGIN}/`);
  await waitFor(async () => (await d.exec(`return document.documentElement.lang;`)) === "de", "the German table");
  await waitStrip(d, "favorites", (s) => s?.title === "Favoriten" && s.cards.length > 0, "the German favourites strip");
  await waitFor(async () => /^Guten|^Gute/.test(await text(d, "#hero-eyebrow")), "the German greeting");
  await expectTranslated(d, "de", { ignore: ["<b>News</b> – Der Film"] });
  await screenshot(app, "home-hub-de");
  await d.exec(`localStorage.removeItem("xt_locale");`);
});
