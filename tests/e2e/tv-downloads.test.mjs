// The TV view "downloads" in the real program, driven by key presses: the heading first, the rows
// in status order with their status lines, the arrows moving down the list, a finished row that
// cannot play here, Resume from the action sheet completing a partial file against the fake
// provider, Remove through its confirmation deleting the file, and a German page.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { addActivePlaylist, launch, waitFor, ORIGIN } from "../support/harness.mjs";
import { ensureMedia, makeCatalogue, startFakeProvider } from "../support/fake-provider.mjs";
import { expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";

const LONG = 60000;
let fake, app, media, folder, pid, served;

const items = (d) => d.exec(`return JSON.parse(localStorage.getItem("xt_downloads") || "[]")`);
const row = (id) => `.tv-dl__row[data-id="${id}"]`;
const rows = (d) => d.exec(`return Array.from(document.querySelectorAll(".tv-dl__row"), (r) => [r.dataset.id,
  r.querySelector(".tv-dl__title").textContent, r.querySelector(".tv-dl__sub").hidden ? null : r.querySelector(".tv-dl__sub").textContent,
  r.querySelector(".tv-dl__status").textContent, !!r.querySelector(".tv-dl__bar")])`);
const focusedId = (d) => d.exec(`return document.activeElement?.closest?.("[data-id]")?.dataset.id ?? null`);
const sheet = (d) => d.exec(`const s = document.querySelector("#tv-downloads-actions[open]");
  return s ? { title: s.querySelector("h2").textContent, buttons: [...s.querySelectorAll(".flex-col button")].map((b) => b.textContent) } : null`);
const pressInSheet = async (d, label) => {
  await d.exec(`[...document.querySelectorAll("#tv-downloads-actions[open] .flex-col button")].find((b) => b.textContent === arguments[0]).focus()`, [label]);
  await d.press("Enter");
};

function seed() {
  const base = { bytesDone: 0, bytesTotal: 0, error: "", nfo: null, userPaused: false };
  const movie = (id) => ({ kind: "vod", playlistId: pid, id, logo: null });
  const partial = served.subarray(0, 120000);
  writeFileSync(join(folder, "Halb fertig.mp4"), partial);
  writeFileSync(join(folder, "Fertig.mp4"), readFileSync(media.files["movie.mp4"]));
  const now = Date.now();
  return [
    { ...base, id: "done-1", url: fake.streamUrl("movie", 201, "mp4"), title: "Fertig", path: join(folder, "Fertig.mp4"), ext: "mp4",
      bytesDone: statSize(join(folder, "Fertig.mp4")), bytesTotal: statSize(join(folder, "Fertig.mp4")), status: "done", startedAt: now - 3000, source: movie(201) },
    { ...base, id: "error-1", url: fake.streamUrl("movie", 999, "mp4"), title: "Kaputt", path: join(folder, "Kaputt.mp4"), ext: "mp4",
      status: "error", error: "HTTP 404 Not Found", startedAt: now - 2000, source: movie(999) },
    { ...base, id: "paused-1", url: fake.streamUrl("series", 4001, "mp4"), title: "Les Revenants - S1E1 - Camille", path: join(folder, "Halb fertig.mp4"),
      ext: "mp4", bytesDone: partial.length, bytesTotal: served.length, status: "paused", userPaused: true, startedAt: now - 1000,
      source: { kind: "episode", playlistId: pid, id: 4001, logo: null, seriesId: 301, seriesName: "Les Revenants", season: 1, episode: 1 } },
  ];
}
const statSize = (p) => readFileSync(p).length;

async function openTvDownloads(d, list, locale = "en") {
  // Not "/": a TV device is sent on from there to "/tv", and the page would go away under the
  // setup script.
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`localStorage.setItem("xt_is_tv", "1"); localStorage.setItem("xt_locale", arguments[2]); localStorage.setItem("xt_download_dir", arguments[0]);
    localStorage.setItem("xt_downloads", JSON.stringify(arguments[1])); sessionStorage.clear();`, [folder, list, locale]);
  await d.go(`${ORIGIN}/tv/downloads`);
  await waitFor(() => d.exec("return !!window.__xtTvShellBooted && !!window.SpatialNavigation"), "the TV shell", LONG);
  await waitFor(async () => (await d.exec(`return document.querySelectorAll(".tv-dl__row").length`)) === list.length, "the rows", LONG);
}

before(async () => {
  media = await ensureMedia();
  served = readFileSync(media.files["movie-long.mp4"]);
  fake = await startFakeProvider({ catalogue: makeCatalogue({ playback: true }) });
  app = await launch();
  folder = join(app.home, "Videos");
  mkdirSync(folder, { recursive: true });
  const d = app.driver;
  pid = await addActivePlaylist(d, { type: "xtream", title: "Fake TV", serverUrl: fake.url, username: fake.username, password: fake.password });
});

after(async () => {
  await app?.close();
  await fake?.close();
});

test("TV downloads: rows in status order, the arrows move down the list, a finished row says it cannot play here", async () => {
  const d = app.driver;
  await openTvDownloads(d, seed());
  assert.equal(await d.exec(`return document.activeElement?.classList.contains("tv-dl__heading")`), true, "the heading is focused first");
  assert.equal(await d.exec(`return document.querySelector(".tv-dl__count").textContent`), "3 downloads");
  assert.equal(await d.exec(`return document.querySelector(".tv-dl__folder").textContent`), `Saving to ${folder}`);
  assert.equal(await d.exec(`return document.querySelectorAll(".tv-dl__placeholder").length`), 0, "the placeholders give way to the list");
  const shown = await rows(d);
  assert.deepEqual(shown.map((r) => r[0]), ["paused-1", "error-1", "done-1"]);
  assert.deepEqual(shown[0], ["paused-1", "Les Revenants - S1E1 - Camille", "Les Revenants · S1E1", "Paused", true]);
  assert.deepEqual(shown[1].slice(1), ["Kaputt", null, "Error · HTTP 404 Not Found", false]);
  assert.match(shown[2][3], /^Done · \d+(\.\d)? (KB|MB)$/);
  await expectVisible(d, row("paused-1"), { uncovered: true });
  await expectVisible(d, row("done-1"));
  await screenshot(app, "tv-downloads-list");

  await d.exec(`document.querySelector(arguments[0]).focus()`, [row("paused-1")]);
  await d.press("ArrowDown");
  await waitFor(async () => (await focusedId(d)) === "error-1", "the focus on the second row", 10000);
  await d.press("ArrowDown");
  await waitFor(async () => (await focusedId(d)) === "done-1", "the focus on the finished row", 10000);
  await d.press("Enter");
  await waitFor(async () => d.exec(`return Array.from(document.querySelectorAll(".xt-toast__title"), (e) => e.textContent).includes("Couldn't play this download here.")`),
    "the toast", 10000);
  assert.equal(await sheet(d), null, "no action sheet for a finished row");
  assert.equal(await d.exec(`return document.querySelector('.tv-dl__item:has([data-id="done-1"]) .tv-dl__more').getAttribute("aria-label")`), "More options for Fertig");
});

test("TV downloads: Resume completes the partial file, Remove asks first and deletes the file", async () => {
  const d = app.driver;
  await openTvDownloads(d, seed());
  await d.exec(`document.querySelector(arguments[0]).focus()`, [row("paused-1")]);
  await d.press("Enter");
  await waitFor(async () => (await sheet(d)) !== null, "the action sheet", 10000);
  assert.deepEqual(await sheet(d), { title: "Les Revenants - S1E1 - Camille", buttons: ["Resume", "Remove"] });
  await expectVisible(d, "#tv-downloads-actions[open] .flex-col button");
  await screenshot(app, "tv-downloads-actions");
  await pressInSheet(d, "Resume");
  await waitFor(async () => (await items(d)).find((i) => i.id === "paused-1")?.status === "done", "the resumed download done", LONG);
  assert.ok(readFileSync(join(folder, "Halb fertig.mp4")).equals(served), "the completed file equals the served one");
  await waitFor(async () => (await rows(d)).find((r) => r[0] === "paused-1")?.[3].startsWith("Done · "), "the row reads Done", 10000);

  await d.exec(`document.querySelector(arguments[0]).focus()`, [row("error-1")]);
  await d.press("Enter");
  await waitFor(async () => (await sheet(d))?.buttons.join() === "Retry,Remove", "the sheet of a failed row", 10000);
  await pressInSheet(d, "Remove");
  await waitFor(async () => d.exec(`return !!document.querySelector("#xt-confirm-dialog[open]")`), "the confirmation", 10000);
  const confirm = await d.exec(`const c = document.getElementById("xt-confirm-dialog");
    return [c.querySelector("h2").textContent, c.querySelector("p").textContent, c.querySelector("[data-confirm-ok]").textContent]`);
  assert.deepEqual(confirm, ["Delete this download?", "The file will be removed from disk.", "Delete"]);
  await d.exec(`document.querySelector("#xt-confirm-dialog [data-confirm-ok]").focus()`);
  await d.press("Enter");
  await waitFor(async () => !(await items(d)).some((i) => i.id === "error-1"), "the failed item removed", 10000);
  await waitFor(async () => (await d.exec(`return document.querySelector(".tv-dl__count").textContent`)) === "2 downloads", "the count redrawn", 10000);

  // The "more" button of a finished row opens its actions; Remove deletes the file from disk.
  await d.exec(`document.querySelector('.tv-dl__item:has([data-id="done-1"]) .tv-dl__more').focus()`);
  await d.press("Enter");
  await waitFor(async () => (await sheet(d))?.buttons.join() === "Remove", "the sheet of a finished row", 10000);
  await pressInSheet(d, "Remove");
  await waitFor(async () => d.exec(`return !!document.querySelector("#xt-confirm-dialog[open]")`), "the confirmation", 10000);
  await d.exec(`document.querySelector("#xt-confirm-dialog [data-confirm-ok]").focus()`);
  await d.press("Enter");
  await waitFor(async () => !(await items(d)).some((i) => i.id === "done-1"), "the finished item removed", 10000);
  await waitFor(async () => !existsSync(join(folder, "Fertig.mp4")), "its file deleted", 10000);
});

test("TV downloads in German show no English text", async () => {
  const d = app.driver;
  await openTvDownloads(d, seed().filter((i) => i.id !== "paused-1"), "de");
  await waitFor(async () => (await d.exec(`return document.querySelector(".tv-dl__count").textContent`)) !== "2 downloads", "the German count", 10000);
  await expectTranslated(d, "de", { ignore: ["Fertig", "Kaputt", "HTTP 404 Not Found"] });
  await screenshot(app, "tv-downloads-de");
});
