// The movie grid in the real program against the fake provider grown with language variants:
// category, search, sorts, hide watched, the language filter and groups, back navigation that
// restores the drawn cards and the scroll, a playlist switch, provider text shown as text, the
// stream URL an MKV copies, and posters from a second loopback address drawn from the cache.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { switchPageLanguage } from "../support/page-i18n.mjs";
import { createServer } from "node:http";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { bundleModuleExports, launch, waitFor, ORIGIN, SUPPORT_BIN } from "../support/harness.mjs";
import { ensureMedia, startFakeProvider, makeCatalogue } from "../support/fake-provider.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";

const run = promisify(execFile);
let fake, other, posters, app, bundle, firstId, secondId;
const posterHits = [];
const GROUPS = 455; // five plain movies and 450 titles in two to four variants each

before(async () => {
  const media = await ensureMedia();
  const png = readFileSync(media.files["logo.png"]);
  // The image cache keeps no copy of 127.0.0.1 images; the posters of the plain movies come from
  // another loopback address so that their cached copies can be seen.
  posters = createServer((req, res) => {
    posterHits.push(req.url);
    res.writeHead(200, { "content-type": "image/png", "access-control-allow-origin": "*" });
    res.end(png);
  });
  await new Promise((r) => posters.listen(0, "127.0.0.2", r));
  const catalogue = makeCatalogue({ vodVariants: 450 });
  for (const m of catalogue.vod.streams.slice(0, 5)) m.stream_icon = `http://127.0.0.2:${posters.address().port}/p/${m.stream_id}.png`;
  fake = await startFakeProvider({ catalogue });
  other = await startFakeProvider({ username: "bob", password: "pw2" });
  bundle = await bundleModuleExports("playlist-store.ts", "XtStore");
  app = await launch();
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const added = await d.execAsync(`
    const one = await XtStore.playlistStore.addEntry(a[0]);
    const two = await XtStore.playlistStore.addEntry(a[1]);
    await XtStore.playlistStore.selectEntry(one._id);
    return [one._id, two._id];`, [
    { type: "xtream", title: "Big TV", serverUrl: fake.url, username: fake.username, password: fake.password },
    { type: "xtream", title: "Other TV", serverUrl: other.url, username: "bob", password: "pw2" },
  ]);
  assert.ok(added.ok, added.err);
  [firstId, secondId] = added.ok;
});

after(async () => {
  await app?.close();
  await fake?.close();
  await other?.close();
  posters?.close();
});

const statusText = (d) => d.exec(`return document.getElementById("movie-list-status").textContent`);
const waitStatus = (d, re, what) =>
  waitFor(async () => re.test(await statusText(d)), `${what} (status ${re})`, 60000).catch(async (e) => {
    throw new Error(`${e.message}; status reads ${JSON.stringify(await statusText(d))}`);
  });
const switchPlaylist = async (d, id) => {
  await d.click("#ps-trigger");
  await expectVisible(d, `#ps-popover [data-entry-id="${id}"]`, { uncovered: true });
  await d.click(`#ps-popover [data-entry-id="${id}"]`);
};
const cards = (d) =>
  d.exec(`return Array.from(document.querySelectorAll("#movie-grid .entry-card"), (c) => ({
    id: Number(c.dataset.entryId), name: c.querySelector(".entry-card__name").textContent,
    rating: c.querySelector(".entry-card__rating")?.textContent ?? "",
    chip: c.querySelector(".entry-language-chips")?.textContent ?? "",
    watched: !!c.querySelector(".entry-watched-badge") }));`);
const search = async (d, text) => {
  await d.exec(`const s = document.getElementById("movie-search"); s.value = arguments[0]; s.dispatchEvent(new Event("input"));`, [text]);
};
// The View menu as a user works it: open it, then press an option or a toggle.
const viewMenu = async (d, selector) => {
  if (await d.exec(`return document.querySelector(".sort-menu__panel").hidden`)) await d.click(".catalog-toolbar [data-sort-menu-button]");
  await expectVisible(d, ".sort-menu__panel");
  await d.click(selector);
};
const pickCategory = async (d, name) => {
  await d.click("#movie-category-picker-trigger");
  await expectVisible(d, "#movie-category-picker-dialog .category-picker__option");
  const ok = await d.exec(`const b = Array.from(document.querySelectorAll("#movie-category-picker-dialog .category-picker__option"))
    .find((o) => o.firstChild.textContent === arguments[0]); if (!b) return false; b.click(); return true;`, [name]);
  assert.ok(ok, `category ${name} offered`);
};
const menuOn = async (d, id, action) => {
  await d.exec(`const c = document.querySelector('#movie-grid .entry-card[data-entry-id="' + arguments[0] + '"]');
    c.scrollIntoView({ block: "center" }); const r = c.getBoundingClientRect();
    c.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 20 }));`, [id]);
  await expectVisible(d, `.poster-menu [data-action="${action}"]`);
  await d.click(`.poster-menu [data-action="${action}"]`);
};

test("the movie grid: categories, search, sorts, watched, language groups and text", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/movies/`);
  await waitStatus(d, new RegExp(`^${GROUPS} movies`), "the catalogue");
  await expectVisible(d, "#movie-grid .entry-card");
  await screenshot(app, "movies-grid");

  // Provider text is text: the tags of the name show as written, no element comes of them.
  const news = (await cards(d)).find((c) => c.id === 204);
  assert.equal(news.name, "<b>News</b> – Der Film");
  assert.equal(await d.exec(`return document.querySelectorAll("#movie-grid b").length`), 0);

  // Variants of one title: one card, named without its language tag, its chip "EN +2".
  await search(d, "title 0003");
  await waitStatus(d, new RegExp(`^1 of ${GROUPS} movies`), "the search for one title");
  assert.deepEqual((await cards(d)).map((c) => [c.name, c.chip]), [["Title 0003 (2014) 1080p", "EN +2"]]);
  await expectVisible(d, "#movie-grid .entry-language-chips");

  // Category and search that match nothing.
  await search(d, "");
  await pickCategory(d, "Filme – Drama");
  await waitStatus(d, new RegExp(`^3 of ${GROUPS} movies`), "the drama category");
  assert.equal(await d.exec(`return document.getElementById("movie-hero-cat").textContent`), "Filme – Drama");
  await search(d, "zzzz");
  await waitStatus(d, new RegExp(`^0 of ${GROUPS} movies`), "a search that matches nothing");
  assert.equal(await d.exec(`return document.querySelector("#movie-grid .catalog-grid__empty")?.textContent`), "No movies in this category.");
  await pickCategory(d, "All categories");
  await waitFor(async () => (await d.exec(`return document.querySelector("#movie-grid .catalog-grid__empty")?.textContent`)) === "No movies.", "No movies.", 30000);
  await screenshot(app, "movies-no-results");

  // Rating sort: highest first, empty ratings last in name order. Both tokens must occur: the
  // titles 0000 to 0099 and 0100, 0200, 0300 and 0400.
  await search(d, "title 00");
  await viewMenu(d, '.sort-menu__panel [data-value="rating"]');
  const valuesOf = (list) => list.map((c) => (c.rating ? Number(c.rating.slice(2)) : 0));
  await waitFor(async () => {
    const v = valuesOf(await cards(d));
    return v.length === 104 && v.every((x, i) => i === 0 || v[i - 1] >= x);
  }, "the rating sort", 30000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify({ sort: await d.exec(`return document.getElementById("movie-sort").value`), v: valuesOf(await cards(d)) })}`);
  });
  const rated = await cards(d);
  const empties = rated.filter((c) => !c.rating).map((c) => c.name);
  assert.equal(empties.length, 24);
  assert.deepEqual(empties, [...empties].sort());
  await viewMenu(d, '.sort-menu__panel [data-value="default"]');

  // Language filter DE: the German variant shows, its chip leads with DE.
  await search(d, "title 0003");
  await viewMenu(d, '[data-sort-menu-secondary-options="movie-lang"] [data-value="DE"]');
  await waitFor(async () => (await cards(d))[0]?.chip === "DE +2", "the German variant", 30000);
  assert.equal((await cards(d))[0].name, "Title 0003");
  await viewMenu(d, '[data-sort-menu-secondary-options="movie-lang"] [data-value=""]');

  // Hide watched: a movie marked watched from its menu gets its badge, then leaves the grid.
  await search(d, "");
  await waitStatus(d, new RegExp(`^${GROUPS} movies`), "the whole catalogue again");
  await menuOn(d, 201, "watched");
  await waitFor(async () => (await cards(d)).find((c) => c.id === 201)?.watched, "the watched badge", 30000);
  await expectVisible(d, '#movie-grid .entry-card[data-entry-id="201"] .entry-watched-badge');
  await screenshot(app, "movies-watched-badge");
  await viewMenu(d, "#movie-hide-watched");
  await waitStatus(d, new RegExp(`^${GROUPS - 1} of ${GROUPS} movies`), "hide watched");
  assert.ok(!(await cards(d)).some((c) => c.id === 201));
  await viewMenu(d, "#movie-hide-watched");
  await waitStatus(d, new RegExp(`^${GROUPS} movies`), "watched shown again");
});

test("Surprise me by keyboard: R picks from the shown titles, the choices stay, Open goes to the title", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/movies/`);
  await waitStatus(d, new RegExp(`^${GROUPS} movies`), "the catalogue");
  await search(d, "das boot");
  await waitStatus(d, new RegExp(`^1 of ${GROUPS} movies`), "the search for Das Boot");
  const dialogOpen = () => d.exec(`return document.getElementById("movie-surprise-dialog").open`);
  const shown = () => d.exec(`const r = document.getElementById("movie-surprise-result");
    return { name: r.querySelector(".surprise__name")?.textContent ?? null, meta: r.querySelector(".surprise__meta")?.textContent ?? null,
      empty: r.querySelector(".surprise__empty")?.textContent ?? null };`);
  const openByKey = async () => {
    await d.exec(`document.activeElement?.blur()`);
    await d.press("r");
    await waitFor(dialogOpen, "the surprise dialog", 30000);
  };

  await openByKey();
  await expectVisible(d, "#movie-surprise-result .surprise__name");
  assert.deepEqual(await shown(), { name: "Das Boot", meta: "1981 · 8.1 · Filme – Drama", empty: null });
  // Only the decades the shown titles have, after "Any".
  assert.deepEqual(await d.exec(`return Array.from(document.querySelectorAll("#movie-surprise-year option"), (o) => [o.value, o.textContent])`),
    [["", "Any"], ["older", "Older"]]);
  await screenshot(app, "movies-surprise");
  // R in the dialog rolls again: the only title comes back.
  await d.press("r");
  assert.equal((await shown()).name, "Das Boot");
  await d.click("#movie-surprise-unwatched");
  assert.equal((await shown()).name, "Das Boot", "not watched yet");
  await d.press("Escape");
  await waitFor(async () => !(await dialogOpen()), "the dialog closed by Escape", 30000);

  // Once watched, "Not watched yet" (remembered for this playlist) leaves nothing to pick.
  await menuOn(d, 202, "watched");
  await waitFor(async () => (await cards(d)).find((c) => c.id === 202)?.watched, "the watched badge", 30000);
  await openByKey();
  assert.equal(await d.exec(`return document.getElementById("movie-surprise-unwatched").checked`), true);
  assert.match((await shown()).empty ?? "", /^Nothing matches\./);
  await expectVisible(d, "#movie-surprise-result .surprise__empty");
  await d.click("#movie-surprise-unwatched");
  assert.equal((await shown()).name, "Das Boot");
  await d.click("#movie-surprise-open");
  await waitFor(async () => /\/movies\/detail\/?\?id=202$/.test(await d.url()), "the title's detail address", 30000);

  // Leave the grid as the other tests expect it.
  await d.go(`${ORIGIN}/movies/`);
  await search(d, "das boot");
  await waitFor(async () => (await cards(d)).some((c) => c.id === 202), "Das Boot again", 60000);
  await menuOn(d, 202, "watched");
  await waitFor(async () => (await cards(d)).find((c) => c.id === 202)?.watched === false, "the watched badge gone", 30000);
});

test("the copied stream URL of an MKV ends in .mkv and plays from the provider", async () => {
  const d = app.driver;
  await search(d, "das boot");
  await waitFor(async () => (await cards(d)).some((c) => c.id === 202), "Das Boot", 30000);
  await menuOn(d, 202, "copy-url");
  let copied = "";
  await waitFor(async () => {
    const r = await run(join(SUPPORT_BIN, "x11_clipboard"), [], { env: { ...process.env, DISPLAY: app.display } }).catch(() => ({ stdout: "" }));
    copied = r.stdout;
    return /\/202\.mkv$/.test(copied);
  }, "the copied URL", 30000).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(copied)}`);
  });
  assert.equal(copied, fake.streamUrl("movie", 202, "mkv"));
  const { stdout } = await run("curl", ["-sS", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", copied]);
  const [code, size] = stdout.split(" ").map(Number);
  assert.equal(code, 200);
  assert.ok(size > 1000, stdout);
});

test("posters from the cache after a reload, with no request", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/movies/`);
  // Real cards, not the skeleton: the category picker lists the catalogue's categories then.
  await waitFor(async () => (await cards(d)).some((c) => c.id), "the grid", 60000);
  await search(d, "");
  await pickCategory(d, "Filme – Drama");
  await waitStatus(d, new RegExp(`^3 of ${GROUPS} movies`), "the drama category");
  const posters = () =>
    d.exec(`return Array.from(document.querySelectorAll("#movie-grid .entry-card__img"))
      .filter((i) => i.complete && i.naturalWidth > 0).map((i) => i.src.slice(0, 5))`);
  await waitFor(async () => (await posters()).length === 3, "the three posters drawn", 60000);
  await expectVisible(d, '#movie-grid .entry-card[data-entry-id="202"] .entry-card__img');
  // The cache keeps a copy of each once the page is idle.
  const stored = () => d.execAsync(`const db = await new Promise((r, j) => { const q = indexedDB.open("xt_img_cache"); q.onsuccess = () => r(q.result); q.onerror = j; });
    const keys = await new Promise((r) => { const q = db.transaction("images").objectStore("images").getAllKeys(); q.onsuccess = () => r(q.result); });
    db.close(); return ["202", "203", "204"].every((id) => keys.some((k) => String(k).startsWith("poster:http://127.0.0.2") && String(k).endsWith("/" + id + ".png")));`);
  await waitFor(async () => (await stored()).ok === true, "the three posters stored", 60000);
  const hits = posterHits.length;
  await d.exec(`location.reload()`);
  await waitStatus(d, new RegExp(`^3 of ${GROUPS} movies`), "the grid after the reload");
  await waitFor(async () => {
    const p = await posters();
    return p.length === 3 && p.every((s) => s === "blob:");
  }, "the three posters drawn from the cache", 60000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await d.exec(`return Array.from(document.querySelectorAll("#movie-grid .entry-card__img"), (i) => [i.src, i.complete, i.naturalWidth])`))}`);
  });
  assert.equal(posterHits.length, hits, "no poster was asked for again");
  await screenshot(app, "movies-cached-posters");
  await pickCategory(d, "All categories");
});

test("back navigation restores 400 cards and the scroll; a fresh visit does not", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/movies/`);
  await waitStatus(d, new RegExp(`^${GROUPS} movies`), "the grid");
  const drawn = () => d.exec(`return window.__xtGrid.drawn`);
  await waitFor(async () => {
    await d.exec(`const g = document.getElementById("movie-grid"); g.scrollTop = g.scrollHeight;`);
    return (await drawn()) >= 400;
  }, "400 cards drawn by scrolling", 60000);
  const offset = await d.exec(`const g = document.getElementById("movie-grid");
    const c = g.querySelectorAll(".entry-card")[330]; g.scrollTop = c.offsetTop - g.offsetTop; return g.scrollTop;`);
  assert.ok(offset > 1000, `offset ${offset}`);
  const target = await d.exec(`const c = document.querySelectorAll("#movie-grid .entry-card")[330]; return c.dataset.entryId;`);
  // The last scroll to the bottom may have drawn a third page before the scroll moved up.
  const shown = await drawn();
  assert.ok(shown >= 400, `${shown} cards drawn`);
  await d.exec(`document.querySelector('#movie-grid .entry-card[data-entry-id="${target}"]').click()`);
  await waitFor(async () => (await d.url()).includes("/movies/detail"), "the detail page", 30000);
  await d.exec(`history.back()`);
  await waitFor(async () => (await d.exec(`return window.__xtGrid?.drawn ?? 0`)) === shown, `${shown} cards back`, 60000);
  await waitFor(async () => Math.abs((await d.exec(`return document.getElementById("movie-grid").scrollTop`)) - offset) <= 2, "the scroll back", 30000);
  await screenshot(app, "movies-back-navigation");
  // A pass over the same list (here a change of language) keeps the cards and the place.
  await switchPageLanguage(d, "de");
  await waitStatus(d, /Filme/, "the grid in German");
  assert.equal(await drawn(), shown);
  assert.ok(Math.abs((await d.exec(`return document.getElementById("movie-grid").scrollTop`)) - offset) <= 2, "the scroll kept");
  await switchPageLanguage(d, "en");

  await d.go(`${ORIGIN}/movies/`);
  await waitStatus(d, new RegExp(`^${GROUPS} movies`), "a fresh visit");
  assert.equal(await drawn(), 200);
  assert.equal(await d.exec(`return document.getElementById("movie-grid").scrollTop`), 0);
});

test("a playlist switch shows the new playlist's categories", async () => {
  const d = app.driver;
  const switchTo = async (id) => {
    await d.click("#ps-trigger");
    await expectVisible(d, `#ps-popover [data-entry-id="${id}"]`, { uncovered: true });
    await d.click(`#ps-popover [data-entry-id="${id}"]`);
  };
  // A switch while the other playlist's list is still on its way: the late answer is neither
  // shown under the first playlist nor cached under it.
  await other.setFault({ kind: "hold", path: "/player_api.php", action: "get_vod_streams" });
  await switchTo(secondId);
  await waitFor(async () => other.log.some((e) => e.query.action === "get_vod_streams"), "the other playlist's list asked for", 60000);
  await switchTo(firstId);
  await waitStatus(d, new RegExp(`^${GROUPS} movies`), "the first playlist while the other answers late");
  other.release();
  await other.clearFaults();
  // The late list lands in the cache under its own playlist, and the grid keeps the first one's.
  const cachedCount = (id) => d.execAsync(`const db = await new Promise((r, j) => { const q = indexedDB.open("xt_cache"); q.onsuccess = () => r(q.result); q.onerror = j; });
    const row = await new Promise((r) => { const q = db.transaction("entries").objectStore("entries").get("xt_cache:" + a[0] + ":vod"); q.onsuccess = () => r(q.result); q.onerror = () => r(null); });
    db.close(); return Array.isArray(row?.data) ? row.data.length : null;`, [id]);
  await waitFor(async () => (await cachedCount(secondId)).ok === 5, "the late list cached under the other playlist", 60000);
  assert.equal((await cachedCount(firstId)).ok, 1120);
  assert.match(await statusText(d), new RegExp(`^${GROUPS} movies`));
  await switchTo(secondId);
  await waitStatus(d, /^5 movies/, "the other playlist's movies");
  await d.click("#movie-category-picker-trigger");
  await expectVisible(d, "#movie-category-picker-dialog .category-picker__option");
  const names = await d.exec(`return Array.from(document.querySelectorAll("#movie-category-picker-dialog .category-picker__option"), (o) => o.firstChild.textContent)`);
  assert.ok(names.includes("Filme – Drama") && !names.includes("Varianten"), JSON.stringify(names));
  await screenshot(app, "movies-other-playlist");
  await d.press("Escape");
  await switchTo(firstId);
  await waitStatus(d, new RegExp(`^${GROUPS} movies`), "the first playlist again");
});

test("a language switch while the list is on its way keeps the loading state, not an empty grid", async () => {
  const d = app.driver;
  const switchTo = (id) => switchPlaylist(d, id);
  // The other playlist's list is read afresh: its cache row goes and the provider holds the answer.
  const dropped = await d.execAsync(`const db = await new Promise((r, j) => { const q = indexedDB.open("xt_cache"); q.onsuccess = () => r(q.result); q.onerror = j; });
    await new Promise((r, j) => { const t = db.transaction("entries", "readwrite"); t.objectStore("entries").delete("xt_cache:" + a[0] + ":vod"); t.oncomplete = r; t.onerror = j; });
    db.close(); return 1;`, [secondId]);
  assert.equal(dropped.ok, 1, dropped.err);
  await d.go(`${ORIGIN}/movies/`);
  await waitStatus(d, new RegExp(`^${GROUPS} movies`), "the first playlist");
  const asked = () => other.log.filter((e) => e.query.action === "get_vod_streams").length;
  const askedBefore = asked();
  await other.setFault({ kind: "hold", path: "/player_api.php", action: "get_vod_streams" });
  try {
    await switchTo(secondId);
    await waitFor(async () => asked() > askedBefore, "the other playlist's list asked for", 60000);
    await switchPageLanguage(d, "de");
    // Neither "0 Filme" over an empty grid nor the status element's own "no playlist" text.
    assert.match(await statusText(d), /^Wird geladen/);
    assert.equal(await d.exec(`return !!document.querySelector("#movie-grid .catalog-grid__empty")`), false);
  } finally {
    other.release();
    await other.clearFaults();
  }
  await waitStatus(d, /^5 Filme/, "the other playlist's movies in German");
  await switchPageLanguage(d, "en");
  await switchTo(firstId);
  await waitStatus(d, new RegExp(`^${GROUPS} movies`), "the first playlist again");
});
