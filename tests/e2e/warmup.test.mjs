// The program's own catalogue warm-up: with the primary server refusing, the lists come from a
// mirror, the strip shows the bytes as they arrive; a reload while a
// list still trickles in joins the running download instead of starting another; the staged
// files are gone once read, and a killed program leaves none behind at the next start.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bundlePageModule, launch, makeHome, moduleFile, programPid, removeHome, waitFor, ORIGIN } from "../support/harness.mjs";
import { startFakeProviders, makeCatalogue } from "../support/fake-provider.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";

const COUNTS = (() => {
  const c = makeCatalogue();
  return { live: c.live.streams.length, vod: c.vod.streams.length, series: c.series.list.length };
})();
let bundle;
let home;
let fakes;
let entryDir;

before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-warmup-e2e-"));
  const entry = join(entryDir, "entry.ts");
  writeFileSync(entry, `export { playlistStore } from ${JSON.stringify(moduleFile("playlist-store.ts"))};\n`);
  bundle = await bundlePageModule(entry, "XtWarm");
  home = makeHome();
  fakes = await startFakeProviders({ mirrors: 2 });
});

after(async () => {
  await fakes?.close();
  await removeHome(home);
  rmSync(entryDir, { recursive: true, force: true });
});

const staging = () => join(home, ".local", "share", "roz.erirerar.ode", "warmup");
const stagedFiles = () => {
  if (!existsSync(staging())) return [];
  return readdirSync(staging(), { recursive: true, withFileTypes: true }).filter((e) => e.isFile()).map((e) => e.name);
};

// Every warming event the page sends, and the strip's look each time it changes.
const RECORD = `
  window.__events = [];
  for (const t of ["xt:catalog-warming-start", "xt:catalog-warming-progress", "xt:catalog-warming-bytes", "xt:catalog-warmed"])
    document.addEventListener(t, (e) => window.__events.push({ type: t, detail: e.detail }));
  window.__readouts = [];
  new MutationObserver(() => {
    const r = document.querySelector('[data-catalog-warming] [data-kind="vod"] [data-readout]')?.textContent.trim();
    if (r && window.__readouts.at(-1) !== r) window.__readouts.push(r);
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
`;

test("a mirror's lists arrive through the program's warm-up; a reload joins it; nothing stays staged", async () => {
  const [primary, m1, m2] = fakes.all;
  await primary.setFault("refuse");
  // Movies trickle in from the mirror, so the strip is seen counting bytes and a reload lands
  // in the middle of the download.
  await m1.setFault({ kind: "slow", path: "/player_api.php", action: "get_vod_streams", chunkBytes: 32, intervalMs: 150 });
  fakes.clearLogs();
  const app = await launch({ home });
  const d = app.driver;
  try {
    await d.go(`${ORIGIN}/receiver`);
    await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
    const added = await d.execAsync(`return (await XtWarm.playlistStore.addEntry(a[0]))._id;`, [
      {
        type: "xtream",
        title: "Mirror TV",
        serverUrl: primary.url,
        username: primary.username,
        password: primary.password,
        mirrors: [m1, m2].map((m) => ({ serverUrl: m.url, username: m.username, password: m.password })),
      },
    ]);
    assert.ok(added.ok, added.err);
    const id = added.ok;

    await d.go(`${ORIGIN}/`);
    await d.exec(RECORD);
    await waitFor(async () => (await d.exec(`return window.__readouts.length;`)) >= 2, "the movies read-out counting bytes", 60000);
    await expectVisible(d, "[data-catalog-warming]");
    await screenshot(app, "warmup-bytes");
    assert.ok(stagedFiles().length > 0, "the program stages what it downloaded");

    // A reload while movies still arrive: the new page joins the program's job.
    await d.go(`${ORIGIN}/`);
    await d.exec(RECORD);
    await waitFor(
      async () => (await d.exec(`return window.__events.some((e) => e.type === "xt:catalog-warmed" && !e.detail.kind);`)) === true,
      "the warm-up to end after the reload",
      120000,
    );
    const errors = await d.exec(`return window.__events.find((e) => e.type === "xt:catalog-warmed" && !e.detail.kind).detail.errors;`);
    assert.deepEqual(errors, {});
    const done = await d.exec(`return Object.fromEntries(window.__events.filter((e) => e.type === "xt:catalog-warming-progress" && e.detail.status === "done").map((e) => [e.detail.kind, e.detail.count]));`);
    assert.equal(done.vod, COUNTS.vod, "movies taken from the joined download");

    const streams = (f) => f.log.filter((e) => ["get_live_streams", "get_vod_streams", "get_series"].includes(e.query.action)).map((e) => e.query.action);
    assert.deepEqual(streams(m1).sort(), ["get_live_streams", "get_series", "get_vod_streams"], "one list request per kind, at the first mirror");
    assert.deepEqual(streams(m2), []);
    assert.ok(m1.log.every((e) => e.headers["user-agent"]), "requests carry a user agent");

    await waitFor(async () => stagedFiles().length === 0, "the staging folder to empty", 30000);

    // The lists are in the cache: Live TV shows them.
    await d.go(`${ORIGIN}/livetv/`);
    await waitFor(async () => (await d.exec(`return document.getElementById("list-status")?.dataset.channelCount ?? "";`)) === String(COUNTS.live), "Live TV's list");
  } finally {
    await app.close();
    await Promise.all(fakes.all.map((f) => f.clearFaults()));
  }
});

test("staging left by a killed program is gone at the next start", async () => {
  // What a program killed mid-download leaves: a job folder with a partial list.
  mkdirSync(join(staging(), "0123456789abcdef0123456789abcdef"), { recursive: true });
  writeFileSync(join(staging(), "0123456789abcdef0123456789abcdef", "vod-streams.dat"), "[{");
  const app = await launch({ home });
  try {
    await app.driver.go(`${ORIGIN}/login/`);
    assert.ok(programPid(home), "the program runs");
    await waitFor(async () => !existsSync(staging()), "the stale staging to be swept", 30000);
  } finally {
    await app.close();
  }
});
