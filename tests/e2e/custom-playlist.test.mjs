// Custom playlists in the real program against the fake provider (as an Xtream and as an M3U
// source) and a loopback server of the test's own: a Live TV row goes into a new custom playlist,
// the editor takes Shift ranges from both sources and a direct HLS stream by URL, merges a renamed
// group, undoes a move and keeps a rename made just before "Done"; Check links marks endpoints
// that answer 200, 404 and never, and a cancel mid-way says so.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { moduleFile, bundlePageModule, clearPlaylists, sharedProgram, waitFor, withLogOnFailure, ORIGIN } from "../support/harness.mjs";
import { startFakeProvider } from "../support/fake-provider.mjs";
import { ensureMedia, CONTENT_TYPES } from "../support/fake-media.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";

let bundle;
let fake;
let media;
let server;
let base;
let entryDir;
const hanging = new Set();
let app;
// One program for the file; each test starts with no playlists.
const shared = sharedProgram({ onStart: (started) => (app = started) });

before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-custom-e2e-"));
  const entry = join(entryDir, "entry.ts");
  const mod = (name) => JSON.stringify(moduleFile(name));
  writeFileSync(entry, `export { playlistStore } from ${mod("playlist-store.ts")};
export { loadCustomDoc, saveCustomDoc, addChannel, emptyCustomDoc } from ${mod("custom-playlist.ts")};\n`);
  bundle = await bundlePageModule(entry, "XtCustom");
  fake = await startFakeProvider();
  media = await ensureMedia();
  // The direct stream and the three link-check endpoints.
  server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    if (path === "/never.m3u8") {
      hanging.add(res);
      return;
    }
    if (path === "/missing.m3u8") {
      res.writeHead(404, { "access-control-allow-origin": "*" }).end("gone");
      return;
    }
    if (path === "/ok.m3u8" || path === "/hls/index.m3u8") {
      res.writeHead(200, { "content-type": CONTENT_TYPES.m3u8, "access-control-allow-origin": "*" });
      return res.end(req.method === "HEAD" ? undefined : media.hls.playlist);
    }
    const seg = media.hls.segments.find((s) => `/hls/${basename(s)}` === path);
    if (seg) {
      res.writeHead(200, { "content-type": CONTENT_TYPES.ts, "access-control-allow-origin": "*" });
      return res.end(req.method === "HEAD" ? undefined : readFileSync(seg));
    }
    res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${server.address().port}`;
  await shared.start();
});

after(async () => {
  await shared.close();
  for (const r of hanging) r.destroy();
  await new Promise((r) => server?.close(r));
  await fake?.close();
  rmSync(entryDir, { recursive: true, force: true });
});

const m3uUrl = () => `${fake.url}/get.php?username=${fake.username}&password=${encodeURIComponent(fake.password)}&type=m3u_plus&output=ts`;

async function addSources(driver) {
  await driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const r = await driver.execAsync(`
    const s = XtCustom.playlistStore;
    const m = await s.addEntry({ type: 'm3u', title: 'Fake M3U', url: a[1] });
    const x = await s.addEntry({ type: 'xtream', title: 'Fake Xtream', serverUrl: a[0].url, username: a[0].username, password: a[0].password });
    return { xt: x._id, m3u: m._id };`, [{ url: fake.url, username: fake.username, password: fake.password }, m3uUrl()]);
  assert.ok(r.ok, JSON.stringify(r));
  return r.ok;
}

const storedDoc = async (driver, id) => {
  await withBundle(driver);
  const r = await driver.execAsync(`return await XtCustom.loadCustomDoc(a[0]);`, [id]);
  assert.ok(r.ok, JSON.stringify(r));
  return r.ok;
};

const toasts = (driver) => driver.exec(`return [...document.querySelectorAll('#_xt_toast_container .xt-toast')].map((t) => t.textContent);`);

async function openEditor(driver, id) {
  await driver.go(`${ORIGIN}/playlist-editor/?id=${encodeURIComponent(id)}`);
  await waitFor(() => driver.exec(`return !document.getElementById('editor-main').hidden || !document.getElementById('editor-not-found').hidden;`), "the editor to start", 30000);
  assert.equal(await driver.exec(`return document.getElementById('editor-not-found').hidden ? '' : document.getElementById('editor-not-found').textContent.trim();`), "");
  await expectVisible(driver, "#editor-main");
}

async function clickInView(driver, selector) {
  await driver.exec(`document.querySelector(arguments[0]).scrollIntoView({ block: "center" });`, [selector]);
  await expectVisible(driver, selector, { uncovered: true });
  await driver.click(selector);
}

// The test's own module bundle, put into the page again after a navigation.
async function withBundle(driver) {
  await driver.exec(`if (!window.XtCustom) (0, eval)(arguments[0]);`, [bundle]);
}

async function chooseSource(driver, id, count) {
  await driver.exec(`const s = document.getElementById('editor-source-select'); s.value = arguments[0]; s.dispatchEvent(new Event('change'));`, [id]);
  await waitFor(async () => (await driver.exec(`return document.querySelectorAll('#editor-source-spacer .editor-src-row').length;`)) >= count, "the source rows", 60000);
}

const groupsShown = (driver) =>
  driver.exec(`return [...document.querySelectorAll('#editor-groups .editor-group')].map((g) => [g.dataset.group, [...g.querySelectorAll('.editor-row')].map((r) => r.querySelector('.editor-row__name').value)]);`);

test("a Live TV row into a new custom playlist, then ranges, a URL, a merge, an undo and a rename before Done", async () => {
  const { driver } = app;
  await clearPlaylists(driver);
  const ids = await addSources(driver);

  // Live TV: the row's menu, "Add to custom playlist", "New custom playlist".
  await driver.go(`${ORIGIN}/livetv/`);
  await waitFor(() => driver.exec(`return !!document.querySelector('#viewport .livetv-row[data-channel-id="102"]');`), "the Live TV rows", 60000);
  await driver.exec(`const row = document.querySelector('#viewport .livetv-row[data-channel-id="102"]'); const r = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + 10 }));`);
  await expectVisible(driver, ".livetv-menu");
  await driver.exec(`[...document.querySelectorAll('.livetv-menu button')].find((b) => b.textContent === 'Add to custom playlist').click();`);
  await expectVisible(driver, "#add-to-custom-dialog [data-add-to-custom-new]");
  await screenshot(app, "custom-add-dialog");
  await driver.click("#add-to-custom-dialog [data-add-to-custom-new]");
  await driver.type("#add-to-custom-dialog [data-add-to-custom-name]", "My mix");
  await driver.click("#add-to-custom-dialog [data-add-to-custom-create]");
  await waitFor(async () => (await toasts(driver)).some((t) => t.includes("Added to custom playlist")), "the added toast");
  await withBundle(driver);
  const customId = (await driver.execAsync(`return (await XtCustom.playlistStore.getEntries()).find((e) => e.type === 'custom' && e.title === 'My mix')?._id ?? null;`)).ok;
  assert.ok(customId);
  const first = await storedDoc(driver, customId);
  assert.deepEqual(first.channels.map((c) => [c.sources[0], c.overrides.name, c.group]),
    [[{ kind: "xtream", entryId: ids.xt, streamId: 102 }, "ZDF HD", "Deutschland – Öffentlich"]]);

  // The editor: a Shift range from each source into a target group.
  await openEditor(driver, customId);
  await chooseSource(driver, ids.xt, 4);
  await driver.type("#editor-source-target-group", "Picks");
  await driver.click('#editor-source-spacer .editor-src-row[data-index="0"]');
  await driver.exec(`document.querySelector('#editor-source-spacer .editor-src-row[data-index="2"]').dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true }));`);
  assert.equal(await driver.exec(`return document.getElementById('editor-source-selected-count').textContent;`), "3 selected");
  await clickInView(driver, "#editor-add-selected-btn");
  await chooseSource(driver, ids.m3u, 2);
  await driver.type("#editor-source-target-group", "M3U picks");
  // By keyboard: into the list, Space on the first row, down, Shift+Space.
  await driver.exec(`document.getElementById('editor-source-list').focus();`);
  await driver.press("ArrowDown", " ", "ArrowDown");
  await driver.exec(`document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', shiftKey: true, bubbles: true }));`);
  assert.equal(await driver.exec(`return document.getElementById('editor-source-selected-count').textContent;`), "2 selected");
  await clickInView(driver, "#editor-add-selected-btn");

  // A direct stream by URL.
  await driver.click("#editor-add-url-btn");
  await driver.type('#editor-add-url-dialog input[name="url"]', "not a url");
  await driver.click('#editor-add-url-dialog button[type="submit"]');
  await expectVisible(driver, "#editor-add-url-dialog .editor-url-error");
  await driver.type('#editor-add-url-dialog input[name="url"]', `${base}/hls/index.m3u8`);
  assert.equal(await driver.exec(`return document.querySelector('#editor-add-url-dialog .editor-url-error').hidden;`), true, "the complaint goes as the address is mended");
  await driver.type('#editor-add-url-dialog input[name="name"]', "Direct HLS");
  await driver.type('#editor-add-url-dialog input[name="group"]', "Direct");
  // The dialog is taller than the window here: its actions stay in view at its foot.
  await expectVisible(driver, '#editor-add-url-dialog button[type="submit"]', { uncovered: true });
  await screenshot(app, "custom-add-url-dialog");
  await driver.click('#editor-add-url-dialog button[type="submit"]');
  await waitFor(async () => (await groupsShown(driver)).some(([g]) => g === "Direct"), "the direct group");

  // Rename "M3U picks" onto "Picks": the groups merge.
  await driver.exec(`const i = document.querySelector('.editor-group[data-group="M3U picks"] .editor-group__name'); i.value = 'Picks'; i.dispatchEvent(new Event('change'));`);
  await waitFor(async () => !(await groupsShown(driver)).some(([g]) => g === "M3U picks"), "the merge");
  const merged = await groupsShown(driver);
  assert.deepEqual(merged.map(([g, rows]) => [g, rows.length]), [["Deutschland – Öffentlich", 1], ["Picks", 5], ["Direct", 1]]);
  assert.deepEqual(merged[1][1], ["Das Erste HD", "ZDF HD", "Arte Français", "Das Erste HD", "ZDF HD"]);

  // A move, undone.
  await driver.click('.editor-group[data-group="Picks"] .editor-row:first-child button[aria-label="Move down"]');
  await waitFor(async () => (await groupsShown(driver))[1][1][0] === "ZDF HD", "the move");
  await clickInView(driver, "#editor-undo-btn");
  await waitFor(async () => (await groupsShown(driver))[1][1][0] === "Das Erste HD", "the undo");
  await waitFor(async () => !(await driver.exec(`return !!document.querySelector('.editor-row--unresolved');`)) &&
    (await driver.exec(`return document.querySelectorAll('.editor-row').length;`)) === 7, "all channels resolved", 30000);
  await screenshot(app, "custom-editor");

  // A rename, then "Done" at once: both are stored before the settings page opens.
  await driver.type("#editor-title-input", "Evening mix");
  await driver.exec(`const i = document.querySelector('.editor-group[data-group="Direct"] .editor-row .editor-row__name'); i.value = 'Loopback HLS'; i.dispatchEvent(new Event('change'));`);
  await clickInView(driver, "#editor-done-btn");
  // A failure says what the editor's saves did meanwhile.
  await withLogOnFailure(app.home, /editor|custom|store|catalog-cache/, () =>
    waitFor(async () => (await driver.url()).includes("/settings"), "the settings page", 60000));
  const stored = await storedDoc(driver, customId);
  assert.deepEqual(stored.groups, ["Deutschland – Öffentlich", "Picks", "Direct"]);
  assert.equal(stored.channels.find((c) => c.group === "Direct").overrides.name, "Loopback HLS");
  assert.deepEqual(stored.channels.find((c) => c.group === "Direct").sources[0],
    { kind: "direct", url: `${base}/hls/index.m3u8`, userAgent: null, referer: null, manifestType: null, drmScheme: null, licenseKey: null });
  await withBundle(driver);
  const title = (await driver.execAsync(`return (await XtCustom.playlistStore.getEntries()).find((e) => e._id === a[0]).title;`, [customId])).ok;
  assert.equal(title, "Evening mix");
});

test("Check links marks 200, 404 and a silent endpoint, and a cancel mid-way says so", async () => {
  const { driver } = app;
  await clearPlaylists(driver);
  await driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const r = await driver.execAsync(`
    const e = await XtCustom.playlistStore.addEntry({ type: 'custom', title: 'Links' });
    let doc = XtCustom.emptyCustomDoc();
    for (const [name, path] of a[1]) doc = XtCustom.addChannel(doc, { kind: 'direct', url: a[0] + path }, { name, group: 'Links' }).doc;
    if (!(await XtCustom.saveCustomDoc(e._id, doc))) throw new Error('save failed');
    return e._id;`, [base, [["Fine", "/ok.m3u8"], ["Gone", "/missing.m3u8"], ["Silent", "/never.m3u8"]]]);
  assert.ok(r.ok, JSON.stringify(r));
  await openEditor(driver, r.ok);
  await waitFor(() => driver.exec(`return document.querySelectorAll('.editor-row').length === 3;`), "the three rows");
  await clickInView(driver, "#editor-check-links-btn");
  const marks = () => driver.exec(`return Object.fromEntries([...document.querySelectorAll('.editor-row')].map((row) => [row.querySelector('.editor-row__name').value, row.querySelector('.editor-row__mark').dataset.mark]));`);
  await waitFor(async () => {
    const m = await marks();
    return m.Fine === "ok" && m.Gone === "fail" && m.Silent === "checking";
  }, "the answered marks", 30000).catch(async (e) => {
    throw new Error(`${e.message}; marks ${JSON.stringify(await marks())}, label ${JSON.stringify(await driver.exec(`return document.getElementById('editor-check-links-label').textContent;`))}`);
  });
  assert.equal(await driver.exec(`return document.getElementById('editor-check-links-btn').title;`), "Cancel");
  assert.equal(await driver.exec(`return document.getElementById('editor-check-links-label').textContent;`), "Checking 2/3…");
  await screenshot(app, "custom-check-links");
  await clickInView(driver, "#editor-check-links-btn");
  await waitFor(async () => (await toasts(driver)).some((t) => t.includes("Check links cancelled (1 ok, 1 failed)")), "the cancel toast");
  // The row still checking is cleared as its probe winds down, which may come after the toast.
  let last = null;
  await waitFor(async () => (last = await marks()).Silent === "", "the unanswered mark cleared").catch((e) => {
    throw new Error(`${e.message}; marks ${JSON.stringify(last)}`);
  });
  assert.deepEqual(last, { Fine: "ok", Gone: "fail", Silent: "" });
});
