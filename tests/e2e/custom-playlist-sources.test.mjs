// A custom playlist in use, in the real program against two fake providers (one read as Xtream,
// one as an M3U list) and a loopback HLS stream: Live TV plays its direct channel and an Xtream
// one; then the M3U channel gets a new URL and an Xtream stream is dropped, and after a refresh
// the first stays linked, the dropped one reads "Unavailable" and Live TV refuses it, and the
// file exported through the real save dialog lists exactly the resolved channels.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { answerSaveDialog, bundlePageModule, launch, moduleFile, waitFor, withLogOnFailure, ORIGIN, ROOT } from "../support/harness.mjs";
import { makeCatalogue, startFakeProvider } from "../support/fake-provider.mjs";
import { ensureMedia, CONTENT_TYPES } from "../support/fake-media.mjs";
import { expectPicture, expectVisible, screenshot } from "../support/sight.mjs";

const require = createRequire(join(ROOT, "web", "package.json"));
const { parseM3U } = await import(require.resolve("@iptv/playlist").replace(/playlist\.umd\.cjs$/, "playlist.js"));

let fakeX, fakeM, catM, catX, media, server, base, bundle, entryDir;

before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-custom-src-e2e-"));
  const entry = join(entryDir, "entry.ts");
  const mod = (name) => JSON.stringify(moduleFile(name));
  writeFileSync(entry, `export { playlistStore } from ${mod("playlist-store.ts")};
export { loadCustomDoc, saveCustomDoc, addChannel, emptyCustomDoc } from ${mod("custom-playlist.ts")};
export { warmupActive } from ${mod("catalog.ts")};\n`);
  bundle = await bundlePageModule(entry, "XtSrc");
  media = await ensureMedia();
  catX = makeCatalogue();
  catM = makeCatalogue();
  fakeX = await startFakeProvider({ catalogue: catX });
  fakeM = await startFakeProvider({ catalogue: catM, username: "list", password: "pw-list" });
  server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    if (path === "/hls/index.m3u8") {
      res.writeHead(200, { "content-type": CONTENT_TYPES.m3u8, "access-control-allow-origin": "*" });
      return res.end(media.hls.playlist);
    }
    const seg = media.hls.segments.find((s) => `/hls/${basename(s)}` === path);
    if (seg) {
      res.writeHead(200, { "content-type": CONTENT_TYPES.ts, "access-control-allow-origin": "*" });
      return res.end(readFileSync(seg));
    }
    res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${server.address().port}`;
});

after(async () => {
  await new Promise((r) => server?.close(r));
  await fakeX?.close();
  await fakeM?.close();
  rmSync(entryDir, { recursive: true, force: true });
});

const m3uUrl = (f) => `${f.url}/get.php?username=${f.username}&password=${encodeURIComponent(f.password)}&type=m3u_plus&output=ts`;
const withBundle = (d) => d.exec(`if (!window.XtSrc) (0, eval)(arguments[0]);`, [bundle]);

const liveStatus = (d) => d.exec(`return document.getElementById("list-status")?.dataset.channelCount ?? "";`);
async function openLive(d, count) {
  await d.go(`${ORIGIN}/livetv/`);
  await waitFor(async () => (await liveStatus(d)) === String(count), `the ${count}-channel list`, 60000);
  await waitFor(() => d.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash to end");
}
const plays = (d, what) =>
  waitFor(async () => await d.exec(`const v = document.querySelector("#player-wrap video");
      return !!v && v.currentTime > 0.5 && (v.getVideoPlaybackQuality?.().totalVideoFrames ?? 0) > 0 && !document.querySelector(".xt-live-failure");`),
  what, 90000);

test("a custom playlist plays, survives a changed M3U URL, marks a dropped stream and exports what resolves", async () => {
  const app = await launch({ windowManager: true });
  try {
    const d = app.driver;
    await d.go(`${ORIGIN}/receiver`);
    await withBundle(d);
    const arteOld = fakeM.streamUrl("live", 103, "ts");
    const made = await d.execAsync(`
      const s = XtSrc.playlistStore;
      const x = await s.addEntry({ type: 'xtream', title: 'Source X', serverUrl: a[0].url, username: a[0].username, password: a[0].password, liveContainer: 'ts' });
      const m = await s.addEntry({ type: 'm3u', title: 'Source M', url: a[1] });
      for (const id of [x._id, m._id]) { const w = await XtSrc.warmupActive(id); if (Object.keys(w.errors).length) throw new Error(JSON.stringify(w.errors)); }
      const c = await s.addEntry({ type: 'custom', title: 'Mix' });
      let doc = XtSrc.emptyCustomDoc();
      doc = XtSrc.addChannel(doc, { kind: 'direct', url: a[2] + '/hls/index.m3u8' }, { name: 'Loopback HLS', group: 'Direct' }).doc;
      doc = XtSrc.addChannel(doc, { kind: 'xtream', entryId: x._id, streamId: 101 }, { name: 'Das Erste HD', group: 'News' }).doc;
      doc = XtSrc.addChannel(doc, { kind: 'xtream', entryId: x._id, streamId: 102 }, { name: 'ZDF HD', group: 'News' }).doc;
      doc = XtSrc.addChannel(doc, { kind: 'm3u', entryId: m._id, url: a[3], name: 'Arte Français' }, { group: 'From the list' }).doc;
      if (!(await XtSrc.saveCustomDoc(c._id, doc))) throw new Error('save refused');
      await s.selectEntry(c._id);
      return { x: x._id, m: m._id, custom: c._id };`,
    [{ url: fakeX.url, username: fakeX.username, password: fakeX.password }, m3uUrl(fakeM), base, arteOld]);
    assert.ok(made.ok, made.err);
    const ids = made.ok;

    // Live TV plays the direct channel and an Xtream one.
    await openLive(d, 4);
    await d.click('#viewport [data-channel-id="1"]');
    await plays(d, "the direct channel to play");
    await expectPicture(app, "#player-wrap video");
    await d.click('#viewport [data-channel-id="2"]');
    await waitFor(() => d.exec(`return document.querySelector('#viewport [data-channel-id="2"]')?.dataset.nowPlaying === "true";`), "the Xtream channel to be tuned");
    await plays(d, "the Xtream channel to play");
    await expectPicture(app, "#player-wrap video");
    await screenshot(app, "custom-sources-playing");

    // The list's channel moves to a new URL under its own name; the Xtream account drops ZDF.
    catM.live.streams.find((c) => c.stream_id === 103).stream_id = 1103;
    catX.live.streams.splice(catX.live.streams.findIndex((c) => c.stream_id === 102), 1);
    const arteNew = fakeM.streamUrl("live", 1103, "ts");
    await d.go(`${ORIGIN}/receiver`);
    await withBundle(d);
    const refreshed = await d.execAsync(`
      for (const id of a[0]) { const w = await XtSrc.warmupActive(id, { force: true }); if (Object.keys(w.errors).length) throw new Error(JSON.stringify(w.errors)); }
      return true;`, [[ids.x, ids.m, ids.custom]]);
    assert.ok(refreshed.ok, refreshed.err);

    // Live TV lists the dropped channel as unavailable and refuses it.
    await openLive(d, 4);
    const row3 = '#viewport [data-channel-id="3"]';
    assert.equal(await d.exec(`return document.querySelector(arguments[0]).getAttribute("aria-disabled");`, [row3]), "true");
    fakeX.log.clear();
    // Every toast title shown from the click on, collected as it comes: the refusal's toast goes
    // after a few seconds, and a busy machine may not look before then.
    await d.exec(`window.__xtToasts = []; new MutationObserver(() => { for (const t of document.querySelectorAll(".xt-toast__title")) if (!window.__xtToasts.includes(t.textContent)) window.__xtToasts.push(t.textContent); })
      .observe(document.body, { childList: true, subtree: true, characterData: true });`);
    await d.click(row3);
    await withLogOnFailure(app.home, /\[xt:livetv\]/, () =>
      waitFor(async () => (await d.exec(`return window.__xtToasts;`)).some((t) => /Couldn.t play ZDF HD/.test(t)), "the refusal"));
    assert.deepEqual(fakeX.log.filter((e) => /\/102\.\w+$/.test(e.path)), [], "no stream asked for the dropped channel");
    assert.equal(await d.exec(`return document.querySelector(arguments[0]).dataset.nowPlaying ?? null;`, [row3]), null, "the refused row is not marked as playing");
    assert.notEqual(await d.exec(`return document.documentElement.dataset.tunedChannel ?? null;`), "3", "nor taken as the tuned channel");

    // The editor: the list's channel still linked, the dropped one unavailable.
    await d.go(`${ORIGIN}/playlist-editor/?id=${encodeURIComponent(ids.custom)}`);
    await waitFor(() => d.exec(`return !document.getElementById('editor-main').hidden;`), "the editor", 30000);
    await waitFor(async () => (await d.exec(`return document.querySelectorAll('.editor-row').length;`)) === 4, "the editor rows", 30000);
    await waitFor(() => d.exec(`return !!document.querySelector('.editor-row--unresolved');`), "the dropped channel marked", 30000).catch(async (e) => {
      await screenshot(app, "custom-sources-editor-failed");
      throw e;
    });
    const unresolved = await d.exec(`return [...document.querySelectorAll('.editor-row--unresolved')].map((r) => [r.querySelector('.editor-row__name').value, r.textContent.includes('Unavailable')]);`);
    assert.deepEqual(unresolved, [["ZDF HD", true]]);
    await expectVisible(d, ".editor-row--unresolved");
    await screenshot(app, "custom-sources-editor");

    // Export through the save dialog; @iptv/playlist reads exactly the resolved channels.
    const outDir = join(app.home, "exports");
    mkdirSync(outDir, { recursive: true });
    const outFile = join(outDir, "mix.m3u");
    await d.exec(`document.getElementById("editor-export-btn").scrollIntoView({ block: "center" });`);
    await d.click("#editor-export-btn");
    await answerSaveDialog(app.env, outFile);
    await waitFor(() => existsSync(outFile) && readFileSync(outFile, "utf8").includes("#EXTINF"), "the exported file", 30000);
    const listed = parseM3U(readFileSync(outFile, "utf8")).channels.map((c) => [c.name, c.url, c.groupTitle]);
    assert.deepEqual(listed, [
      ["Loopback HLS", `${base}/hls/index.m3u8`, "Direct"],
      ["Das Erste HD", fakeX.streamUrl("live", 101, "ts"), "News"],
      ["Arte Français", arteNew, "From the list"],
    ]);
  } finally {
    await app.close();
  }
});
