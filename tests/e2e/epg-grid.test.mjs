// The guide grid in the real program against the fake provider and its XMLTV guide: the now line
// inside the window, provider text as text, a replay cell of an archived channel landing on the
// live page playing the archive, a mapping override moving a row's programmes, and the keyboard.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { addActivePlaylist, launch, makeHome, removeHome, waitFor, ORIGIN } from "../support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../support/fake-provider.mjs";
import { expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";

let fake, app, home, total;

// A channel without a logo of its own, whose guide id the public logo list knows.
const NO_LOGO = {
  num: 99, name: "Sky Nachrichten HD", stream_type: "live", stream_id: 7100, stream_icon: "", epg_channel_id: "skynews.de", added: "1700000000",
  is_adult: 0, category_id: "3", category_ids: [3], custom_sid: "", tv_archive: 0, direct_source: "", tv_archive_duration: 0, thumbnail: "",
};

before(async () => {
  const catalogue = makeCatalogue();
  catalogue.live.streams.push(NO_LOGO);
  total = catalogue.live.streams.length;
  fake = await startFakeProvider({ catalogue });
  home = makeHome();
  app = await launch({ home });
  const d = app.driver;
  await addActivePlaylist(d, { type: "xtream", title: "Guide TV", serverUrl: fake.url, username: fake.username, password: fake.password });
});

after(async () => {
  await app?.close();
  await fake?.close();
  if (home) await removeHome(home);
});

const grid = (d) =>
  d.exec(`const body = document.getElementById("epg-body");
    const rows = [...body.querySelectorAll(".epg-row")].sort((a, b) => a.dataset.index - b.dataset.index).map((r) => ({
      index: Number(r.dataset.index), id: r.dataset.channelId,
      name: r.querySelector(".epg-row__name").textContent, tvg: r.querySelector(".epg-row__tvg").textContent,
      cells: [...r.querySelectorAll(".epg-cell")].map((c) => ({ state: c.dataset.state, title: c.querySelector(".epg-cell__title").textContent,
        start: Number(c.dataset.start), stop: Number(c.dataset.stop), left: Number(c.dataset.left), width: Number(c.dataset.width) })) }));
    const line = document.getElementById("epg-now-line");
    const status = document.getElementById("epg-status");
    return { count: Number(body.dataset.channelCount ?? 0), rows, nowX: line.hidden ? null : Number(line.dataset.x),
      start: Number(document.getElementById("epg-day-label").dataset.windowStart), day: document.getElementById("epg-day-label").textContent,
      status: status.hidden ? null : status.textContent, subtitle: document.getElementById("epg-title").textContent };`);

async function openGrid(d) {
  await d.go(`${ORIGIN}/epg/`);
  await waitFor(async () => {
    const g = await grid(d);
    return g.count > 0 && g.rows.length > 0 && g.status === null;
  }, "the guide grid", 90000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await grid(d).catch(() => null))}`);
  });
  await waitFor(() => d.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash to end", 60000);
}

const focused = (d) =>
  d.exec(`const c = document.activeElement?.closest?.(".epg-cell"); const r = c?.closest(".epg-row");
    return c && r ? { row: Number(r.dataset.index), start: Number(c.dataset.start) } : null;`);

test("grid: the now line in the window, the channels with guide ids, provider text as text", async () => {
  const d = app.driver;
  await openGrid(d);
  const g = await grid(d);
  // Every channel of the fake provider carries a guide id.
  assert.equal(g.count, total);
  assert.equal(g.subtitle, "EPG · All categories");
  assert.equal(g.day, "Today");
  const now = Date.now();
  assert.ok(g.start <= now - 30 * 60000 && g.start > now - 60 * 60000 && g.start % 1800000 === 0, `window start ${new Date(g.start).toISOString()}`);
  assert.ok(g.nowX !== null && g.nowX >= 240 && g.nowX <= 240 + 1200, `the now line at ${g.nowX}`);
  const expectX = 240 + ((now - g.start) / 3600000) * 200;
  assert.ok(Math.abs(g.nowX - expectX) < 20, `the now line ${g.nowX} near ${expectX}`);
  await expectVisible(d, "#epg-now-line");
  await expectVisible(d, "#epg-grid");
  // Each row has exactly one running programme, which covers the now line.
  for (const r of g.rows) {
    const cur = r.cells.filter((c) => c.state === "current");
    assert.equal(cur.length, 1, `one running programme on ${r.id}`);
    assert.ok(240 + cur[0].left <= g.nowX && g.nowX <= 240 + cur[0].left + cur[0].width, `the running cell of ${r.id} under the now line`);
    for (const c of r.cells) assert.ok(c.left >= 0 && c.left + c.width <= 1200 && c.width >= 2, `a cell inside the window: ${JSON.stringify(c)}`);
  }
  // Names and titles written as markup stay text.
  const news = g.rows.find((r) => r.id === "108");
  assert.equal(news.name, "<b>News</b>");
  assert.ok(g.rows.some((r) => r.cells.some((c) => c.title === "<b>News</b>")), "a programme titled <b>News</b>");
  assert.equal(await d.exec(`return document.querySelectorAll("#epg-body b").length;`), 0);
  const arte = g.rows.find((r) => r.id === "103");
  assert.equal(arte.tvg, "arte.fr");
});

test("grid: a replay cell of the archived channel opens the dialog and plays the archive on Live TV", async () => {
  const d = app.driver;
  await openGrid(d);
  const before = (await grid(d)).start;
  // A day back every programme of channel 103 lies in its three-day archive.
  await d.click("#epg-prev-day");
  await waitFor(async () => (await grid(d)).start === before - 86400000, "the window a day back");
  let g = await grid(d);
  assert.notEqual(g.day, "Today");
  const arte = g.rows.find((r) => r.id === "103");
  assert.ok(arte.cells.length > 0 && arte.cells.every((c) => c.state === "replay"), `replay cells: ${JSON.stringify(arte.cells.map((c) => c.state))}`);
  const cell = arte.cells.find((c) => c.width >= 150) ?? arte.cells[0];
  await d.exec(`document.querySelector('#epg-body .epg-row[data-channel-id="103"] .epg-cell[data-start="' + arguments[0] + '"]').click();`, [cell.start]);
  await expectVisible(d, "#programme-dialog");
  const dialog = await d.exec(`return { title: document.getElementById("programme-dialog-title").textContent,
    meta: document.querySelector("#programme-dialog [data-programme-meta]").textContent };`);
  assert.equal(dialog.title, cell.title);
  assert.match(dialog.meta, /^Arte Français · /);
  await screenshot(app, "epg-grid-dialog");
  fake.log.clear();
  await d.click('#programme-dialog [data-programme-action="programme.watchCatchup"]');
  await waitFor(async () => (await d.exec(`return location.pathname;`)).startsWith("/livetv"), "the live page", 60000);
  const q = new URLSearchParams(await d.exec(`return location.search;`));
  assert.equal(q.get("channel"), "103");
  const start = Number(q.get("cstart"));
  const stop = Number(q.get("cstop"));
  // The fake guide's programmes are whole UTC hours, in the provider's own zone in the feed.
  assert.equal(stop - start, 3600000);
  assert.equal(start % 3600000, 0);
  assert.equal(q.get("ctitle"), cell.title);
  assert.ok(q.get("cid"), "the catch-up id of the programme");
  await waitFor(() => fake.log.some((e) => e.path.startsWith("/timeshift/") && e.path.endsWith("/103.ts")), "the archive request", 60000);
  await waitFor(() => d.exec(`return document.getElementById("current")?.dataset.replay === "true";`), "the live page in replay", 60000);
  await waitFor(() => d.exec(`const v = document.querySelector("#player-wrap video"); return !!v && v.currentTime > 0.5;`), "the archive to play", 90000);
});

test("grid: an override set in the mapping dialog marks the row and moves its programmes", async () => {
  const d = app.driver;
  await openGrid(d);
  let g = await grid(d);
  const titles = (r) => r.cells.map((c) => c.title).join("|");
  const zdf = titles(g.rows.find((r) => r.id === "102"));
  const own = titles(g.rows.find((r) => r.id === "101"));
  assert.notEqual(own, zdf);

  await d.click("#epg-map-open");
  await expectVisible(d, "#epg-map-dialog");
  await waitFor(async () => (await d.exec(`return document.getElementById("epg-map-status").dataset.shown ?? "";`)) === String(total), "the mapping list");
  assert.equal(await d.exec(`return document.getElementById("epg-map-status").textContent;`), `${total} of ${total} channels`);
  const row = '#epg-map-list .epg-map-row[data-channel-id="101"]';
  assert.equal(await d.exec(`return document.querySelector(arguments[0]).dataset.source;`, [row]), "tvg-id");
  // The search narrows by name and tvg id.
  await d.type("#epg-map-search", "arte fr");
  await waitFor(async () => (await d.exec(`return document.getElementById("epg-map-status").dataset.shown ?? "";`)) === "1", "one channel for arte fr");
  await d.exec(`const f = document.getElementById("epg-map-search"); f.value = ""; f.dispatchEvent(new Event("input"));`);
  await waitFor(async () => (await d.exec(`return document.getElementById("epg-map-status").dataset.shown ?? "";`)) === String(total), "all channels again");
  await screenshot(app, "epg-map-dialog");
  await d.click(row);
  await expectVisible(d, "#epg-pick-dialog");
  assert.equal(await d.exec(`return document.getElementById("epg-pick-current").textContent;`), "Das Erste HD → daserste.de");
  assert.equal(await d.exec(`return document.getElementById("epg-pick-clear").disabled;`), true);
  await d.type("#epg-pick-search", "zdf");
  await waitFor(() => d.exec(`return document.querySelector('#epg-pick-list .epg-pick-row')?.dataset.tvgId === "zdf.de";`), "zdf.de first");
  await screenshot(app, "epg-pick-dialog");
  await d.click('#epg-pick-list .epg-pick-row[data-tvg-id="zdf.de"]');
  await waitFor(async () => {
    const r = (await grid(d)).rows.find((x) => x.id === "101");
    return r && r.tvg === "↪ zdf.de" && titles(r) === zdf;
  }, "the row following its override");
  assert.equal(await d.exec(`return document.getElementById("epg-pick-dialog").open;`), false);
  await waitFor(() => d.exec(`return document.querySelector(arguments[0])?.dataset.source === "override";`, [row]), "the mapping row marked");
  assert.match(await d.exec(`return document.querySelector(arguments[0] + " .epg-map-row__sub").textContent;`, [row]), /^daserste\.de ↪ zdf\.de$/);
  await d.exec(`document.getElementById("epg-map-dialog").close();`);
  await screenshot(app, "epg-grid-override");

  // The override is cleared from the picker again.
  await d.click("#epg-map-open");
  await waitFor(() => d.exec(`return !!document.querySelector(arguments[0]);`, [row]), "the mapping row");
  await d.click(row);
  await expectVisible(d, "#epg-pick-clear");
  await d.click("#epg-pick-clear");
  await waitFor(async () => {
    const r = (await grid(d)).rows.find((x) => x.id === "101");
    return r && r.tvg === "daserste.de" && titles(r) === own;
  }, "the row back on its own guide id");
  await d.exec(`document.getElementById("epg-map-dialog").close();`);
});

test("grid: arrows, page and home/end keys move between cells; Enter opens the programme", async () => {
  const d = app.driver;
  await openGrid(d);
  await expectVisible(d, '#epg-body .epg-row[data-index="0"] .epg-cell--current', { uncovered: true });
  await screenshot(app, "epg-grid");
  await d.exec(`document.querySelector('#epg-body .epg-row[data-index="0"] .epg-cell--current').focus();`);
  let f = await focused(d);
  assert.equal(f.row, 0);
  const g = await grid(d);
  const row0 = g.rows.find((r) => r.index === 0);
  await d.press("ArrowDown");
  await waitFor(async () => (await focused(d))?.row === 1, "row 1");
  // The nearest cell of the next row: the running one again (all rows run hourly programmes).
  assert.equal((await focused(d)).start, row0.cells.find((c) => c.state === "current").start);
  await d.press("ArrowRight");
  await waitFor(async () => (await focused(d))?.start > row0.cells.find((c) => c.state === "current").start, "the next programme");
  await d.press("ArrowLeft");
  await d.press("\uE010"); // End
  await waitFor(async () => (await focused(d))?.row === total - 1, "the last row");
  await d.press("\uE011"); // Home
  await waitFor(async () => (await focused(d))?.row === 0, "the first row");
  await d.press("\uE00F"); // Page Down
  await waitFor(async () => (await focused(d))?.row > 1, "a page down");
  await d.press("ArrowUp");
  f = await focused(d);
  await screenshot(app, "epg-grid-focus");
  await d.press("Enter");
  await expectVisible(d, "#programme-dialog");
  await d.press("Escape");
  await waitFor(() => d.exec(`return !document.getElementById("programme-dialog").open;`), "the dialog closed");
  assert.ok(f.row >= 0);
});

test("grid: next-day steps stop twelve hours ahead; in German the page speaks German", async () => {
  const d = app.driver;
  await openGrid(d);
  for (let i = 0; i < 3; i++) await d.click("#epg-next-day");
  await waitFor(async () => {
    const g = await grid(d);
    return Math.abs(g.start - (Date.now() + 12 * 3600000)) < 5 * 60000;
  }, "the window at now + 12 h");
  assert.equal((await grid(d)).nowX, null, "no now line outside the window");
  await d.click("#epg-now");
  await waitFor(async () => (await grid(d)).nowX !== null, "the now line back");

  await d.exec(`localStorage.setItem("xt_locale", "de");`);
  await openGrid(d);
  await waitFor(async () => (await d.exec(`return document.documentElement.lang;`)) === "de", "the German table");
  await waitFor(async () => (await grid(d)).day === "Heute", "the German day label");
  await expectTranslated(d, "de", { ignore: ["<b>News</b>", "EPG"] });
  await screenshot(app, "epg-grid-de");
  await d.exec(`localStorage.removeItem("xt_locale");`);
});

test("grid: the category picker narrows the rows and keeps its choice; the Live TV switch is stored", async () => {
  const d = app.driver;
  await openGrid(d);
  await d.click("#epg-category-picker-trigger");
  const option = '#epg-category-picker-dialog [data-value="Français"]';
  await expectVisible(d, option, { uncovered: true });
  assert.equal(await d.exec(`return document.getElementById("epg-category-picker-sync-input").checked;`), true, "following Live TV by default");
  await screenshot(app, "epg-category-picker");
  await d.click(option);
  const ids = async () => (await grid(d)).rows.map((r) => r.id);
  await waitFor(async () => (await ids()).join() === "103,104,107", "the Français channels only");
  assert.equal((await grid(d)).subtitle, "EPG · Français");
  assert.equal(await d.exec(`return document.getElementById("epg-category-picker-label").textContent;`), "Français");
  // The choice is the guide's own, kept for the playlist; Live TV's stays as it was.
  const stored = await d.exec(`return Object.keys(localStorage).filter((k) => k.startsWith("xt_epg_active_cat:")).map((k) => localStorage.getItem(k));`);
  assert.deepEqual(stored, ["Français"]);
  assert.deepEqual(await d.exec(`return Object.keys(localStorage).filter((k) => k.startsWith("xt_active_cat:")).map((k) => localStorage.getItem(k));`), []);
  await openGrid(d);
  assert.equal((await ids()).join(), "103,104,107", "the choice kept on a new page");

  // The switch is stored for the playlist.
  await d.click("#epg-category-picker-trigger");
  await expectVisible(d, "#epg-category-picker-sync-input");
  await d.click("#epg-category-picker-sync-input");
  await waitFor(() => d.exec(`return document.getElementById("epg-category-picker-sync-input").checked === false;`), "the switch off");
  await d.click('#epg-category-picker-dialog [data-value=""]');
  await waitFor(async () => (await grid(d)).count === total, "every channel again");
  assert.equal((await grid(d)).subtitle, "EPG · All categories");
  await openGrid(d);
  await waitFor(() => d.exec(`return document.getElementById("epg-category-picker-sync-input").checked === false;`), "the switch still off on a new page");
  await d.exec(`document.getElementById("epg-category-picker-sync-input").click();`);
  await waitFor(() => d.exec(`return document.getElementById("epg-category-picker-sync-input").checked;`), "the switch on again");
});

test("grid: a channel without a logo takes the public list's; a failed list download is remembered", async () => {
  const d = app.driver;
  const logo = `${fake.url}/images/live-101.png`;
  const tile = '#epg-body .epg-row[data-channel-id="7100"] .epg-row__logo';
  const seed = (pairs) =>
    d.execAsync(`localStorage.removeItem("xt_logo_fallback_fail_at");
      await new Promise((ok, no) => { const r = indexedDB.deleteDatabase("xt_logo_fallback"); r.onsuccess = ok; r.onerror = no; r.onblocked = ok; });
      if (!a[0]) return true;
      const db = await new Promise((ok, no) => { const r = indexedDB.open("xt_logo_fallback", 1);
        r.onupgradeneeded = () => r.result.createObjectStore("entries"); r.onsuccess = () => ok(r.result); r.onerror = no; });
      await new Promise((ok, no) => { const t = db.transaction("entries", "readwrite");
        t.objectStore("entries").put({ pairs: a[0], fetchedAt: Date.now() }, "logos"); t.oncomplete = ok; t.onerror = no; });
      db.close();
      return true;`, [pairs]);
  const shownTile = () =>
    d.exec(`const t = document.querySelector(arguments[0]); if (!t) return null;
      const img = t.querySelector("img");
      return { text: t.firstChild?.nodeType === 3 ? t.firstChild.data : "", loaded: t.dataset.loaded ?? null,
        fallback: img?.dataset.logoFallback ?? null, src: img?.getAttribute("src") ?? null, width: img?.naturalWidth ?? 0 };`, [tile]);

  // The stored list knows the channel's guide id: its logo fills the tile.
  await d.go(`${ORIGIN}/receiver`);
  assert.ok((await seed([["skynews.de", logo], ["zdf.de", `${fake.url}/images/live-102.png`]])).ok);
  await openGrid(d);
  await waitFor(async () => {
    const t = await shownTile();
    return t?.fallback === "true" && t.loaded === "true" && t.width > 0;
  }, "the fallback logo in the tile", 60000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await shownTile())}`);
  });
  await expectVisible(d, `${tile} img`);
  // The other channels keep their own logos.
  assert.equal(await d.exec(`return document.querySelectorAll('#epg-body .epg-row__logo img[data-logo-fallback]').length;`), 1);

  // Without a stored list the download is tried; its failure is stored for the back-off and the
  // tile keeps its initials.
  await d.go(`${ORIGIN}/receiver`);
  assert.ok((await seed(null)).ok);
  await openGrid(d);
  const failAt = async () => Number((await d.exec(`return localStorage.getItem("xt_logo_fallback_fail_at");`)) ?? NaN);
  await waitFor(async () => Number.isFinite(await failAt()), "the failed download stored", 90000);
  const failedAt = await failAt();
  assert.ok(Math.abs(failedAt - Date.now()) < 120000, `a recent failure: ${failedAt}`);
  const t = await shownTile();
  assert.equal(t.fallback, null);
  assert.equal(t.text, "SK");
});
