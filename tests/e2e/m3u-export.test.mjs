// The M3U export in the real program: the catalogue's channels of an Xtream playlist on the fake provider go
// through the save dialog (typed into with xdotool) to a file, the file is added back as a local
// playlist, and the local list reads back with the same channels and catch-up days; the "xc"
// catch-up of the read-back list replays through the provider's timeshift path.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerSaveDialog, moduleFile, bundlePageModule, launch, waitFor, ROOT } from "../support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../support/fake-provider.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";

const WEB = join(ROOT, "web");
let bundle;
let fake;
let entryDir;

before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-m3u-e2e-"));
  const entry = join(entryDir, "entry.ts");
  const mod = (name) => JSON.stringify(moduleFile(name));
  writeFileSync(entry, `export { playlistStore } from ${mod("playlist-store.ts")};
export { LOCAL_M3U_SCHEME } from ${mod("playlist-entry.ts")};
export { xtreamApiFetch } from ${mod("xtream-api.ts")};
export { providerFetch } from ${mod("provider-fetch.ts")};
export { exportPlaylistAsM3U } from ${mod("export-m3u.ts")};
export { parseM3U } from ${mod("m3u-parser.ts")};
export { parseXtreamLiveUrl, buildXtreamTimeshiftUrl, buildM3uCatchupUrl } from ${mod("catchup.ts")};
export { readTextFile } from ${mod("native-fs.ts")};
export { ensureLive } from ${mod("catalog.ts")};\n`);
  bundle = await bundlePageModule(entry, "XtM3U");
  // A password that needs encoding, so a double encoding of the catch-up credentials shows.
  fake = await startFakeProvider({ username: "al@ce", password: "p%40ss" });
});

after(async () => {
  await fake?.close();
  rmSync(entryDir, { recursive: true, force: true });
});

test("an exported playlist added back as a local file lists the same channels with their catch-up days", async () => {
  const app = await launch({ windowManager: true });
  try {
    const { driver } = app;
    const outDir = join(app.home, "exports");
    mkdirSync(outDir);
    const outFile = join(outDir, "fake-tv.m3u");
    await driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
    const added = await driver.execAsync(
      `const e = await XtM3U.playlistStore.addEntry(arguments[0]); return e._id;`,
      [{ type: "xtream", title: "Fake TV", serverUrl: fake.url, username: fake.username, password: fake.password, epgUrl: `${fake.url}/xmltv.php` }],
    );
    assert.ok(added.ok, JSON.stringify(added));

    await driver.exec(`
      window.__exportDone = null;
      const entry = { _id: arguments[0], type: 'xtream', title: 'Fake TV', epgUrl: arguments[1],
        serverUrl: arguments[2], username: arguments[3], password: arguments[4], liveContainer: 'ts' };
      XtM3U.exportPlaylistAsM3U(entry, { area: 'playlist-rows', loadLive: XtM3U.ensureLive, credsOf: XtM3U.playlistStore.entryToCreds })
        .then(() => { window.__exportDone = { ok: true }; }, (e) => { window.__exportDone = { err: String(e) }; });`,
      [added.ok, `${fake.url}/xmltv.php`, fake.url, fake.username, fake.password]);
    await answerSaveDialog(app.env, outFile);
    await waitFor(() => driver.exec(`return window.__exportDone`), "the export to finish");
    assert.deepEqual(await driver.exec(`return window.__exportDone`), { ok: true });
    const toasts = await driver.exec(`return Array.from(document.querySelectorAll('#_xt_toast_container .xt-toast')).map((t) => t.textContent)`);
    assert.ok(toasts.some((t) => t.includes("Playlist exported") && t.includes(outFile)), JSON.stringify(toasts));
    await expectVisible(driver, "#_xt_toast_container .xt-toast", { uncovered: true });
    await screenshot(app, "m3u-export-done");

    const written = readFileSync(outFile, "utf8");
    assert.match(written, /^#EXTM3U x-tvg-url="http:\/\/127\.0\.0\.1:\d+\/xmltv\.php"\n/);

    const back = await driver.execAsync(`
      const text = await XtM3U.readTextFile(arguments[0]);
      const e = await XtM3U.playlistStore.addEntry({ type: 'local-m3u', title: 'Exported', sourceName: 'fake-tv.m3u', content: text });
      const stored = await XtM3U.playlistStore.readLocalM3UContent(XtM3U.LOCAL_M3U_SCHEME + e._id);
      const parsed = XtM3U.parseM3U(stored);
      const xc = parsed.entries.find((c) => c.catchup === 'xc');
      const live = XtM3U.parseXtreamLiveUrl(xc.url);
      const url = XtM3U.buildXtreamTimeshiftUrl({ ...live, startUtcMs: Date.now() - 3600000, durationMinutes: 30, serverOffsetMs: 0, form: 'rest' });
      const replay = await XtM3U.providerFetch(url, { logKind: 'media' });
      // The catalogue reads the local playlist the way the live page will list it.
      const listed = await XtM3U.ensureLive(XtM3U.playlistStore.entryToCreds(e), e._id, { force: true });
      return {
        listed: listed.map((c) => [c.name, c.catchup ?? null, c.catchupDays ?? null]),
        same: stored === text,
        epgUrl: parsed.epgUrl,
        channels: parsed.entries.map((c) => [c.name, c.catchup, c.catchupDays]),
        replayStatus: replay.status,
        replayNull: XtM3U.buildM3uCatchupUrl(xc, { startUtcMs: 0, stopUtcMs: 1, nowUtcMs: 2 }) === null,
      };`, [outFile]);
    assert.ok(back.ok, JSON.stringify(back));
    const provider = makeCatalogue().live.streams;
    assert.equal(back.ok.same, true);
    assert.equal(back.ok.epgUrl, `${fake.url}/xmltv.php`);
    assert.deepEqual(back.ok.channels, provider.map((s) => [s.name, s.tv_archive ? "xc" : null, s.tv_archive ? s.tv_archive_duration : null]));
    assert.ok(back.ok.channels.some(([, mode, days]) => mode === "xc" && days === 3));
    assert.deepEqual(back.ok.listed, back.ok.channels);
    assert.equal(back.ok.replayStatus, 200);
    assert.equal(back.ok.replayNull, true);
    const timeshift = fake.log.filter((e) => e.path.startsWith("/timeshift/"));
    assert.equal(timeshift.length, 1);
    assert.ok(timeshift[0].url.includes("/al%40ce/p%2540ss/"), timeshift[0].url);
  } finally {
    await app.close();
  }
});
