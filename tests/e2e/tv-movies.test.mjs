// The TV movies grid in the real program, driven by key presses: End focuses the last card, Page
// Down on the last row does nothing, and a full-tier device groups language variants while a
// lite one (with no stored grouping choice) shows every variant as its own card.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { bundleModuleExports, launch, waitFor, ORIGIN } from "../support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../support/fake-provider.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";

let fake, app, playlistId;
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
  playlistId = added.ok;
});

after(async () => {
  await app?.close();
  await fake?.close();
});

async function openTvMovies(d, tier) {
  // Not "/": a TV device is sent on from there to "/tv", and the page would go away under the
  // setup script.
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`localStorage.setItem("xt_is_tv", "1"); localStorage.setItem("xt_tv_effects", arguments[0]); localStorage.removeItem("xt_lang_grouping"); sessionStorage.clear();`, [tier]);
  await d.go(`${ORIGIN}/tv/movies`);
  await waitFor(() => d.exec("return !!window.__xtTvShellBooted"), "the TV shell", 60000);
}
const counter = (d) => d.exec(`return document.querySelector(".tv-catalog__counter")?.textContent ?? ""`);
const focusedKey = (d) => d.exec(`return document.activeElement?.dataset?.focusKey ?? null`);
const sheetButtons = (d) => d.exec(`const s = document.querySelector("#tv-grid-actions-vod[open]"); return s ? [...s.querySelectorAll(".flex-col button")].map((b) => b.textContent) : null`);
const activeText = (d) => d.exec(`return document.activeElement?.textContent ?? ""`);
// OK held on the remote: a key down, held until the sheet shows (at least longer than a long
// press), the key up. A fixed hold is not enough on a loaded machine: the page may take both
// events in one go and see a short press.
const enterKey = (d, type) => d.request("POST", d.s("/actions"), { actions: [{ type: "key", id: "keyboard", actions: [{ type, value: "\uE007" }] }] });
const holdEnter = async (d) => {
  await enterKey(d, "keyDown");
  try {
    await waitFor(async () => (await sheetButtons(d)) !== null, "the sheet while OK is held", 10000).catch(() => {});
  } finally {
    await enterKey(d, "keyUp");
  }
};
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

test("TV movies: OK held on a card opens its actions, Watch later from the sheet, and a new list keeps the focused card", async () => {
  const d = app.driver;
  await openTvMovies(d, "full");
  await waitFor(async () => (await counter(d)) === `${GROUPS} of ${GROUPS} movies`, "the grouped counter", 60000);
  await waitFor(async () => (await focused(d)) === 0, "the first card focused", 30000);
  await d.press("ArrowRight");
  await d.press("ArrowRight");
  await waitFor(async () => (await focused(d)) === 2, "the third card", 10000);
  const key = await focusedKey(d);

  await holdEnter(d);
  await waitFor(async () => (await sheetButtons(d)) !== null, "the action sheet", 10000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await d.exec(`return { path: location.pathname, dialogs: [...document.querySelectorAll("dialog")].map((x) => [x.id, x.open]), active: document.activeElement?.outerHTML.slice(0, 200) }`))}`);
  });
  assert.equal(await d.exec(`return location.pathname`), "/tv/movies", "a long press opens no page");
  assert.deepEqual(await sheetButtons(d), ["Open", "Add to favorites", "Add to Watch later"]);
  await expectVisible(d, "#tv-grid-actions-vod[open] .flex-col button");
  await screenshot(app, "tv-movies-actions");
  // Down through the sheet to Watch later, by keys only.
  for (let i = 0; i < 6 && (await activeText(d)) !== "Add to Watch later"; i++) await d.press("ArrowDown");
  assert.equal(await activeText(d), "Add to Watch later");
  await d.press("Enter");
  await waitFor(async () => (await sheetButtons(d)) === null, "the sheet closed", 10000);
  await waitFor(async () => (await focusedKey(d)) === key, "the focus back on the card", 10000);
  const marked = await d.exec(`const g = document.activeElement; return [...g.closest(".tv-catalog__row").children].indexOf(g)`);
  assert.equal(marked, 2);
  await holdEnter(d);
  await waitFor(async () => (await sheetButtons(d)) !== null, "the sheet again", 10000);
  assert.deepEqual(await sheetButtons(d), ["Open", "Add to favorites", "Remove from Watch later"]);
  await d.press("Escape");
  await waitFor(async () => (await sheetButtons(d)) === null, "the sheet closed again", 10000);

  // A pass over a new list (here after a progress change, through the filter worker) redraws
  // every row; the card that had the focus keeps it.
  await waitFor(async () => (await focusedKey(d)) === key, "the card focused before the new list", 10000);
  await d.exec(`window.__xtBefore = document.activeElement;
    document.dispatchEvent(new CustomEvent("xt:progress-changed", { detail: { playlistId: arguments[0], kind: "vod", id: 1 } }))`, [playlistId]);
  await waitFor(async () => (await d.exec(`return document.activeElement !== window.__xtBefore && !window.__xtBefore.isConnected`)) && (await focusedKey(d)) === key,
    "the same card focused in the redrawn grid", 10000).catch(async (e) => {
    throw new Error(`${e.message}: focus on ${await focusedKey(d)}, wanted ${key}`);
  });

  // OK pressed briefly opens the title; Back draws the grid from the cache before the view's
  // code runs, with the card that was left focused.
  await d.exec(`window.__xtPrepaint = null;
    new MutationObserver(() => {
      const r = document.querySelector(".tv-catalog__row--prepaint");
      if (r && !window.__xtPrepaint) window.__xtPrepaint = { cards: r.querySelectorAll(".tv-card").length, focused: document.activeElement?.dataset?.focusKey ?? null };
    }).observe(document.documentElement, { childList: true, subtree: true });`);
  await d.press("Enter");
  await waitFor(() => d.exec(`return location.pathname === "/tv/movies/detail"`), "the detail route", 30000);
  await d.press("Escape");
  await waitFor(() => d.exec(`return location.pathname === "/tv/movies" && document.getElementById("tv-main").dataset.tvView === "movies"`), "back on the grid", 30000);
  await waitFor(() => d.exec(`return window.__xtPrepaint !== null`), "the quick grid", 10000);
  assert.deepEqual(await d.exec(`return window.__xtPrepaint`), { cards: 30, focused: key });
  await waitFor(async () => (await counter(d)) === `${GROUPS} of ${GROUPS} movies`, "the mounted grid", 60000);
  await waitFor(async () => (await focusedKey(d)) === key, "the card still focused once mounted", 10000);
  await screenshot(app, "tv-movies-back");
});
