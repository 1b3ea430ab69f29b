// The sidebar's playlist switcher in the real program: it lists the stored playlists, and
// picking another one makes it active and announces the change.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { moduleFile, bundlePageModule, launch, makeHome, removeHome, waitFor, ORIGIN, ROOT, addTwoPlaylists } from "../support/harness.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";

let bundle;
let home;
let entryDir;

before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-switcher-e2e-"));
  const entry = join(entryDir, "entry.ts");
  writeFileSync(entry, `export * from ${JSON.stringify(moduleFile("playlist-store.ts"))};\n`);
  bundle = await bundlePageModule(entry, "XtCreds");
  home = makeHome();
});

after(async () => {
  await removeHome(home);
  rmSync(entryDir, { recursive: true, force: true });
});

const rows = (driver) =>
  driver.exec(`return Array.from(document.querySelectorAll("#ps-popover [data-ps-row]"), (b) =>
    [b.querySelector(".pl-row__badge").textContent, b.querySelector(".pl-row__title").textContent, !!b.querySelector(".pl-row__check"), b.getAttribute("aria-checked")]);`);

test("the switcher lists both playlists and switches to the one picked", async () => {
  const app = await launch({ home });
  const { driver } = app;
  try {
    await driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
    const [firstId, secondId] = await addTwoPlaylists(driver, "XtCreds");

    // A fresh page reads the store; the trigger shows the active playlist.
    await driver.go(`${ORIGIN}/settings`);
    await waitFor(async () => (await driver.exec(`return document.querySelector("[data-ps-title]")?.textContent;`)) === "First TV", "the switcher to show the active playlist");
    assert.equal(await driver.exec(`return document.querySelector("[data-ps-badge]").textContent;`), "XT");
    assert.equal(await driver.exec(`return document.getElementById("ps-trigger").title;`), "Switch playlist");

    await driver.exec(`window.__changes = []; document.addEventListener("xt:active-changed", (e) => window.__changes.push(e.detail && e.detail._id));`);
    await expectVisible(driver, "#ps-trigger", { uncovered: true });
    await screenshot(app, "playlist-switcher-closed");
    await driver.click("#ps-trigger");
    await waitFor(async () => (await rows(driver)).length === 2, "the menu to list both playlists");
    assert.deepEqual(await rows(driver), [
      ["XT", "First TV", true, "true"],
      ["M3U", "🎬 Second list", false, "false"],
    ]);
    assert.equal(await driver.exec(`return document.activeElement?.dataset.entryId;`), firstId, "the first row takes the focus");
    assert.equal(await driver.exec(`return document.querySelector('#ps-popover a[href="/login"]')?.textContent;`), "Add");

    for (const id of [firstId, secondId]) await expectVisible(driver, `#ps-popover [data-ps-row][data-entry-id="${id}"]`, { uncovered: true });
    await expectVisible(driver, '#ps-popover a[href="/login"]', { uncovered: true });
    await screenshot(app, "playlist-switcher-open");
    await driver.click(`#ps-popover [data-ps-row][data-entry-id="${secondId}"]`);
    await waitFor(async () => (await driver.exec(`return document.querySelector("[data-ps-title]").textContent;`)) === "Second list", "the trigger to show the new playlist");
    const after = await driver.exec(`return {
      changes: window.__changes,
      badge: document.querySelector("[data-ps-badge]").textContent,
      menuOpen: !!document.getElementById("ps-popover"),
      focus: document.activeElement?.id,
      stored: JSON.parse(localStorage.getItem("xt_playlists")).selectedId,
    };`);
    assert.deepEqual(after, { changes: [secondId], badge: "🎬", menuOpen: false, focus: "ps-trigger", stored: secondId });
    await screenshot(app, "playlist-switcher-switched");

    // Escape closes the menu and does not reach the page.
    await driver.click("#ps-trigger");
    await waitFor(async () => (await rows(driver)).length === 2, "the menu to open again");
    await driver.exec(`window.__escapes = 0; document.addEventListener("keydown", (e) => { if (e.key === "Escape") window.__escapes++; });`);
    await driver.press("Escape");
    await waitFor(async () => !(await driver.exec(`return !!document.getElementById("ps-popover");`)), "Escape to close the menu");
    assert.equal(await driver.exec(`return window.__escapes;`), 0);

    // A collapsed rail has no room for the menu: the click goes to the settings page.
    await driver.go(`${ORIGIN}/`);
    await waitFor(async () => (await driver.exec(`return document.querySelector("[data-ps-title]")?.textContent;`)) === "Second list", "the switcher on the home page");
    await driver.exec(`document.documentElement.setAttribute("data-sidebar-collapsed", "");`);
    await expectVisible(driver, "#ps-trigger", { uncovered: true });
    await screenshot(app, "playlist-switcher-collapsed-rail");
    await driver.click("#ps-trigger");
    await waitFor(async () => (await driver.url()).replace(/\/$/, "") === `${ORIGIN}/settings`, "the settings page");
  } finally {
    await app.close({ keepHome: true });
  }
});
