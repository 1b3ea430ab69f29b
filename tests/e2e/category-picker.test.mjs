// The category picker on Live TV in the real program against the fake provider, by keyboard:
// choosing a category, hiding it (the active one: all categories come back), unhiding it behind
// the "Show N hidden" toggle, ticking categories in select mode, sorting and searching with the
// status line; provider category names as text; the dialog in German. With the guide synced to
// Live TV (the default), a category hidden on the guide grid is hidden on Live TV too.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { addActivePlaylist, launch, makeHome, removeHome, waitFor, ORIGIN } from "../support/harness.mjs";
import { makeCatalogue, startFakeProvider } from "../support/fake-provider.mjs";
import { expectNotVisible, expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";
import { switchPageLanguage } from "../support/page-i18n.mjs";

// A provider category whose name looks like markup, with two channels.
const MARKUP = "<i>Sport</i> & Co";
const FR = "Français";
const DE = "Deutschland – Öffentlich";
const GR = "Ελληνικά & 日本語";
let fake, app, home, total, playlistId;

before(async () => {
  const catalogue = makeCatalogue();
  catalogue.live.categories.push({ category_id: "4", category_name: MARKUP, parent_id: 0 });
  for (const [id, name] of [[7201, "Sportkanal"], [7202, "Arena"]]) {
    catalogue.live.streams.push({
      num: id, name, stream_type: "live", stream_id: id, stream_icon: "", epg_channel_id: "", added: "1700000000", is_adult: 0,
      category_id: "4", category_ids: [4], custom_sid: "", tv_archive: 0, direct_source: "", tv_archive_duration: 0, thumbnail: "",
    });
  }
  total = catalogue.live.streams.length;
  fake = await startFakeProvider({ catalogue });
  home = makeHome();
  app = await launch({ home });
  const d = app.driver;
  playlistId = await addActivePlaylist(d, { type: "xtream", title: "Picker TV", serverUrl: fake.url, username: fake.username, password: fake.password });
});

after(async () => {
  await app?.close();
  await fake?.close();
  if (home) await removeHome(home);
});

const live = (d) =>
  d.exec(`const s = document.getElementById("list-status");
    return { count: Number(s.dataset.channelCount ?? -1), shown: Number(s.dataset.shownCount ?? -1),
             rows: [...document.querySelectorAll("#viewport .livetv-row")].map((r) => Number(r.dataset.channelId)),
             label: document.getElementById("category-picker-label").textContent,
             category: document.getElementById("category-picker-trigger").dataset.category ?? "" };`);

// What the open dialog shows: the regular rows in order, the status line, the focused element.
const dialog = (d, prefix = "category-picker") =>
  d.exec(`const p = arguments[0]; const dlg = document.getElementById(p + "-dialog");
    const rows = [...dlg.querySelectorAll(".category-picker__row")].filter((r) => !r.hidden && r.offsetParent !== null);
    const toggle = document.getElementById(p + "-hidden-toggle");
    return { open: dlg.open, rows: rows.map((r) => r.dataset.rowValue),
             status: document.getElementById(p + "-list-status").textContent,
             toggle: toggle ? toggle.textContent : null, focus: document.activeElement?.id || document.activeElement?.className || "" };`, [prefix]);

async function openLive(d) {
  await d.go(`${ORIGIN}/livetv/`);
  await waitFor(async () => (await live(d)).count > 0, "the channel list", 60000);
  await waitFor(() => d.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash to end", 60000);
}

// Opens the picker from its trigger by keyboard; the search field takes the focus.
async function openPicker(d, prefix = "category-picker") {
  await d.exec(`document.getElementById(arguments[0]).focus();`, [`${prefix}-trigger`]);
  await d.press("Enter");
  await waitFor(async () => (await dialog(d, prefix)).focus === `${prefix}-search`, "the picker open with its search focused");
  await expectVisible(d, `#${prefix}-list`, { uncovered: true });
}

// Keyboard focus on an element of the dialog, then a key.
async function focusAndPress(d, selector, key = "Enter") {
  await d.exec(`document.querySelector(arguments[0]).focus();`, [selector]);
  await d.press(key);
}

const row = (value, part) => `#category-picker-list [data-row-value="${value.replace(/["\\]/g, "\\$&")}"] ${part}`;

test("Live TV: the picker chooses, hides, unhides, selects, sorts and searches", async () => {
  const d = app.driver;
  await openLive(d);
  await waitFor(async () => (await live(d)).shown === total, "every channel");
  await openPicker(d);
  let s = await dialog(d);
  assert.deepEqual(s.rows, ["", DE, FR, GR, MARKUP]);
  assert.equal(s.status, "4 categories");
  // The provider's name is text, not markup.
  assert.equal(await d.exec(`return document.querySelector(arguments[0]).textContent;`, [row(MARKUP, ".category-picker__name")]), MARKUP);
  assert.equal(await d.exec(`return document.querySelectorAll("#category-picker-list i").length;`), 0);

  // Search: the status counts the matching categories; down enters the list, Enter chooses.
  await d.type("#category-picker-search", "fran");
  await waitFor(async () => (await dialog(d)).status === "1 of 4 categories", "the search status");
  assert.deepEqual((await dialog(d)).rows, [FR]);
  await d.press("ArrowDown");
  await waitFor(async () => (await d.exec(`return document.activeElement?.dataset.value;`)) === FR, "the row focused");
  await d.press("Enter");
  await waitFor(async () => (await live(d)).rows.join() === "103,104,107", "the Français channels only");
  s = await dialog(d);
  assert.equal(s.open, false);
  assert.equal(s.focus, "category-picker-trigger", "closing gives the focus back to the trigger");
  assert.equal((await live(d)).label, FR);

  // Hiding the active category: a toast, and all categories (less the hidden ones) come back.
  await d.press("Enter");
  await waitFor(async () => (await dialog(d)).focus === "category-picker-search", "the picker open again");
  assert.equal((await dialog(d)).status, "4 categories", "the search was cleared on closing");
  await focusAndPress(d, row(FR, ".category-picker__hide"));
  await expectVisible(d, `#_xt_toast_container`);
  await waitFor(() => d.exec(`return document.getElementById("_xt_toast_container").textContent.includes('Hid "Français"');`), "the hide toast");
  assert.ok(await d.exec(`return document.getElementById("_xt_toast_container").textContent.includes("Manage hidden categories in Settings.");`));
  await waitFor(async () => {
    const l = await live(d);
    return l.category === "" && l.label === "All categories" && l.shown === total - 3;
  }, "all categories less the hidden one");
  s = await dialog(d);
  assert.deepEqual([s.rows, s.status, s.toggle], [["", DE, GR, MARKUP], "4 categories · 1 hidden", "Show 1 hidden"]);
  await screenshot(app, "category-picker-hidden");

  // Unhiding: the toggle reveals the hidden row, its button brings it back.
  await focusAndPress(d, "#category-picker-hidden-toggle");
  await waitFor(async () => (await dialog(d)).toggle === "Hide 1 hidden", "the hidden rows revealed");
  assert.deepEqual((await dialog(d)).rows, ["", DE, GR, MARKUP, FR]);
  await expectVisible(d, row(FR, ".category-picker__unhide"));
  await focusAndPress(d, row(FR, ".category-picker__unhide"));
  await waitFor(async () => (await dialog(d)).status === "4 categories", "nothing hidden");
  await waitFor(async () => (await live(d)).shown === total, "every channel again");

  // Sorts: by name, leading punctuation ignored; stored for the playlist.
  await focusAndPress(d, "#category-picker-sort-za");
  await waitFor(async () => (await dialog(d)).rows.join("|") === ["", GR, MARKUP, FR, DE].join("|"), "Z-A");
  await focusAndPress(d, "#category-picker-sort-az");
  await waitFor(async () => (await dialog(d)).rows.join("|") === ["", DE, FR, MARKUP, GR].join("|"), "A-Z");

  // Select mode: ticking a category shows only its channels; selected only; clear.
  await focusAndPress(d, "#category-picker-mode-select");
  await waitFor(async () => (await dialog(d)).status === "Tick categories to include - 4 total", "the select prompt");
  await expectVisible(d, "#category-picker-select-actions");
  const box = row(FR, ".category-picker__check");
  assert.equal(await d.exec(`return document.querySelector(arguments[0]).getAttribute("aria-label");`, [box]), 'Include "Français" in shown categories');
  await focusAndPress(d, box, " ");
  await waitFor(async () => (await dialog(d)).status === "Showing 1 of 4 categories", "one category picked");
  assert.equal(await d.exec(`return document.querySelector(arguments[0]).getAttribute("aria-label");`, [box]), 'Remove "Français" from shown categories');
  await waitFor(async () => (await live(d)).rows.join() === "103,104,107", "only the ticked category's channels");
  await focusAndPress(d, "#category-picker-show-selected");
  await waitFor(async () => (await dialog(d)).status === "1 of 1 selected (filtered)", "selected only");
  assert.deepEqual((await dialog(d)).rows, ["", FR]);
  await screenshot(app, "category-picker-select");
  await focusAndPress(d, "#category-picker-show-selected");
  await focusAndPress(d, "#category-picker-select-clear");
  await waitFor(async () => (await dialog(d)).status === "Tick categories to include - 4 total", "the selection cleared");
  await waitFor(async () => (await live(d)).shown === total, "every channel with nothing picked");
  await focusAndPress(d, "#category-picker-mode-hide");
  await waitFor(async () => (await dialog(d)).status === "4 categories", "hide mode again");
  await expectNotVisible(d, "#category-picker-select-actions");
  await d.press("Escape");
  await waitFor(async () => !(await dialog(d)).open, "the dialog closed");

  // The choices are the playlist's: a new page keeps the sort. Escape from the search field,
  // typed in or not, closes the dialog.
  await openLive(d);
  await openPicker(d);
  assert.deepEqual((await dialog(d)).rows, ["", DE, FR, MARKUP, GR]);
  await d.press("Escape");
  await waitFor(async () => (await dialog(d)).focus === "category-picker-trigger", "closed from the empty search field");
  await d.press("Enter");
  await waitFor(async () => (await dialog(d)).focus === "category-picker-search", "the picker open again");
  await d.type("#category-picker-search", "sport");
  await d.press("Escape");
  await waitFor(async () => !(await dialog(d)).open, "closed from the search field with text");
  assert.equal(await d.exec(`return document.getElementById("category-picker-search").value;`), "");
});

test("the picker in German", async () => {
  const d = app.driver;
  await openLive(d);
  try {
    await switchPageLanguage(d, "de");
    await openPicker(d);
    await focusAndPress(d, row(DE, ".category-picker__hide"));
    await waitFor(async () => !!(await dialog(d)).toggle, "the hidden toggle");
    await expectTranslated(d, "de", { ignore: [DE, FR, GR, MARKUP, "Picker TV"] });
    await screenshot(app, "category-picker-de");
    await focusAndPress(d, "#category-picker-hidden-toggle");
    await focusAndPress(d, row(DE, ".category-picker__unhide"));
    await waitFor(async () => !(await dialog(d)).toggle, "nothing hidden");
    await d.press("Escape");
  } finally {
    await switchPageLanguage(d, "en");
  }
});

test("with the guide synced to Live TV, a category hidden on the guide grid is hidden on Live TV", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/epg/`);
  await waitFor(() => d.exec(`return document.documentElement.hasAttribute("data-splash-done") && document.querySelectorAll("#epg-body [data-channel-id]").length > 0;`), "the guide grid", 90000);
  await openPicker(d, "epg-category-picker");
  assert.equal(await d.exec(`return document.getElementById("epg-category-picker-sync-input").checked;`), true, "synced by default");
  await focusAndPress(d, `#epg-category-picker-list [data-row-value="${DE}"] .category-picker__hide`);
  await waitFor(async () => (await dialog(d, "epg-category-picker")).status === "4 categories · 1 hidden", "hidden on the guide");
  await d.press("Escape");
  const stored = await d.exec(`return document.getElementById("epg-category-picker-trigger") && true;`);
  assert.ok(stored);

  await openLive(d);
  await waitFor(async () => (await live(d)).shown === total - 2, "Live TV without the hidden category's two channels");
  assert.ok(!(await live(d)).rows.some((id) => id === 101 || id === 102));
  await openPicker(d);
  const s = await dialog(d);
  assert.deepEqual([s.status, s.toggle], ["4 categories · 1 hidden", "Show 1 hidden"]);
  await focusAndPress(d, "#category-picker-hidden-toggle");
  await focusAndPress(d, row(DE, ".category-picker__unhide"));
  await waitFor(async () => (await live(d)).shown === total, "every channel again");
  await d.press("Escape");
  assert.ok(playlistId);
});
