// The catalogue in the real program against the fake provider: a new playlist warms all three
// kinds with the strip following each one, a reload is served from the cache without a single
// provider request, and a dead provider shows the error panel whose "Try again" recovers.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, mkdtempSync, rmSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { moduleFile, bundlePageModule, sharedProgram, waitFor, ORIGIN, ROOT } from "../support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../support/fake-provider.mjs";

const WEB = join(ROOT, "web");
const COUNTS = (() => {
  const c = makeCatalogue();
  return { live: c.live.streams.length, vod: c.vod.streams.length, series: c.series.list.length };
})();
let bundle;
let filterBundle;
let workerBundle;
let fake;
let dead;
let entryDir;
let app;
// One program for the file, on a HOME that keeps what each test stored; the first test starts it
// again to see the catalogue come from the cache.
const shared = sharedProgram({ onStart: (started) => (app = started) });

before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-catalog-e2e-"));
  const entry = join(entryDir, "entry.ts");
  writeFileSync(
    entry,
    `export { playlistStore } from ${JSON.stringify(moduleFile("playlist-store.ts"))};
export { setLocalContent } from ${JSON.stringify(moduleFile("local-content.ts"))};
export { warmupActive } from ${JSON.stringify(moduleFile("catalog.ts"))};
export { catalogCache } from ${JSON.stringify(moduleFile("catalog-cache.ts"))};\n`,
  );
  bundle = await bundlePageModule(entry, "XtCat");
  const filterEntry = join(entryDir, "filter.ts");
  writeFileSync(
    filterEntry,
    `export { createFilterClient } from ${JSON.stringify(moduleFile("catalog-filter-client.ts"))};
export { normalizeSearchText } from ${JSON.stringify(moduleFile("text.ts"))};\n`,
  );
  filterBundle = await bundlePageModule(filterEntry, "XtFilter");
  const workerEntry = join(entryDir, "worker.ts");
  writeFileSync(workerEntry, `import ${JSON.stringify(moduleFile("catalog-filter-worker.ts"))};\n`);
  workerBundle = await bundlePageModule(workerEntry, "XtWorker");
  fake = await startFakeProvider();
  dead = await startFakeProvider({ username: "bob", password: "hunter2" });
  await shared.start();
});

after(async () => {
  await shared.close();
  await fake?.close();
  await dead?.close();
  rmSync(entryDir, { recursive: true, force: true });
});

// Playlists are added from a page that keeps no playlist state of its own: a page that does would
// write its older copy back over the bundle's change.
async function storeOnQuietPage(driver) {
  await driver.go(`${ORIGIN}/receiver`);
  await driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
}
const xtreamEntry = (f, title) => ({ type: "xtream", title, serverUrl: f.url, username: f.username, password: f.password });

// Every distinct look of the warming strip, recorded by the page as it changes.
const RECORD_STRIP = `
  window.__strip = [];
  window.__warmed = 0;
  // The whole warm-up's end; the native one also reports each kind (with its name).
  document.addEventListener("xt:catalog-warmed", (e) => e.detail?.kind || window.__warmed++);
  const snap = () => {
    const s = document.querySelector("[data-catalog-warming]");
    if (!s) return "hidden";
    // A done kind's read-out counts up to its total; the total itself is on the element.
    const kinds = [...s.querySelectorAll("[data-kind]")].map((k) => k.dataset.kind + ":" + k.dataset.state + ":" +
      (k.dataset.state === "done" ? k.dataset.count : k.querySelector("[data-readout]").textContent.trim()));
    return kinds.join(" ") + (s.querySelector(".catalog-warming__dismiss") ? " dismiss" : "");
  };
  new MutationObserver(() => {
    const v = snap();
    if (window.__strip[window.__strip.length - 1] !== v) window.__strip.push(v);
  }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
`;

// The start page's own warm-up (the sidebar's, once the page is idle) ends with a "catalog-warmed"
// event. A listener set as the page comes up hears it; a page whose warm-up was over before that
// is opened again.
async function startPageWarmed(driver) {
  for (let attempt = 1; ; attempt++) {
    await driver.go(`${ORIGIN}/`);
    await driver.exec(`window.__pageWarmed = 0;
      document.addEventListener("xt:catalog-warmed", (e) => e.detail?.kind || window.__pageWarmed++);`);
    try {
      return await waitFor(async () => (await driver.exec(`return window.__pageWarmed;`)) > 0, "the start page's own warm-up", 20000);
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
}

async function hydrated(driver) {
  await waitFor(
    async () => (await driver.exec(`return !!document.querySelector("astro-island") && !document.querySelector("astro-island[ssr]");`)) === true,
    "the warming strip island",
  );
}

test("a new playlist warms live, movies and series; the strip shows each kind; a reload makes no provider request", async () => {
  // Live streams trickle in, so the strip is seen with movies and series done and live pending.
  await fake.setFault({ kind: "slow", path: "/player_api.php", action: "get_live_streams", chunkBytes: 64, intervalMs: 120 });
  try {
    const { driver } = app;
    await storeOnQuietPage(driver);
    const added = await driver.execAsync(`return (await XtCat.playlistStore.addEntry(a[0]))._id;`, [xtreamEntry(fake, "Fake TV")]);
    assert.ok(added.ok, added.err);
    // A page that starts with the playlist in place warms it as soon as it is idle.
    await driver.go(`${ORIGIN}/`);
    await driver.exec(RECORD_STRIP);
    await waitFor(async () => (await driver.exec(`return window.__warmed;`)) > 0, "the warm-up to end", 90000);
    await waitFor(async () => (await driver.exec(`return window.__strip.at(-1);`)) === "hidden", "the strip to hide");
    const looks = await driver.exec(`return window.__strip;`);
    const live = `live:done:${COUNTS.live}`;
    const vod = `vod:done:${COUNTS.vod}`;
    const series = `series:done:${COUNTS.series}`;
    assert.ok(
      looks.some((l) => l.startsWith("live:pending") && l.includes(vod) && l.includes(series)),
      `movies and series done while live loads: ${JSON.stringify(looks)}`,
    );
    assert.ok(looks.includes(`${live} ${vod} ${series}`), `every kind done with its count: ${JSON.stringify(looks)}`);
  } finally {
    await fake.clearFaults();
  }
  // The program ends; a new one on the same HOME follows.
  await app.close();
  // The API's calls only: the home page also draws posters from the provider.
  const actions = fake.log.filter((e) => e.path === "/player_api.php").map((e) => e.query.action ?? "");
  for (const a of ["get_live_categories", "get_live_streams", "get_vod_categories", "get_vod_streams", "get_series_categories", "get_series", ""]) {
    assert.equal(actions.filter((x) => x === a).length, 1, `one ${a || "account"} request: ${actions}`);
  }

  fake.log.clear();
  await shared.start();
  const { driver } = app;
  await startPageWarmed(driver);
  await hydrated(driver);
  await driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
  // The sidebar's own warm-up has run; a second one reads the same cache.
  const r = await driver.execAsync(`
    const w = await XtCat.warmupActive();
    return { live: w.live.length, vod: w.vod.length, series: w.series.length, errors: w.errors,
             strip: !!document.querySelector("[data-catalog-warming]") };`);
  assert.deepEqual(r.ok, { ...COUNTS, errors: {}, strip: false });
  assert.deepEqual(fake.log.lines().filter((l) => !l.startsWith("GET /images/")), [], "no provider request after the reload");
});

test("a dead provider shows the error panel on Live TV, and Try again recovers", async () => {
  await dead.setFault("refuse");
  try {
    const { driver } = app;
    await storeOnQuietPage(driver);
    const added = await driver.execAsync(`return (await XtCat.playlistStore.addEntry(a[0]))._id;`, [xtreamEntry(dead, "Dead TV")]);
    assert.ok(added.ok, added.err);
    await driver.go(`${ORIGIN}/livetv/`);
    await driver.exec(RECORD_STRIP);
    await waitFor(
      async () => (await driver.exec(`return document.querySelector("#list-status [role=alert] h2")?.textContent ?? "";`)) === "Can't reach Dead TV",
      "the provider error panel",
      30000,
    );
    const panel = await driver.exec(`
      const s = document.querySelector("#list-status section");
      return { detail: s.querySelector(".provider-error__detail").textContent, button: s.querySelector("button").textContent,
               link: s.querySelector("a").getAttribute("href") };`);
    assert.deepEqual(panel, { detail: "Couldn't reach the server.", button: "Try again", link: "/settings" });
    await waitFor(async () => (await driver.exec(`return window.__warmed;`)) > 0, "the failed warm-up to end", 30000);
    const strip = await driver.exec(`return window.__strip.at(-1);`);
    assert.match(strip, /live:error:! vod:error:! series:error:! dismiss/, "the strip stays with every kind failed");

    await dead.clearFaults();
    await driver.click("#list-status button");
    await waitFor(
      async () => (await driver.exec(`return document.getElementById("list-status").dataset.channelCount ?? "";`)) === String(COUNTS.live),
      "the channel list after Try again",
      30000,
    );
    assert.equal(await driver.exec(`return document.querySelector("#list-status [role=alert]");`), null);

    // The strip's own Retry reloads each failed kind; once none is failed or pending it goes.
    // The recorded looks, not the element: after the last retry the strip may go before a poll
    // sees its "done".
    for (const kind of ["live", "vod", "series"]) {
      const from = await driver.exec(`return window.__strip.length;`);
      await driver.click(`[data-retry="${kind}"]`);
      await waitFor(
        async () => driver.exec(`return window.__strip.slice(arguments[0]).some((s) => new RegExp("(^| )" + arguments[1] + ":done:").test(s));`, [from, kind]),
        `${kind} retried`,
        60000,
      );
    }
    await waitFor(async () => (await driver.exec(`return window.__strip.at(-1);`)) === "hidden", "the strip to hide after the retries");
    const looks = await driver.exec(`return window.__strip;`);
    assert.ok(looks.includes(`live:done:${COUNTS.live} vod:done:${COUNTS.vod} series:done:${COUNTS.series}`), JSON.stringify(looks));
  } finally {
    await dead.clearFaults();
  }
});

test("the filter worker answers in the web view as the page does, and module workers load from the program's origin", async () => {
  // The build's own filter worker: it answers a request once it has loaded.
  const pack = readdirSync(join(WEB, "dist/_astro")).find((f) => /^catalog-filter-worker-[\w-]+\.js$/.test(f));
  assert.ok(pack, "the build emits the filter worker");
  const { driver } = app;
  await driver.go(`${ORIGIN}/receiver`);
  await driver.exec(`(0, eval)(arguments[0]);`, [filterBundle]);
  const r = await driver.execAsync(`
    const [workerCode, pack] = a;
    const words = ["news", "sport", "kids", "film", "music", "doc"];
    const list = Array.from({ length: 1200 }, (_, i) => {
      const name = words[i % 6] + " " + words[(i * 5) % 6] + " " + (i % 11);
      const category = i % 4 ? words[i % 3] : "";
      return { id: i + 1, name, category, norm: XtFilter.normalizeSearchText(name + " " + category), added: i % 17, rating: String(i % 10) };
    });
    const url = URL.createObjectURL(new Blob([workerCode], { type: "text/javascript" }));
    const inWorker = XtFilter.createFilterClient({ makeWorker: () => new Worker(url), useWorker: () => true });
    const onPage = XtFilter.createFilterClient({ makeWorker: null });
    const asks = [
      { state: { query: "news 3" } },
      { state: { category: "sport", sort: "rating" } },
      { state: { category: "Other", sort: "az" }, category: { uncategorizedLabel: "Other" } },
      { state: { hideWatched: true, sort: "added" }, watchedIds: [1, 2, 3] },
    ];
    const same = [];
    for (const o of asks) {
      const w = await inWorker.filterCatalog("l", list, o);
      const p = await onPage.filterCatalog("l", list, o);
      same.push(w instanceof Uint32Array && w.length > 0 && w.join() === p.join());
    }
    const s = await inWorker.searchCatalog("l", list, "kids", 30);
    same.push(s.length === 30 && s.join() === (await onPage.searchCatalog("l", list, "kids", 30)).join());
    // A module worker fetched from tamo://localhost needs a script type; the fallback page is not one.
    const load = (src) => new Promise((res) => {
      const w = new Worker(src, { type: "module" });
      w.onerror = () => res("error");
      w.onmessage = (e) => { w.terminate(); res(e.data?.requestId === 1 ? "loaded" : "answered " + JSON.stringify(e.data)); };
      // Held until the worker's script has run.
      w.postMessage({ type: "search", catalogId: "probe", requestId: 1, query: "x", cap: 1 });
    });
    return { same, origin: location.origin, real: await load("/_astro/" + pack), missing: await load("/_astro/missing.js") };`,
    [workerBundle, pack]);
  assert.ok(r.ok, r.err);
  assert.deepEqual(r.ok, { same: [true, true, true, true, true], origin: ORIGIN, real: "loaded", missing: "error" });
});

test("an M3U playlist loads its channels through the parser and keeps the guide URLs of its header", async () => {
  const url = `${fake.url}/get.php?username=${encodeURIComponent(fake.username)}&password=${encodeURIComponent(fake.password)}&type=m3u_plus&output=ts`;
  const { driver } = app;
  await storeOnQuietPage(driver);
  const added = await driver.execAsync(`return (await XtCat.playlistStore.addEntry(a[0]))._id;`, [{ type: "m3u", title: "Fake M3U", url }]);
  assert.ok(added.ok, added.err);
  await driver.go(`${ORIGIN}/livetv/`);
  await waitFor(
    async () => (await driver.exec(`return document.getElementById("list-status").dataset.channelCount ?? "";`)) === String(COUNTS.live),
    "the M3U channel list",
    30000,
  );
  const guide = await driver.exec(`return localStorage.getItem("xt_m3u_epg:" + arguments[0]);`, [added.ok]);
  assert.equal(guide, `${fake.url}/xmltv.php?username=${encodeURIComponent(fake.username)}&password=${encodeURIComponent(fake.password)}`);
});

test("a custom playlist lists its channels from the current catalogue of its source playlist", async () => {
  const { driver } = app;
  await storeOnQuietPage(driver);
  const r = await driver.execAsync(`
    const source = (await XtCat.playlistStore.getEntries()).find((e) => e.title === "Fake TV");
    const custom = await XtCat.playlistStore.addEntry({ type: "custom", title: "Mine" });
    const doc = { version: 1, nextId: 3, groups: ["Picks"], channels: [
      { key: "a", id: 1, group: "Picks", sources: [{ kind: "xtream", entryId: source._id, streamId: a[0] }],
        overrides: { name: null, logo: null, chno: null, tvgId: null }, catchup: null },
      { key: "b", id: 2, group: "Picks", sources: [{ kind: "direct", url: "https://cdn.example/cam.m3u8" }],
        overrides: { name: "Cam", logo: null, chno: null, tvgId: null }, catchup: null },
    ] };
    await XtCat.setLocalContent(custom._id, JSON.stringify(doc));
    // As the playlist editor does after a save: the idle warm-up may already have cached the
    // list of the still empty playlist.
    await XtCat.catalogCache.invalidateEntry(custom._id);
    return custom._id;`, [makeCatalogue().live.streams[0].stream_id]);
  assert.ok(r.ok, r.err);
  await driver.go(`${ORIGIN}/livetv/`);
  let seen = null;
  await waitFor(
    async () => (seen = await driver.exec(`const s = document.getElementById("list-status"); return { count: s.dataset.channelCount ?? "", text: s.textContent };`)).count === "2",
    "the custom channel list",
    30000,
  ).catch(async (e) => {
    const state = await driver.exec(`const s = JSON.parse(localStorage.getItem("xt_playlists") || "{}");
      return { selected: s.selectedId, entries: (s.entries || []).map((x) => x._id + ":" + x.type + ":" + x.title) };`);
    throw new Error(`${e.message}; the list status showed ${JSON.stringify(seen)}; custom ${r.ok}; stored ${JSON.stringify(state)}`);
  });
  await driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const w = await driver.execAsync(`return (await XtCat.warmupActive()).live.map((c) => [c.name, c.category, c.url, !!c.unresolved]);`);
  const first = makeCatalogue().live.streams[0];
  assert.deepEqual(w.ok, [
    [first.name, "Picks", `${fake.url}/live/${encodeURIComponent(fake.username)}/${encodeURIComponent(fake.password)}/${first.stream_id}.m3u8`, false],
    ["Cam", "Picks", "https://cdn.example/cam.m3u8", false],
  ]);
});
