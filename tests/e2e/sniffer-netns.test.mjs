// The stream sniffer and the Add from website dialog with the real manifest probe: the program
// runs in a network namespace of the test's own where the site's addresses are public ones
// (203.0.113.0/24) with names in a hosts file of its own, so the probe fetches what it would
// fetch from a real site. The site (plain http) plays an ffmpeg-made HLS master of three
// variants from a CDN host over https (a test CA that only the namespace trusts) through
// hls.js, asks for a DASH manifest and for encrypted media, and requests manifests on a private
// address, on loopback written in short hexadecimal and on a ".local" name.
//
// Where things live: the servers and this test stay on the machine's side, the program (through
// its driver) in the namespace, one veth pair between them (see tests/support/netns.mjs). The
// servers then are plain in-process servers whose request logs the tests read directly, and
// the driver is one address away; nothing else needs to cross.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { ORIGIN, ROOT, bundleModuleExports, launch, programLog, waitFor, withLogOnFailure } from "../support/harness.mjs";
import { ffmpeg } from "../support/fake-media.mjs";
import { SYSTEM_BUNDLE, makeTestCertificates } from "../support/fake-https.mjs";
import { makeNetns, netnsUnavailable } from "../support/netns.mjs";
import { expectPicture, expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";
import { DIALOG, URL_FIELD, active, openByKeyboard, view } from "../support/website-dialog.mjs";

const { Parser: M3u8Parser } = createRequire(join(ROOT, "web/package.json"))("m3u8-parser");

const skip = netnsUnavailable() ?? false;
const SPACE = "\uE00D";

let ns, certs, media, app, site, privateSite, cdn;
let sitePort, privatePort, cdnPort;
// Every request each server saw: { server, host, path, probe, userAgent, referer }.
const requests = [];
const beacons = [];

// The probe is the program's own HTTP client; the page's requests come from the web engine,
// which always says which languages it reads.
const isProbe = (req) => !("accept-language" in req.headers);

const siteUrl = (path) => `http://site.test:${sitePort}${path}`;
const cdnUrl = (path) => `https://cdn.test:${cdnPort}${path}`;
const privateUrl = (path) => `http://${ns.privateHostAddress}:${privatePort}${path}`;
const localUrl = (path) => `http://studio.local:${sitePort}${path}`;
// A loopback address in the short hexadecimal form; the page's engine writes it out in full.
const hexLoopback = (path) => `http://0x7f.1:${sitePort}${path}`;
const loopbackUrl = (path) => `http://127.0.0.1:${sitePort}${path}`;

const MASTER = () => cdnUrl("/live/master.m3u8");
const VARIANTS = () => [0, 1, 2].map((i) => cdnUrl(`/live/v${i}/index.m3u8`));
// The same stream listed under a name that does not say "master", on the site, which sends it
// on to the CDN.
const BACKUP = () => siteUrl("/backup/playlist.m3u8");
const DASH = () => siteUrl("/dash/manifest.mpd");
const NOT_PUBLIC = () => [privateUrl("/private/index.m3u8"), loopbackUrl("/loop/index.m3u8"), localUrl("/local/index.m3u8")];

// The page: hls.js plays the master; once it has a level loaded the page asks for every variant
// and the other manifests itself, in an order the ranking then keeps, and for encrypted media.
const WATCH_PAGE = (n, urls) => `<!doctype html><html><head><title>watch ${n}</title>
<link rel="icon" href="/static/icon.png"><script src="/static/hls.min.js"></script></head><body>
<video id="v" muted playsinline></video>
<script>
  const n = ${JSON.stringify(n)}, urls = ${JSON.stringify(urls)};
  const beacon = (what, data) => fetch("/beacon", { method: "POST", body: JSON.stringify({ n, what, data }) }).catch(() => {});
  const get = (u) => fetch(u).then((r) => r.text(), () => null);
  (async () => {
    const hls = new Hls();
    const parsed = new Promise((res) => hls.on(Hls.Events.LEVEL_LOADED, () => res()));
    hls.on(Hls.Events.MANIFEST_PARSED, (e, d) => beacon("levels", d.levels.map((l) => [l.width, l.height, l.bitrate])));
    hls.loadSource(urls.master);
    hls.attachMedia(document.getElementById("v"));
    await parsed;
    for (const u of [...urls.variants, urls.backup, ...urls.notPublic]) await get(u);
    await new Promise((resolve) => {
      const x = new XMLHttpRequest();
      x.open("GET", urls.dash);
      x.onloadend = resolve;
      x.send();
    });
    try {
      await navigator.requestMediaKeySystemAccess("org.w3.clearkey", [{ initDataTypes: ["cenc"],
        videoCapabilities: [{ contentType: 'video/mp4; codecs="avc1.42E01E"' }] }]);
      beacon("drm", "granted");
    } catch (e) { beacon("drm", String(e && e.name)); }
  })();
</script></body></html>`;

// Three H.264 variants with AAC, cut into one-second segments, beside a master that lists them.
async function makeStream(dir) {
  const live = join(dir, "live");
  mkdirSync(live);
  await ffmpeg([
    "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=30",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=30",
    "-filter_complex", "[0:v]split=3[a][b][c];[b]scale=480:270[b2];[c]scale=320:180[c2]",
    "-map", "[a]", "-map", "[b2]", "-map", "[c2]", "-map", "1:a", "-map", "1:a", "-map", "1:a",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25",
    "-b:v:0", "1400k", "-b:v:1", "700k", "-b:v:2", "300k", "-c:a", "aac", "-b:a", "64k",
    "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod", "-master_pl_name", "master.m3u8",
    "-var_stream_map", "v:0,a:0 v:1,a:1 v:2,a:2", "-hls_segment_filename", "v%v/seg%d.ts", "v%v/index.m3u8",
  ], live);
  const master = readFileSync(join(live, "master.m3u8"), "utf8");
  mkdirSync(join(dir, "backup"));
  writeFileSync(join(dir, "backup", "playlist.m3u8"), master.replace(/^(v\d)\//gm, "../live/$1/"));
  await ffmpeg(["-f", "lavfi", "-i", "color=c=0x2a9d8f:s=32x32", "-frames:v", "1", join(dir, "icon.png")], dir);
  return { dir, master };
}

const TYPES = { ".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t", ".png": "image/png" };

// One handler for the site's and the CDN's servers; `server` names the one that answered.
const handler = (server) => (req, res) => {
  let body = "";
  req.on("data", (d) => (body += d));
  req.on("end", () => {
    const url = new URL(req.url, "http://x");
    if (url.pathname !== "/beacon") requests.push({
      server, host: req.headers.host, path: url.pathname, probe: isProbe(req),
      userAgent: req.headers["user-agent"] ?? null, referer: req.headers.referer ?? null,
    });
    const cors = { "access-control-allow-origin": "*" };
    if (url.pathname === "/beacon") {
      beacons.push(JSON.parse(body));
      return res.writeHead(204).end();
    }
    if (server === "site" && url.pathname === "/watch") {
      const page = WATCH_PAGE(url.searchParams.get("n"), {
        master: MASTER(), variants: VARIANTS(), backup: BACKUP(), notPublic: [privateUrl("/private/index.m3u8"),
          hexLoopback("/loop/index.m3u8"), localUrl("/local/index.m3u8")], dash: DASH(),
      });
      return res.writeHead(200, { "content-type": "text/html" }).end(page);
    }
    if (url.pathname === "/static/hls.min.js")
      return res.writeHead(200, { "content-type": "text/javascript" }).end(readFileSync(join(ROOT, "web/node_modules/hls.js/dist/hls.min.js")));
    if (url.pathname === "/static/icon.png") return res.writeHead(200, { "content-type": "image/png" }).end(readFileSync(join(media.dir, "icon.png")));
    if (url.pathname === "/dash/manifest.mpd") return res.writeHead(200, { "content-type": "application/dash+xml" }).end("<MPD/>");
    if (server === "site" && url.pathname === "/backup/playlist.m3u8")
      return res.writeHead(302, { location: cdnUrl(url.pathname) }).end();
    if (url.pathname.endsWith(".m3u8") && server !== "cdn") return res.writeHead(200, { "content-type": TYPES[".m3u8"] }).end("#EXTM3U\n");
    if (server === "cdn" && /^\/(live|backup)\/[\w/.]+$/.test(url.pathname) && !url.pathname.includes("..")) {
      try {
        const data = readFileSync(join(media.dir, url.pathname));
        return res.writeHead(200, { ...cors, "content-type": TYPES[extname(url.pathname)] ?? "application/octet-stream" }).end(data);
      } catch {}
    }
    res.writeHead(404, cors).end();
  });
};

const listen = (server, address) => new Promise((r) => server.listen(0, address, () => r(server.address().port)));

before(async () => {
  if (skip) return;
  media = await makeStream(mkdtempSync(join(tmpdir(), "xt-sniff-ns-")));
  certs = makeTestCertificates(["cdn.test"]);
  ns = makeNetns({
    hosts: { "site.test": "host", "cdn.test": "host", "studio.local": "host" },
    binds: { [certs.bundle]: SYSTEM_BUNDLE },
  });
  site = createServer(handler("site"));
  privateSite = createServer(handler("private"));
  cdn = createHttpsServer({ key: certs.key, cert: certs.cert }, handler("cdn"));
  sitePort = await listen(site, ns.hostAddress);
  privatePort = await listen(privateSite, ns.privateHostAddress);
  cdnPort = await listen(cdn, ns.hostAddress);
  // No public name resolves in the namespace and nothing there leads out: the refusing proxy
  // that keeps other tests' programs from public services has nothing to guard here, and would
  // stand between the page and the CDN.
  app = await launch({
    wrap: ns.wrap,
    driverHost: ns.nsAddress,
    env: { https_proxy: "", HTTPS_PROXY: "", no_proxy: "", NO_PROXY: "" },
  });
});

after(async () => {
  await app?.close();
  for (const s of [site, privateSite, cdn]) await new Promise((r) => (s ? s.close(r) : r()));
  ns?.close();
  certs?.remove();
  if (media) rmSync(media.dir, { recursive: true, force: true });
});

const probesOf = (url) => {
  const u = new URL(url);
  return requests.filter((r) => r.probe && r.host === u.host && r.path === u.pathname);
};
const pageRequestsOf = (url) => {
  const u = new URL(url);
  return requests.filter((r) => !r.probe && r.host === u.host && r.path === u.pathname);
};

test("the sniffer hears each manifest of a public site once, its DRM request and its icon", { skip }, async () => {
  const d = app.driver;
  await d.execAsync(`window.__sn = { candidates: [], drm: 0, done: [] };
    await window.__XT_NATIVE__.listen("xt:sniff-candidate", (p) => window.__sn.candidates.push(p));
    await window.__XT_NATIVE__.listen("xt:sniff-drm", () => window.__sn.drm++);
    await window.__XT_NATIVE__.listen("xt:sniff-done", (p) => window.__sn.done.push(p));`);
  const events = () => d.exec(`return JSON.parse(JSON.stringify(window.__sn))`);
  assert.deepEqual(await d.invoke("sniff_page", { url: siteUrl("/watch?n=events"), timeoutMs: 120000 }), { ok: null });
  await waitFor(() => beacons.some((b) => b.n === "events" && b.what === "drm"), "the page's key-system request", 90000);
  await waitFor(async () => (await events()).drm > 0, "the DRM report");
  const e = await events();
  // The variant hls.js starts with was asked for twice (by hls.js and by the page): one report.
  assert.deepEqual(e.candidates.map((c) => c.url).sort(), [...ALL()].sort(), "each manifest once");
  for (const c of e.candidates) assert.equal(c.referer, siteUrl("/watch?n=events"));
  // hls.js plays the master from the CDN over https: it read the three variants and fetches media.
  await waitFor(() => beacons.some((b) => b.n === "events" && b.what === "levels"), "hls.js to read the master");
  assert.equal(beacons.find((b) => b.n === "events" && b.what === "levels").data.length, 3);
  await waitFor(() => requests.some((r) => r.server === "cdn" && !r.probe && /^\/live\/v\d\/seg\d+\.ts$/.test(r.path)), "a segment from the CDN");
  assert.deepEqual(await d.invoke("cancel_sniff", {}), { ok: null });
  await waitFor(async () => (await events()).done.length > 0, "xt:sniff-done");
  assert.deepEqual((await events()).done, [{ favicon: siteUrl("/static/icon.png") }]);
});

// The labels the dialog must show, from the master as m3u8-parser reads it.
function expectedLabels() {
  const p = new M3u8Parser();
  p.push(media.master);
  p.end();
  const variants = p.manifest.playlists.map((pl) => ({ uri: pl.uri, ...pl.attributes.RESOLUTION, bandwidth: pl.attributes.BANDWIDTH }));
  assert.equal(variants.length, 3);
  const label = (v) => `${v.height}p · ${(v.bandwidth / 1e6).toFixed(1)} Mbps`;
  const tallest = variants.reduce((a, b) => (b.height > a.height ? b : a));
  return {
    master: label(tallest),
    byUrl: Object.fromEntries(variants.map((v) => [cdnUrl(`/live/${v.uri}`), `Video · ${label(v)}`])),
  };
}

const rowsShown = (d) =>
  d.exec(`return Array.from(document.querySelectorAll("#add-from-website-dialog .sniffer-dialog__row"), (r) => {
    const chip = r.querySelector(".sniffer-dialog__quality"), master = r.querySelector(".sniffer-dialog__badge--master");
    return { label: chip.hidden ? null : chip.textContent, master: !master.hidden, detail: r.querySelector(".sniffer-dialog__detail").textContent };
  });`);

// The dialog shows each row's host and path (short enough here to be shown whole): the row's URL
// among the ones the page asked for.
const ALL = () => [MASTER(), ...VARIANTS(), BACKUP(), ...NOT_PUBLIC(), DASH()];
const detailOf = (url) => {
  const u = new URL(url);
  return `${u.host}${u.pathname}${u.search}`;
};
const rowUrls = async (d) => (await rowsShown(d)).map((r) => ALL().find((u) => detailOf(u) === r.detail) ?? r.detail);

async function searchSite(d, n) {
  await d.go(`${ORIGIN}/settings`);
  await openByKeyboard(d);
  await d.type(URL_FIELD, siteUrl(`/watch?n=${n}`));
  await d.press("Enter");
  await waitFor(async () => (await view(d)) === "results", "the results view", 120000);
}

// A real pointer moved onto the element.
async function hover(d, selector) {
  await d.exec(`document.querySelector(arguments[0]).scrollIntoView({ block: "nearest" });`, [selector]);
  const el = await d.request("POST", d.s("/element"), { using: "css selector", value: selector });
  await d.request("POST", d.s("/actions"), {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
      actions: [{ type: "pointerMove", duration: 0, origin: el, x: 0, y: 0 }] }],
  });
}

test("the dialog probes three rows, a fourth on hover, labels them from the manifests, and saves one that Live TV plays", { skip }, async () => {
  const d = app.driver;
  const want = expectedLabels();
  await withLogOnFailure(app.home, /sniffer|safe-fetch/, async () => {
    await searchSite(d, "dialog");
    // Masters first, then the other HLS streams in the order the page asked for them (hls.js
    // takes the variant it starts with before the page's own requests), DASH last.
    const urls = await rowUrls(d);
    assert.equal(urls[0], MASTER());
    assert.deepEqual(urls.slice(1, 4).sort(), [...VARIANTS()].sort());
    assert.deepEqual(urls.slice(4), [BACKUP(), ...NOT_PUBLIC(), DASH()]);

    // The first three HLS rows are probed at once: the master labels its variants.
    await waitFor(async () => (await rowsShown(d)).slice(0, 4).every((r) => r.label), "the master's labels", 30000);
    let rows = await rowsShown(d);
    assert.deepEqual(rows.map((r) => r.label), [want.master, ...urls.slice(1, 4).map((u) => want.byUrl[u]), null, null, null, null, null]);
    assert.deepEqual(rows.map((r) => r.master), [true, false, false, false, false, false, false, false, false]);
    await waitFor(() => [MASTER(), urls[1], urls[2]].every((u) => probesOf(u).length > 0), "the three probes at the site");
    assert.deepEqual([MASTER(), urls[1], urls[2]].map((u) => probesOf(u).length), [1, 1, 1]);
    // (hls.js in the sniffer window asked for the master too: the probe is told apart.)
    assert.ok(pageRequestsOf(MASTER()).length > 0);
    assert.deepEqual([urls[3], BACKUP()].map((u) => probesOf(u).length), [0, 0], "no more than three at once");

    // The fourth probe comes with the pointer: the backup list is a master as well.
    await hover(d, `${DIALOG} [data-sniffer-index="4"]`);
    await waitFor(async () => (await rowsShown(d))[4].label, "the backup row's label");
    rows = await rowsShown(d);
    assert.deepEqual([rows[4].label, rows[4].master], [want.master, true]);
    // Through the site's redirect to the CDN, over https, by the probe itself.
    assert.deepEqual([probesOf(BACKUP()).length, probesOf(cdnUrl("/backup/playlist.m3u8")).length], [1, 1]);
    // Every probe, at every hop, spoke as the page did.
    const probes = requests.filter((r) => r.probe);
    assert.equal(probes.length, 5);
    for (const r of probes) {
      assert.equal(r.referer, siteUrl("/watch?n=dialog"), r.path);
      assert.match(r.userAgent, /AppleWebKit/, r.path);
    }
    await waitFor(() => d.exec(`return document.getAnimations().every((a) => a.playState !== "running");`), "the dialog at rest");
    await expectVisible(d, `${DIALOG} [data-sniffer-index="1"] .sniffer-dialog__quality`, { uncovered: true });
    await expectVisible(d, `${DIALOG} [data-sniffer-index="0"] .sniffer-dialog__badge--master`, { uncovered: true });
    await expectTranslated(d, "en");
    await screenshot(app, "sniffer-netns-results");

    // Private, loopback and ".local" rows are never probed, by pointer or focus either; the page's
    // own requests show that the site would have answered.
    for (const i of [5, 6, 7]) {
      await hover(d, `${DIALOG} [data-sniffer-index="${i}"]`);
      await d.exec(`document.querySelector('${DIALOG} [data-sniffer-row="${i}"]').focus();`);
    }
    await d.exec(`document.querySelector('${DIALOG} [data-sniffer-index="8"]').scrollIntoView({ block: "nearest" });`);
    await expectVisible(d, `${DIALOG} [data-sniffer-index="8"] .sniffer-dialog__badge--dash`, { uncovered: true });
    await screenshot(app, "sniffer-netns-results-end");
    await hover(d, `${DIALOG} [data-sniffer-index="0"]`);
    await d.exec(`document.querySelector('${DIALOG} [data-sniffer-row="0"]').focus();`);
    for (const u of [privateUrl("/private/index.m3u8"), localUrl("/local/index.m3u8")]) {
      assert.ok(pageRequestsOf(u).length > 0, `the page reached ${u}`);
      assert.deepEqual(probesOf(u), [], `no probe of ${u}`);
    }
    // Nor handed to the native probe at all (which would have refused them).
    assert.doesNotMatch(programLog(app.home), /probe_manifest failed/);
    assert.deepEqual((await rowsShown(d)).slice(5).map((r) => r.label), [null, null, null, null]);

    // Save by keyboard: the master as an M3U playlist, the active one.
    await d.press("Enter");
    await waitFor(async () => (await view(d)) === "name", "the name view");
    assert.equal(await active(d), "add-from-website-dialog-name");
    await d.type("#add-from-website-dialog-name", "Netns Live");
    await d.exec(`document.querySelector("${DIALOG} [data-sniffer-save]").focus();`);
    await d.press("Enter");
    await waitFor(async () => (await view(d)) === null, "the dialog to close after the save", 30000);
  });

  const store = await bundleModuleExports("playlist-store.ts", "XtStore");
  await d.exec(`(0, eval)(arguments[0]);`, [store]);
  const saved = await d.execAsync(`return (await XtStore.playlistStore.getEntries()).filter((e) => e.title === "Netns Live").map((e) => ({ type: e.type, url: e.url, sourcePageUrl: e.sourcePageUrl ?? null }));`);
  assert.deepEqual(saved.ok, [{ type: "m3u", url: MASTER(), sourcePageUrl: siteUrl("/watch?n=dialog") }]);

  // Live TV plays it: the one "Live stream" channel of the entry, frames from the CDN.
  await d.go(`${ORIGIN}/livetv/`);
  await waitFor(async () => (await d.exec(`return document.getElementById("list-status")?.dataset.channelCount ?? "";`)) === "1", "the one-channel list", 60000);
  await d.click("#viewport [data-channel-id]");
  await waitFor(() => d.exec(`const v = document.querySelector("#player-wrap video");
    return !!v && v.currentTime > 0.5 && (v.getVideoPlaybackQuality?.().totalVideoFrames ?? 0) > 0;`), "the stream to play", 90000);
  await expectPicture(app, "#player-wrap video");
  await screenshot(app, "sniffer-netns-playing");
  assert.ok(pageRequestsOf(cdnUrl("/live/v0/seg1.ts")).length + pageRequestsOf(cdnUrl("/live/v1/seg1.ts")).length +
    pageRequestsOf(cdnUrl("/live/v2/seg1.ts")).length > 0, "segments from the CDN");
});

test("the selected rows go into a new custom playlist", { skip }, async () => {
  const d = app.driver;
  await searchSite(d, "custom");
  // By keyboard: Space on the boxes of the three variant rows.
  for (const i of [1, 2, 3]) {
    await d.exec(`document.querySelector('${DIALOG} [data-sniffer-select="${i}"]').focus();`);
    await d.press(SPACE);
  }
  const addSelected = `${DIALOG} [data-sniffer-add-selected]`;
  await expectVisible(d, addSelected, { uncovered: true });
  assert.equal(await d.exec(`return document.querySelector(arguments[0]).textContent;`, [addSelected]), "Add 3 to custom playlist");
  const names = await d.exec(`return [1, 2, 3].map((i) => document.querySelector('${DIALOG} [data-sniffer-index="' + i + '"] .sniffer-dialog__name').textContent);`);
  const urls = (await rowUrls(d)).slice(1, 4);
  assert.deepEqual([...urls].sort(), [...VARIANTS()].sort());
  await d.exec(`document.querySelector(arguments[0]).focus();`, [addSelected]);
  await d.press("Enter");
  await expectVisible(d, "#add-to-custom-dialog [data-add-to-custom-new]");
  await d.exec(`document.querySelector("#add-to-custom-dialog [data-add-to-custom-new]").focus();`);
  await d.press("Enter");
  await d.type("#add-to-custom-dialog [data-add-to-custom-name]", "Sniffed mix");
  await d.exec(`document.querySelector("#add-to-custom-dialog [data-add-to-custom-create]").focus();`);
  await d.press("Enter");
  await waitFor(async () => (await view(d)) === null, "the dialog to close after the add", 30000);

  const bundle = await bundleModuleExports("custom-playlist.ts", "XtCustom");
  const store = await bundleModuleExports("playlist-store.ts", "XtStore");
  await d.exec(`(0, eval)(arguments[0]); (0, eval)(arguments[1]);`, [bundle, store]);
  const doc = await d.execAsync(`const e = (await XtStore.playlistStore.getEntries()).find((x) => x.type === "custom" && x.title === "Sniffed mix");
    return e ? await XtCustom.loadCustomDoc(e._id) : null;`);
  assert.ok(doc.ok, JSON.stringify(doc));
  const channels = doc.ok.channels.map((c) => [c.sources[0].kind, c.sources[0].url, c.sources[0].referer, c.overrides.name]);
  assert.deepEqual(channels, urls.map((u, i) => ["direct", u, siteUrl("/watch?n=custom"), names[i]]));
});
