// The TV rail's playlist button in the real program: it names the active playlist from the
// playlist store, opens the switch dialog, and a row picked by keys switches in place.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { bundleModuleExports, launch, makeHome, removeHome, waitFor, ORIGIN, addTwoPlaylists } from "../support/harness.mjs";
import { expectNotVisible, expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";

let app;
let bundle;
let home;

before(async () => {
  bundle = await bundleModuleExports("playlist-store.ts", "XtCreds");
  home = makeHome();
  app = await launch({ home });
});

after(async () => {
  await app?.close();
  await removeHome(home);
});

const railTitle = (driver) => driver.exec(`return document.getElementById("tv-nav-playlist-title")?.textContent;`);
const rows = (driver) =>
  driver.exec(`return Array.from(document.querySelectorAll("#tv-playlist-dialog-list button"), (b) =>
    [Array.from(b.children, (c) => c.textContent.trim()).filter(Boolean).join(" "), b.getAttribute("aria-current")]);`);
const focusedRow = (driver) => driver.exec(`return document.activeElement?.dataset.playlistId ?? document.activeElement?.id ?? null;`);

async function openTv(driver, path = "/tv") {
  await driver.go(`${ORIGIN}${path}`);
  await waitFor(() => driver.exec("return !!window.__xtTvShellBooted && !!window.SpatialNavigation"), "the TV shell");
  // The view takes the first focus once it has mounted; a button focused before that loses it.
  await waitFor(() => driver.exec(`return !!document.activeElement?.closest("#tv-main");`), "the view to take the focus");
}

test("the rail names the stored playlist; its dialog lists both and switches by keys in place", async () => {
  const { driver } = app;
  await driver.go(`${ORIGIN}/receiver`);
  await driver.exec(`localStorage.setItem("xt_is_tv", "1");`);
  await driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const [firstId, secondId] = await addTwoPlaylists(driver, "XtCreds");

  await openTv(driver, "/tv/movies");
  await waitFor(async () => (await railTitle(driver)) === "First TV", "the rail to name the active playlist");
  assert.equal(await driver.exec(`return document.getElementById("tv-nav-playlist-mark").textContent;`), "F");

  await driver.exec(`document.getElementById("tv-nav-playlist-btn").focus();`);
  await driver.press("Enter");
  await expectVisible(driver, "#tv-playlist-dialog", { uncovered: true });
  await waitFor(async () => (await rows(driver)).length === 2, "both playlists in the dialog");
  assert.deepEqual(await rows(driver), [
    ["F First TV XT", "true"],
    ["🎬 Second list M3U", null],
  ]);
  await expectVisible(driver, '#tv-playlist-dialog a[href="/tv/login"]');
  await waitFor(async () => (await focusedRow(driver)) === firstId, "the active row to take the focus");
  await screenshot(app, "tv-playlist-dialog");

  // Keys stay inside the dialog: Left does not reach the rail.
  await driver.press("ArrowLeft");
  assert.ok(await driver.exec(`return !!document.activeElement.closest("#tv-playlist-dialog");`), "focus stays in the dialog");
  await driver.press("ArrowDown");
  await waitFor(async () => (await focusedRow(driver)) === secondId, "Down to the second row");
  await driver.exec(`window.__sameDocument = true; window.__mounted = 0;
    document.addEventListener("xt:tv-view-mounted", () => window.__mounted++);`);
  await driver.press("Enter");
  await expectNotVisible(driver, "#tv-playlist-dialog");
  await waitFor(async () => (await railTitle(driver)) === "Second list", "the rail to name the new playlist");
  await waitFor(() => driver.exec(`return window.__mounted > 0;`), "the view loaded again in place");
  const after = await driver.exec(`return {
    mark: document.getElementById("tv-nav-playlist-mark").textContent,
    path: location.pathname,
    view: document.getElementById("tv-main").dataset.tvView,
    same: window.__sameDocument === true,
  };`);
  assert.deepEqual(after, { mark: "🎬", path: "/tv/movies", view: "movies", same: true });

  // Escape closes it again and gives the focus back to the button.
  await driver.exec(`document.getElementById("tv-nav-playlist-btn").focus();`);
  await driver.press("Enter");
  await expectVisible(driver, "#tv-playlist-dialog");
  await driver.press("Escape");
  await expectNotVisible(driver, "#tv-playlist-dialog");
  await waitFor(async () => (await focusedRow(driver)) === "tv-nav-playlist-btn", "the focus back on the button");
});

test("the dialog speaks the page's language", async () => {
  const { driver } = app;
  await driver.exec(`localStorage.setItem("xt_locale", "de");`);
  await openTv(driver, "/tv/movies");
  await driver.exec(`document.getElementById("tv-nav-playlist-btn").focus();`);
  await driver.press("Enter");
  await expectVisible(driver, "#tv-playlist-dialog");
  await waitFor(async () => (await rows(driver)).length === 2, "the rows");
  // The German pack loads on demand: the first page after the change can show English until it is in.
  await waitFor(async () => (await driver.exec(`return document.getElementById("tv-playlist-dialog-title").textContent;`)) === "Playlist wechseln", "the German title");
  await expectTranslated(driver, "de");
  await screenshot(app, "tv-playlist-dialog-de");
});
