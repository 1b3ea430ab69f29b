// Playlist files on the add-playlist page in the real program: the file comes from the desktop's
// file chooser (a fake portal on a private bus), only the picked file becomes readable, the size
// limit holds to the byte, an HLS stream is no channel list, and an accepted file is saved.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { clearPlaylists, launch, waitFor, startBus, startFakeDesktop, ORIGIN, ROOT } from "../support/harness.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";

const en = JSON.parse(readFileSync(join(ROOT, "web/i18n/en.json"), "utf8"));
const t = (key, params = {}) => en[key].replace(/\{(\w+)\}/g, (m, k) => (k in params ? String(params[k]) : m));
const LIMIT = 26214400;

let dir;
let bus;
let desktop;
let app;
const files = {};

// A channel list of exactly `size` bytes: two channels, then one long comment line.
function listOfSize(size) {
  const head = '#EXTM3U url-tvg="https://guide.example/epg.xml.gz"\n#EXTINF:-1 tvg-id="one",One\nhttp://tv.example/1.ts\n#EXTINF:-1,Two\nhttp://tv.example/2.ts\n#';
  return head + "x".repeat(size - head.length - 1) + "\n";
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "xt-login-file-"));
  const put = (name, text) => {
    files[name] = join(dir, name);
    writeFileSync(files[name], text);
  };
  put("Family.M3U8", '#EXTM3U url-tvg="https://guide.example/epg.xml.gz"\n#EXTINF:-1 tvg-id="one",One\nhttp://tv.example/1.ts\n#EXTINF:-1,Two\nhttp://tv.example/2.ts\n');
  put("sibling.m3u", "#EXTM3U\n");
  put("at-limit.m3u", listOfSize(LIMIT));
  put("over-limit.m3u", listOfSize(LIMIT + 1));
  put("stream.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:6.0,\nseg1.ts\n#EXTINF:6.0,\nseg2.ts\n");
  put("page.m3u", "<!doctype html><html><body>Not here</body></html>\n");
  bus = await startBus();
  desktop = await startFakeDesktop(bus.address, ["--file-chooser"]);
  app = await launch({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address, GTK_USE_PORTAL: "1" } });
});
after(async () => {
  await app?.close();
  desktop?.stop();
  bus?.stop();
  rmSync(dir, { recursive: true, force: true });
});

// The text kept for a playlist entry in the page's database.
const readStored = `
  const db = await new Promise((res, rej) => { const r = indexedDB.open('xt_local_content'); r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
  return await new Promise((res, rej) => { const q = db.transaction('entries').objectStore('entries').get(a[0]); q.onsuccess = () => res(q.result); q.onerror = () => rej(q.error); });`;

const readCachedList = `
  const db = await new Promise((res, rej) => { const r = indexedDB.open('xt_cache'); r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
  const row = await new Promise((res, rej) => { const q = db.transaction('entries').objectStore('entries').get(a[0]); q.onsuccess = () => res(q.result); q.onerror = () => rej(q.error); });
  return Array.isArray(row?.data) ? row.data.length : row;`;

// Brings the control into view and clicks it once the user can see it uncovered.
async function tap(driver, selector) {
  await driver.exec("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });", [selector]);
  await expectVisible(driver, selector, { uncovered: true });
  await driver.click(selector);
}

async function openFileTab(driver) {
  await driver.go(`${ORIGIN}/login/`);
  await waitFor(() => driver.exec("return document.documentElement.dataset.loginReady === '1'"), "the login page");
  await tap(driver, "#tab-local");
  assert.equal(await driver.exec("return document.getElementById('testBtn').hidden"), true, "no connection test for a file");
}

async function pick(driver, path) {
  const seen = desktop.events.length;
  desktop.send(`pick ${path}`);
  await tap(driver, "#localPickBtn");
  await waitFor(() => desktop.events.slice(seen).some((e) => e.event === "open-file"), "the file chooser");
  await waitFor(() => driver.exec("return !document.getElementById('status').hidden"), "the file's verdict", 60000);
  await driver.exec("document.getElementById('status').scrollIntoView({ block: 'center' });");
  await expectVisible(driver, "#status");
  return driver.exec("const s = document.getElementById('status'); return { style: s.dataset.style, text: s.textContent };");
}

test("only the picked file becomes readable", async () => {
  const { driver } = app;
  const read = (path) => driver.invoke("fs:read_text_file", { path });
  assert.match((await read(files["Family.M3U8"])).err ?? "", /forbidden path/);
  await openFileTab(driver);
  assert.equal((await pick(driver, files["Family.M3U8"])).style, "active");
  assert.ok((await read(files["Family.M3U8"])).ok?.startsWith("#EXTM3U"));
  assert.match((await read(files["sibling.m3u"])).err ?? "", /forbidden path/, "a file beside the pick stays shut");
});

test("the size limit holds to the byte; streams and pages are not channel lists", async () => {
  const { driver } = app;
  const cases = [
    ["over-limit.m3u", "unavailable", t("login.status.localTooLarge", { size: LIMIT + 1 })],
    ["stream.m3u8", "unavailable", t("login.status.localNotM3u")],
    ["page.m3u", "unavailable", t("login.status.localNotM3u")],
    ["at-limit.m3u", "active", t("login.status.playlistOk") + t("login.status.playlistEntries", { count: 2 })],
  ];
  for (const [name, style, text] of cases) {
    await openFileTab(driver);
    assert.deepEqual(await pick(driver, files[name]), { style, text }, name);
    await screenshot(app, `login-file-${name.replace(/\.\w+$/, "")}`);
  }
});

test("an accepted file is saved with its name, guide URL and text", async () => {
  const { driver } = app;
  await clearPlaylists(driver);
  await openFileTab(driver);
  assert.equal((await pick(driver, files["Family.M3U8"])).style, "active");
  assert.equal(await driver.exec("return document.getElementById('localFileName').textContent"), "Family.M3U8");
  assert.equal(await driver.exec("return document.getElementById('title').value"), "Family");
  await expectVisible(driver, "#localFileName");
  await screenshot(app, "login-file-picked");
  await tap(driver, "#saveBtn");
  await waitFor(async () => new URL(await driver.url()).pathname.startsWith("/livetv"), "the live page");
  const state = await driver.exec("return JSON.parse(localStorage.getItem('xt_playlists'))");
  const e = state.entries.at(-1);
  assert.deepEqual(
    { type: e.type, title: e.title, sourceName: e.sourceName, epgUrl: e.epgUrl, content: e.content, selected: state.selectedId === e._id },
    { type: "local-m3u", title: "Family", sourceName: "Family.M3U8", epgUrl: "https://guide.example/epg.xml.gz", content: undefined, selected: true },
  );
  assert.equal(await driver.exec("return localStorage.getItem('xt_m3u_epg:' + arguments[0])", [e._id]), "https://guide.example/epg.xml.gz");
  const stored = await driver.execAsync(readStored, [e._id]);
  assert.equal(stored.ok, readFileSync(files["Family.M3U8"], "utf8"));
  // Saving warmed the new playlist's catalogue: its channel list is cached before the live page opens.
  const row = await driver.execAsync(readCachedList, [`xt_cache:${e._id}:m3u`]);
  assert.deepEqual(row.ok, 2);

  // Edit mode shows the stored file under its name.
  await driver.go(`${ORIGIN}/login/?edit=${e._id}`);
  await waitFor(() => driver.exec("return document.documentElement.dataset.loginReady === '1'"), "the edit page");
  assert.equal(await driver.exec("return document.getElementById('localFileName').textContent"), "Family.M3U8");
  assert.equal(await driver.exec("return document.querySelector('[data-pane=local-m3u]').hidden"), false);
  await driver.exec("document.getElementById('localFileName').scrollIntoView({ block: 'center' });");
  await expectVisible(driver, "#localFileName");
  await screenshot(app, "login-file-edit");
  // Renaming keeps the stored text.
  await driver.exec("document.getElementById('title').scrollIntoView({ block: 'center' });");
  await expectVisible(driver, "#title", { uncovered: true });
  await driver.type("#title", "Family 2");
  await tap(driver, "#saveBtn");
  await waitFor(async () => new URL(await driver.url()).pathname === "/", "the home page");
  const after = await driver.exec("return JSON.parse(localStorage.getItem('xt_playlists'))");
  assert.equal(after.entries.at(-1).title, "Family 2");
  assert.equal(after.entries.at(-1).sourceName, "Family.M3U8");
  assert.equal((await driver.execAsync(readStored, [e._id])).ok, readFileSync(files["Family.M3U8"], "utf8"));
});
