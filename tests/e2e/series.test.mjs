// The series grid in the real program against the fake provider: the catalogue, season counts
// looked up as the cards come into view, the watched rule (every episode completed), the progress
// badge of a series begun, hide watched, and no playlist.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { bundleModuleExports, launch, waitFor, ORIGIN } from "../support/harness.mjs";
import { startFakeProvider } from "../support/fake-provider.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";

let fake, app, playlistId;

before(async () => {
  fake = await startFakeProvider();
  app = await launch();
});

after(async () => {
  await app?.close();
  await fake?.close();
});

const statusText = (d) => d.exec(`return document.getElementById("series-list-status").textContent`);
const waitStatus = (d, re, what) =>
  waitFor(async () => re.test(await statusText(d)), `${what} (status ${re})`, 60000).catch(async (e) => {
    throw new Error(`${e.message}; status reads ${JSON.stringify(await statusText(d))}`);
  });
const card = (d, id) =>
  d.exec(`const c = document.querySelector('#series-grid .entry-card[data-entry-id="' + arguments[0] + '"]'); if (!c) return null;
    return { meta: c.querySelector(".entry-card__meta").textContent, watched: !!c.querySelector(".entry-watched-badge"),
      progress: c.querySelector(".entry-progress-badge")?.textContent ?? null, href: c.querySelector(".entry-progress-badge")?.getAttribute("href") ?? null };`, [id]);

test("no playlist: the grid says so and links to adding one", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/series/`);
  await waitFor(async () => !!(await d.exec(`return document.querySelector('#series-list-status a[href="/login"]')`)), "the add link", 60000);
  assert.equal(await statusText(d), "No playlist selected. Add one.");
  await expectVisible(d, '#series-list-status a[href="/login"]');
});

test("the series grid: season counts, the watched rule, the progress badge and hide watched", async () => {
  const d = app.driver;
  await d.exec(`(0, eval)(arguments[0]);`, [await bundleModuleExports("playlist-store.ts", "XtStore")]);
  const added = await d.execAsync(`return (await XtStore.playlistStore.addEntry(a[0]))._id;`, [
    { type: "xtream", title: "Big TV", serverUrl: fake.url, username: fake.username, password: fake.password },
  ]);
  assert.ok(added.ok, added.err);
  playlistId = added.ok;
  await d.go(`${ORIGIN}/series/`);
  await waitStatus(d, /^2 series/, "the catalogue");
  await expectVisible(d, '#series-grid .entry-card[data-entry-id="301"]');
  await waitFor(async () => (await card(d, 301))?.meta === "2012 • 2 seasons • Séries", "the season count of 301", 30000);
  await waitFor(async () => (await card(d, 302))?.meta === "2006 • 1 season • Doku-Reihen", "the season count of 302", 30000);
  await screenshot(app, "series-grid");

  // 302 has two episodes: both completed make it watched; 301 with one episode begun shows progress.
  await d.exec(`(0, eval)(arguments[0]);`, [await bundleModuleExports("preferences.ts", "XtPrefs")]);
  const set = await d.execAsync(`const p = XtPrefs.prefs; await p.ensureLoaded();
    p.setProgress(a[0], "episode", "4006", 100, 100, { seriesId: 302, season: 1, episodeNum: 1, completed: true });
    p.markCompleted(a[0], "episode", "4006", { seriesId: 302, season: 1, episodeNum: 1 });
    p.markCompleted(a[0], "episode", "4007", { seriesId: 302, season: 1, episodeNum: 2 });
    p.setProgress(a[0], "episode", "4002", 40, 100, { seriesId: 301, season: 1, episodeNum: 2 });
    return true;`, [playlistId]);
  assert.ok(set.ok, set.err);
  await d.go(`${ORIGIN}/series/`);
  await waitStatus(d, /^2 series/, "the catalogue again");
  await waitFor(async () => (await card(d, 302))?.watched, "302 watched", 30000);
  await waitFor(async () => (await card(d, 301))?.progress === "S1 2/3", "the progress badge of 301", 30000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await card(d, 301))}`);
  });
  const c301 = await card(d, 301);
  assert.equal(c301.watched, false);
  assert.equal(c301.href, "/series/detail?id=301&autoplay=1&episode=4002");
  await expectVisible(d, '#series-grid .entry-card[data-entry-id="301"] .entry-progress-badge');
  await expectVisible(d, '#series-grid .entry-card[data-entry-id="302"] .entry-watched-badge');
  await screenshot(app, "series-badges");

  await d.click(".catalog-toolbar [data-sort-menu-button]");
  await expectVisible(d, ".sort-menu__panel");
  await d.click("#series-hide-watched");
  await waitStatus(d, /^1 of 2 series/, "hide watched");
  assert.equal(await card(d, 302), null);
  // Keyboard: Escape closes the View menu and gives the focus back to its button.
  await d.press("Escape");
  await waitFor(async () => d.exec(`return document.activeElement?.matches("[data-sort-menu-button]") && document.querySelector(".sort-menu__panel").hidden`), "the menu closed by Escape", 10000);
});
