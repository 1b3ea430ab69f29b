// The TV movies grid in the real program, driven by key presses: End focuses the last card, Page
// Down on the last row does nothing, and a full-tier device groups language variants while a
// lite one (with no stored grouping choice) shows every variant as its own card.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { bundleModuleExports, launch, waitFor, ORIGIN } from "../support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../support/fake-provider.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";

let fake, app;
const GROUPS = 455;
const RECORDS = 1120;

before(async () => {
  fake = await startFakeProvider({ catalogue: makeCatalogue({ vodVariants: 450 }) });
  app = await launch();
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [await bundleModuleExports("playlist-store.ts", "XtStore")]);
  const added = await d.execAsync(`return (await XtStore.playlistStore.addEntry(a[0]))._id;`, [
    { type: "xtream", title: "Big TV", serverUrl: fake.url, username: fake.username, password: fake.password },
  ]);
  assert.ok(added.ok, added.err);
});

after(async () => {
  await app?.close();
  await fake?.close();
});

async function openTvMovies(d, tier) {
  await d.go(`${ORIGIN}/`);
  await d.exec(`localStorage.setItem("xt_is_tv", "1"); localStorage.setItem("xt_tv_effects", arguments[0]); localStorage.removeItem("xt_lang_grouping"); sessionStorage.clear();`, [tier]);
  await d.go(`${ORIGIN}/tv/movies`);
  await waitFor(() => d.exec("return !!window.__xtTvShellBooted"), "the TV shell", 60000);
}
const counter = (d) => d.exec(`return document.querySelector(".tv-catalog__counter")?.textContent ?? ""`);
const focused = (d) => d.exec(`const a = document.activeElement; return a?.classList.contains("tv-card") ? Number(a.dataset.index) : null`);

test("TV movies: End focuses the last card, Page Down on the last row does nothing", async () => {
  const d = app.driver;
  await openTvMovies(d, "full");
  await waitFor(async () => (await counter(d)) === `${GROUPS} of ${GROUPS} movies`, "the grouped counter", 60000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await counter(d))}`);
  });
  await expectVisible(d, ".tv-catalog .tv-card");
  await waitFor(async () => (await focused(d)) === 0, "the first card focused", 30000);
  await screenshot(app, "tv-movies-grid");
  await d.press("ArrowDown");
  await waitFor(async () => (await focused(d)) !== 0, "a move down", 10000);
  const cols = await focused(d);
  assert.ok(cols >= 4, `columns ${cols}`);
  await d.press("\uE010"); // End
  await waitFor(async () => (await focused(d)) === GROUPS - 1, "the last card focused", 10000);
  await expectVisible(d, `.tv-card[data-index="${GROUPS - 1}"]`);
  const rows = await d.exec(`return document.querySelectorAll(".tv-catalog__row").length`);
  assert.ok(rows < 20, `only rows near the focus exist (${rows})`);
  const before = await d.exec(`return document.querySelector(".tv-catalog__scroller").scrollTop`);
  await d.press("\uE00F"); // Page Down
  assert.equal(await focused(d), GROUPS - 1);
  assert.equal(await d.exec(`return document.querySelector(".tv-catalog__scroller").scrollTop`), before);
  await screenshot(app, "tv-movies-end");
  await d.press("\uE011"); // Home
  await waitFor(async () => (await focused(d)) === 0, "the first card again", 10000);
});

test("TV movies: a lite device shows every variant, a full one groups them", async () => {
  const d = app.driver;
  await openTvMovies(d, "lite");
  const total = RECORDS.toLocaleString("en");
  await waitFor(async () => (await counter(d)) === `${total} of ${total} movies`, "the ungrouped counter", 60000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await counter(d))}`);
  });
  await screenshot(app, "tv-movies-lite");
});
