// The guide in the real program: the page parser on WebKit's XML parser and the worker's scanner
// agree; the worker the build emits loads from the internal origin and streams gzip feeds; a
// 2,000-channel gzip guide from the fake provider loads and a reload is answered after a 304;
// a gzip bomb fails with the size message and the web process lives on.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readdirSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createGzip } from "node:zlib";
import { Readable } from "node:stream";
import { moduleFile, bundlePageModule, sharedProgram, ORIGIN, ROOT } from "../support/harness.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";
import { startFakeProvider, makeCatalogue } from "../support/fake-provider.mjs";

const WEB = join(ROOT, "web");
let bundle;
let fake;
let bomb;
let entryDir;
let workerPath;
let app;
// One program for the file: each test adds playlists of its own and opens a page of its own.
const shared = sharedProgram({ onStart: (started) => (app = started) });

// Inflates to 1 GiB + 1 MiB of blanks inside a <tv> element, from about a mebibyte on the wire.
async function gzipBomb() {
  const total = 1024 * 1024 * 1024 + 1024 * 1024;
  const block = Buffer.alloc(1024 * 1024, 0x20);
  let sent = 0;
  const src = new Readable({
    read() {
      if (sent === 0) this.push("<tv>");
      if (sent >= total) return this.push(null);
      sent += block.length;
      this.push(block);
    },
  });
  const parts = [];
  for await (const c of src.pipe(createGzip({ level: 9 }))) parts.push(c);
  return Buffer.concat(parts);
}

before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-epg-e2e-"));
  const entry = join(entryDir, "entry.ts");
  writeFileSync(
    entry,
    `export * from ${JSON.stringify(moduleFile("epg-data.ts"))};
export { parseXmlTvText } from ${JSON.stringify(moduleFile("epg-xmltv.ts"))};
export { setEpgWorkerFactory, streamNowNextToWorker } from ${JSON.stringify(moduleFile("epg-worker-client.ts"))};
export { parseNowNextText } from ${JSON.stringify(moduleFile("epg-nownext.ts"))};
export { playlistStore } from ${JSON.stringify(moduleFile("playlist-store.ts"))};
export { XMLTV_FIXTURES, FIXTURE_NOW } from ${JSON.stringify(join(ROOT, "tests/web/support/xmltv-fixtures.ts"))};
export { generateXmltv } from ${JSON.stringify(join(ROOT, "tests/web/support/xmltv-gen.ts"))};\n`,
  );
  bundle = await bundlePageModule(entry, "XtEpg");
  const worker = readdirSync(join(WEB, "dist/_astro")).find((f) => /^epg-worker-[\w-]+\.js$/.test(f));
  assert.ok(worker, "the build emits the guide worker");
  workerPath = `/_astro/${worker}`;
  fake = await startFakeProvider({ catalogue: makeCatalogue({ liveChannels: 2000 }), xmltvGzip: true });
  const bombBody = await gzipBomb();
  bomb = createServer((req, res) => {
    res.writeHead(200, { "content-type": "application/gzip", "content-length": String(bombBody.length) });
    res.end(bombBody);
  });
  await new Promise((r) => bomb.listen(0, "127.0.0.1", r));
  await shared.start();
});

after(async () => {
  await shared.close();
  await fake?.close();
  await new Promise((r) => (bomb ? bomb.close(r) : r()));
  rmSync(entryDir, { recursive: true, force: true });
});

// The start page, opened anew: the test's modules go into a page of their own.
async function startPage() {
  await app.driver.go(`${ORIGIN}/`);
  return app.driver;
}

async function load(driver) {
  await driver.exec(`(0, eval)(arguments[0]); XtEpg.setEpgWorkerFactory(() => new Worker(arguments[1], { type: "module" }));`, [bundle, workerPath]);
}

test("the page parser, the worker scanner and the emitted worker read every fixture alike", async () => {
  const driver = await startPage();
  await load(driver);
  const r = await driver.execAsync(`
    const plain = (r) => JSON.stringify({ p: [...r.programmes], n: [...r.channelNames], z: r.hasExplicitTimezones });
    const out = [];
    for (const f of XtEpg.XMLTV_FIXTURES) {
      const page = XtEpg.parseXmlTv(f.xml, null, XtEpg.FIXTURE_NOW);
      const scanner = XtEpg.parseXmlTvText(f.xml, null, XtEpg.FIXTURE_NOW);
      out.push([f.name, plain(page) === plain(scanner), page.programmes.size, plain(page).length]);
    }
    // the page parser's own failure text
    let broken = "";
    try { XtEpg.parseXmlTv("<tv><programme></tv>", null); } catch (e) { broken = e.message; }
    return { out, broken };
  `);
  assert.ok(r.ok, r.err);
  for (const [name, same, channels] of r.ok.out) {
    assert.ok(channels > 0, `${name}: programmes found`);
    assert.equal(same, true, `${name}: page parser and worker scanner agree`);
  }
  assert.match(r.ok.broken, /^XMLTV parse error: .+/);

  // The emitted worker, started from the internal origin, gives the scanner's result for a
  // whole text, and the same now/next for a gzip stream as for the text.
  const w = await driver.execAsync(`
    const xml = XtEpg.generateXmltv({ channels: 50, perChannel: 48, startMs: Date.now() - 12 * 3600e3, seed: 4 });
    const plain = (r) => JSON.stringify([...r.programmes]);
    const full = await XtEpg.parseXmlTvOffMain(xml, null);
    const gz = await new Response(new Blob([xml]).stream().pipeThrough(new CompressionStream("gzip"))).arrayBuffer();
    const now = Date.now();
    const streamed = await XtEpg.streamNowNextToWorker(new Blob([gz]).stream(), "t1", now, (b) => XtEpg.detectGzip("", b));
    const text = await XtEpg.parseXmlTvNowNextOffMain(xml, now, "t2");
    return {
      full: plain(full) === plain(XtEpg.parseXmlTvText(xml, null)),
      channels: full.programmes.size,
      nowNext: streamed.programmes.size,
      streamedAsText: plain(streamed) === plain(text) && plain(text) === plain(XtEpg.parseNowNextText(xml, now)),
    };
  `);
  assert.ok(w.ok, w.err);
  assert.deepEqual(w.ok, { full: true, channels: 50, nowNext: 50, streamedAsText: true });
});

test("a 2,000-channel gzip guide loads, and a reload is answered from the parsed row after a 304", async () => {
  const { driver } = app;
  // A page without playlist state of its own, which could write an older copy over the new entry.
  await driver.go(`${ORIGIN}/receiver`);
  await load(driver);
  const spec = { type: "xtream", title: "Guide", serverUrl: fake.url, username: fake.username, password: fake.password };
  fake.log.clear();
  const r = await driver.execAsync(`
    const e = await XtEpg.playlistStore.addEntry(a[0]);
    const creds = { host: a[0].serverUrl, port: "", user: a[0].username, pass: a[0].password, liveContainer: "m3u8" };
    const statuses = [];
    document.addEventListener("xt:epg-source-status", (ev) => statuses.push(ev.detail.sources));
    const first = await XtEpg.loadProgrammes(e._id, creds);
    const channels = first ? first.programmes.size : -1;
    const some = first ? first.programmes.get("zdf.de") : null;
    const again = await XtEpg.loadProgrammes(e._id, creds, { force: true });
    const nn = await XtEpg.loadProgrammes(e._id, creds, { epgMode: "now-next" });
    const now = XtEpg.getNowNext(nn.programmes, "zdf.de", Date.now());
    const full = XtEpg.getNowNext(again.programmes, "zdf.de", Date.now());
    const one = await XtEpg.getProgrammesForChannel(e._id, "zdf.de", null);
    return {
      channels,
      againChannels: again ? again.programmes.size : -1,
      sameZdf: JSON.stringify(some) === JSON.stringify(again.programmes.get("zdf.de")),
      statuses,
      nowNext: [nn.epgMode, nn.programmes.size, now.current && now.current.title, full.current && full.current.title],
      oneChannel: one.length === some.length,
    };
  `, [spec]);
  assert.ok(r.ok, r.err);
  assert.equal(r.ok.channels, 2000);
  assert.equal(r.ok.againChannels, 2000);
  assert.equal(r.ok.sameZdf, true);
  assert.deepEqual(r.ok.statuses.map((s) => s.map((x) => [x.status, x.cached])), [[["ok", false]], [["ok", true]], [["ok", false]]]);
  const guideAsks = fake.log.filter((e) => e.path === "/xmltv.php");
  assert.equal(guideAsks[0].headers["if-none-match"], undefined);
  assert.match(guideAsks[1].headers["if-none-match"] ?? "", /^"[0-9a-f]{16}"$/);
  const [mode, size, nowTitle, fullTitle] = r.ok.nowNext;
  assert.equal(mode, "now-next");
  assert.equal(size, 2000);
  assert.ok(nowTitle, "a programme runs now");
  assert.equal(nowTitle, fullTitle);
  assert.equal(r.ok.oneChannel, true);
  // One channel's list came from the bytes the worker kept of the now/next stream, not a new download.
  assert.equal(guideAsks.length, 3);

  // A new page has no guide in memory: the conditional request's 304 is answered from the
  // parsed row the catalogue cache kept in IndexedDB.
  fake.log.clear();
  // A page that loads no guide of its own (the guide grid would ask for it too).
  await driver.go(`${ORIGIN}/receiver?fresh=1`);
  await load(driver);
  const after = await driver.execAsync(`
    const e = (await XtEpg.playlistStore.getEntries()).find((x) => x.title === "Guide");
    const creds = { host: a[0].serverUrl, port: "", user: a[0].username, pass: a[0].password, liveContainer: "m3u8" };
    let sources = null;
    document.addEventListener("xt:epg-source-status", (ev) => (sources = ev.detail.sources));
    const rec = await XtEpg.loadProgrammes(e._id, creds);
    return { channels: rec ? rec.programmes.size : -1, sources: sources.map((x) => [x.status, x.cached]) };
  `, [spec]);
  assert.ok(after.ok, after.err);
  assert.deepEqual(after.ok, { channels: 2000, sources: [["ok", true]] });
  const asks = fake.log.filter((e) => e.path === "/xmltv.php");
  assert.equal(asks.length, 1);
  assert.match(asks[0].headers["if-none-match"] ?? "", /^"[0-9a-f]{16}"$/);
});

test("one guide named twice in other spellings is downloaded once, from the URL as first given", async () => {
  // A password with "/", a blank and "!" is escaped by the provider feed and written out by the user.
  const own = await startFakeProvider({ username: "bob", password: "p/a ss!" });
  try {
    const driver = await startPage();
    await load(driver);
    const base = own.url.replace("http://", "HTTP://");
    const spec = {
      type: "xtream",
      title: "Spelled twice",
      serverUrl: own.url,
      username: own.username,
      password: own.password,
      additionalEpgUrls: [`${base}/xmltv.php?username=bob&password=p/a+ss%21#tonight`, `${own.url}/xmltv.php?username=bob&password=p%2fa%20ss!`],
    };
    own.log.clear();
    const r = await driver.execAsync(`
      const e = await XtEpg.playlistStore.addEntry(a[0]);
      let sources = null;
      document.addEventListener("xt:epg-source-status", (ev) => (sources = ev.detail.sources));
      const rec = await XtEpg.loadProgrammes(e._id, { host: a[0].serverUrl, port: "", user: a[0].username, pass: a[0].password, liveContainer: "m3u8" });
      return { channels: rec ? rec.programmes.size : -1, sources: sources.map((s) => [s.url, s.source, s.status]) };
    `, [spec]);
    assert.ok(r.ok, r.err);
    assert.ok(r.ok.channels > 0, "the guide loaded");
    assert.deepEqual(r.ok.sources, [[`${own.url}/xmltv.php?username=bob&password=p%2Fa%20ss!`, "xtream-default", "ok"]]);
    const asks = own.log.filter((e) => e.path === "/xmltv.php");
    assert.equal(asks.length, 1);
    assert.equal(asks[0].query.password, "p/a ss!");
  } finally {
    await own.close();
  }
});

test("a gzip bomb fails with the size message and the web process lives on", async () => {
  const driver = await startPage();
  await load(driver);
  const url = `http://127.0.0.1:${bomb.address().port}/guide.xml.gz`;
  const r = await driver.execAsync(`
    const origin = performance.timeOrigin;
    const tested = await XtEpg.testEpgSource(a[0]);
    return { tested, origin };
  `, [url]);
  assert.ok(r.ok, r.err);
  assert.deepEqual(r.ok.tested, { ok: false, error: "EPG payload is larger than 1 GiB once decompressed; refusing to load it." });
  // Same document, same globals: the web process did not crash and reload the page.
  const still = await driver.execAsync(`return { origin: performance.timeOrigin, loaded: typeof XtEpg };`);
  assert.deepEqual(still.ok, { origin: r.ok.origin, loaded: "object" });
});

// A program whose web process an earlier test lost is started again for this one.
test("the programme dialog offers what fits the programme's time", (t) => shared.again(t, async () => {
  const driver = await startPage();
  await load(driver);
  const r = await driver.execAsync(`
    const H = 3600e3, now = Date.now();
    const calls = [];
    const look = () => {
      const d = document.getElementById("programme-dialog");
      return {
        open: d.open,
        meta: d.querySelector("[data-programme-meta]").textContent,
        title: d.querySelector("h2").textContent,
        time: d.querySelector("[data-programme-time]").textContent,
        paras: [...d.querySelectorAll("[data-programme-desc] p")].map((p) => p.innerHTML),
        actions: d.querySelector("[data-programme-actions]").hidden ? [] : [...d.querySelectorAll("[data-programme-action]")].map((b) => b.textContent),
        focused: document.activeElement && (document.activeElement.dataset.programmeAction || (document.activeElement.dataset.programmeClose !== undefined ? "close" : "")),
      };
    };
    const out = {};
    XtEpg.openProgrammeDialog({ channelName: "ZDF", title: "Ended show", start: now - 2 * H, stop: now - H, desc: "<b>bold</b>\\n\\nsecond", onCatchup: () => calls.push("catchup") });
    out.ended = look();
    document.querySelector("[data-programme-action]").click();
    out.afterAction = { open: document.getElementById("programme-dialog").open, calls: [...calls] };
    XtEpg.openProgrammeDialog({ channelName: "ZDF", title: "", start: now - H / 2, stop: now + H, channelId: 7, onWatchFromStart: () => calls.push("start") });
    out.live = look();
    document.getElementById("programme-dialog").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    out.afterEscape = document.getElementById("programme-dialog").open;
    XtEpg.openProgrammeDialog({ title: "Later", start: now + H, stop: now + H + 20 * 60e3, desc: "" });
    out.upcoming = look();
    return out;
  `);
  assert.ok(r.ok, r.err);
  const { ended, afterAction, live, afterEscape, upcoming } = r.ok;
  assert.equal(ended.open, true);
  assert.match(ended.meta, /^ZDF · Ended · \S+/);
  assert.equal(ended.title, "Ended show");
  assert.match(ended.time, /^\d{1,2}:\d\d( [AP]M)? – \d{1,2}:\d\d( [AP]M)? · 1h$/);
  assert.deepEqual(ended.paras, ["&lt;b&gt;bold&lt;/b&gt;", "second"]);
  assert.deepEqual(ended.actions, ["Watch from archive"]);
  assert.equal(ended.focused, "programme.watchCatchup");
  assert.deepEqual(afterAction, { open: false, calls: ["catchup"] });
  assert.equal(live.meta, "ZDF · Live now");
  assert.equal(live.title, "Untitled");
  assert.match(live.time, / · 1h 30m$/);
  assert.deepEqual(live.actions, ["Watch now", "Watch from the start"]);
  assert.equal(afterEscape, false);
  assert.match(upcoming.meta, /^Upcoming · /);
  assert.match(upcoming.time, / · 20m$/);
  assert.deepEqual(upcoming.paras, ["No description available."]);
  assert.deepEqual(upcoming.actions, []);
  assert.equal(upcoming.focused, "close");

  // On screen, over the page: each kind of programme with its actions.
  const shows = [
    ["ended", `{ channelName: "ZDF", title: "Ended show", start: now - 2 * H, stop: now - H, desc: "A long description of the programme that runs over more than one line of the dialog.\\n\\nsecond", onCatchup: () => {} }`],
    ["live", `{ channelName: "ZDF", title: "News at noon", start: now - H / 2, stop: now + H, channelId: 7, onWatchFromStart: () => {} }`],
  ];
  for (const [name, spec] of shows) {
    await driver.exec(`const H = 3600e3, now = Date.now(); XtEpg.openProgrammeDialog(${spec});`);
    for (const part of ["h2", "[data-programme-time]", "[data-programme-desc]", "[data-programme-action]", "[data-programme-close]"]) {
      await expectVisible(driver, `#programme-dialog ${part}`, { uncovered: true });
    }
    await screenshot(app, `epg-programme-dialog-${name}`);
    await driver.exec(`document.getElementById("programme-dialog").close();`);
  }
}));
