// The Add from website dialog in the real program, worked by keyboard from the settings page: the
// input view refuses an ftp address; a page that cannot be reached ends in the "no stream found"
// view when the sniffer's time runs out; Back, Escape, and the dialog in German. A loopback page
// whose player asks for manifests is sniffed for real and one of them saved as a playlist. The
// probe labels are drawn here by the dialog module given a sniffer and probe of the test's own
// (the real probe refuses loopback addresses, as it must); sniffer-netns.test.mjs draws them
// with the real probe from a site on public addresses.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bundleModuleExports, launch, programLog, waitFor, ORIGIN } from "../support/harness.mjs";
import { switchPageLanguage } from "../support/page-i18n.mjs";
import { expectNotVisible, expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";
import { DIALOG, OPEN_BTN, URL_FIELD, active, openByKeyboard, view } from "../support/website-dialog.mjs";

// The window frame's title bar buttons carry fixed English labels in every language.
const FRAME = { ignore: ["Close"] };

let app, bundle, storeBundle, iconServer, iconUrl, dir, site, siteUrl;

// A page whose player asks for an HLS master, a media playlist and a DASH manifest.
const WATCH = `<!doctype html><html><head><title>watch</title><link rel="icon" href="/icon.png"></head><body><script>
  fetch("/media/master.m3u8?token=abc").then(() => fetch("live/index.m3u8")).then(() => {
    const x = new XMLHttpRequest(); x.open("GET", "/dash/manifest.mpd"); x.send();
  });
</script></body></html>`;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "xt-sniffer-e2e-"));
  const png = join(dir, "icon.png");
  execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=0xe76f51:s=32x32", "-frames:v", "1", png]);
  const body = readFileSync(png);
  iconServer = createServer((req, res) => {
    if (req.url !== "/icon.png") return res.writeHead(404).end();
    res.writeHead(200, { "content-type": "image/png", "content-length": body.length }).end(body);
  });
  await new Promise((r) => iconServer.listen(0, "127.0.0.1", r));
  iconUrl = `http://127.0.0.1:${iconServer.address().port}/icon.png`;
  bundle = await bundleModuleExports("add-from-website-dialog.ts", "XtSniff");
  storeBundle = await bundleModuleExports("playlist-store.ts", "XtStore");
  site = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    if (path === "/watch") return res.writeHead(200, { "content-type": "text/html" }).end(WATCH);
    if (path.endsWith(".m3u8")) return res.writeHead(200, { "content-type": "application/vnd.apple.mpegurl" }).end("#EXTM3U\n");
    if (path.endsWith(".mpd")) return res.writeHead(200, { "content-type": "application/dash+xml" }).end("<MPD/>");
    res.writeHead(404).end();
  });
  await new Promise((r) => site.listen(0, "127.0.0.1", r));
  siteUrl = `http://127.0.0.1:${site.address().port}`;
  app = await launch();
});

after(async () => {
  await app?.close();
  await new Promise((r) => (iconServer ? iconServer.close(r) : r()));
  await new Promise((r) => (site ? site.close(r) : r()));
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test("the dialog refuses an ftp address and says so when a page shows no stream", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/settings`);
  await openByKeyboard(d);
  assert.equal(await d.exec(`return document.getElementById("add-from-website-dialog-title").textContent;`), "Add from website");
  await screenshot(app, "add-from-website-input");

  await d.type(URL_FIELD, "ftp://x");
  await d.press("Enter");
  await expectVisible(d, `${DIALOG} .sniffer-dialog__error`);
  assert.equal(await d.exec(`return document.querySelector(arguments[0]).textContent;`, [`${DIALOG} .sniffer-dialog__error`]), "Enter a valid page URL.");
  assert.equal(await d.exec(`return document.querySelector(arguments[0]).value;`, [URL_FIELD]), "ftp://x", "the typed text stays");
  await screenshot(app, "add-from-website-invalid");

  // Nothing answers there: the search runs until the sniffer's time is up, then says so.
  await d.type(URL_FIELD, "127.0.0.1:9/live");
  await d.press("Enter");
  await waitFor(async () => (await view(d)) === "progress", "the progress view");
  await waitFor(async () => (await view(d)) === "failure", "the failure view", 90000);
  const failure = `${DIALOG} [data-sniffer-failure="empty"]`;
  await expectVisible(d, failure, { uncovered: true });
  assert.equal(
    await d.exec(`return document.querySelector(arguments[0]).textContent;`, [failure]),
    "No stream found on that page. It may need a login, use DRM, or start playback in a way we can't trigger.",
  );
  await screenshot(app, "add-from-website-empty");

  // Back (the first button has the focus) returns to the address as it was searched.
  assert.ok((await active(d)).split(",").includes("snifferBack"), "Back has the focus");
  await d.press("Enter");
  await waitFor(async () => (await view(d)) === "input", "the input view again");
  assert.equal(await d.exec(`return document.querySelector(arguments[0]).value;`, [URL_FIELD]), "https://127.0.0.1:9/live");

  await d.press("Escape");
  await waitFor(async () => (await view(d)) === null, "the dialog to close");
  await expectNotVisible(d, DIALOG);
  assert.equal(await active(d), OPEN_BTN.slice(1), "the focus is back on the button");
});

test("the dialog speaks the page's language", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/settings`);
  await expectVisible(d, OPEN_BTN);
  await switchPageLanguage(d, "de");
  await expectTranslated(d, "de", FRAME);
  await openByKeyboard(d);
  await expectTranslated(d, "de", FRAME);
  await screenshot(app, "add-from-website-input-de");
  await d.type(URL_FIELD, "127.0.0.1:9/live");
  await d.press("Enter");
  await waitFor(async () => (await view(d)) === "failure", "the failure view", 90000);
  await expectTranslated(d, "de", FRAME);
  await screenshot(app, "add-from-website-empty-de");
  await d.press("Escape");
  await waitFor(async () => (await view(d)) === null, "the dialog to close");
  await switchPageLanguage(d, "en");
});

test("the results and name views, given streams found on a page", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/settings`);
  await expectVisible(d, OPEN_BTN);
  await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const base = "https://cdn.example/live/ch1";
  // The page's own sniffer and probe are stood in for; the rest is the module as built.
  const master = [
    "#EXTM3U",
    '#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="a",LANGUAGE="und",NAME="English",URI="aud/en.m3u8"',
    "#EXT-X-STREAM-INF:BANDWIDTH=6200000,RESOLUTION=1920x1080",
    "v/1080.m3u8",
    "#EXT-X-STREAM-INF:BANDWIDTH=2800000,RESOLUTION=1280x720",
    "v/720.m3u8?t=1",
  ].join("\n");
  const media = "#EXTM3U\n#EXTINF:6,\ns.ts\n";
  const longDash = `https://cdn.example/dash/${"very-long-segment-name-".repeat(4)}manifest.mpd?session=0123456789abcdef`;
  await d.exec(`
    const [base, icon, master, media, longDash] = arguments;
    const c = (url, kind, isMaster) => ({ url, kind, isMaster, userAgent: "UA/1", referer: "https://site.example/live" });
    window.__sniffDone = XtSniff.openAddFromWebsiteDialog({
      sniffPage: async () => ({
        candidates: [c(base + "/master.m3u8", "hls", true), c(base + "/v/720.m3u8?t=2", "hls", false), c(base + "/aud/en.m3u8", "hls", false), c(longDash, "dash", false)],
        drmSeen: false,
        favicon: icon,
      }),
      stopSniffing() {},
      saveSniffedStream: async () => ({}),
      probeManifest: async (a) => ({ status: 200, contentType: "application/vnd.apple.mpegurl", body: a.url.endsWith("/master.m3u8") ? master : media }),
      addToCustomPlaylist: async () => false,
      addManyToCustomPlaylist: async () => false,
    });`, [base, iconUrl, master, media, longDash]);
  await expectVisible(d, URL_FIELD, { uncovered: true });
  await d.type(URL_FIELD, "site.example/live");
  await d.press("Enter");
  await waitFor(async () => (await view(d)) === "results", "the results view");
  const chips = () => d.exec(`return Array.from(document.querySelectorAll("#add-from-website-dialog .sniffer-dialog__quality"), (c) => c.hidden ? null : c.textContent);`);
  await waitFor(async () => (await chips())[2] !== null, "the master's labels");
  assert.deepEqual(await chips(), ["1080p · 6.2 Mbps", "Video · 720p · 2.8 Mbps", "Audio · English", null]);
  for (const sel of ['[data-sniffer-index="0"] .sniffer-dialog__badge--master', '[data-sniffer-index="3"] .sniffer-dialog__badge--dash', '[data-sniffer-index="1"] .sniffer-dialog__quality'])
    await expectVisible(d, `${DIALOG} ${sel}`, { uncovered: true });
  assert.ok((await active(d)).split(",").includes("snifferRow"), "the first row has the focus");
  await waitFor(() => d.exec(`return document.getAnimations().every((a) => a.playState !== "running");`), "the dialog at rest");
  await screenshot(app, "add-from-website-results");

  // Selecting by keyboard: Space on the second row's box shows the count.
  await d.exec(`document.querySelector('#add-from-website-dialog [data-sniffer-select="1"]').focus();`);
  await d.press("\uE00D");
  await expectVisible(d, `${DIALOG} [data-sniffer-add-selected]`);
  assert.equal(await d.exec(`return document.querySelector("#add-from-website-dialog [data-sniffer-add-selected]").textContent;`), "Add 1 to custom playlist");

  await d.exec(`document.querySelector('#add-from-website-dialog [data-sniffer-row="0"]').focus();`);
  await d.press("Enter");
  await waitFor(async () => (await view(d)) === "name", "the name view");
  assert.equal(await active(d), "add-from-website-dialog-name");
  assert.equal(await d.exec(`return document.activeElement.value;`), "cdn.example");
  await waitFor(() => d.exec(`const i = document.querySelector("#add-from-website-dialog .sniffer-dialog__favicon"); return !!i && i.complete && i.naturalWidth === 32;`), "the site icon");
  await expectVisible(d, `${DIALOG} .sniffer-dialog__favicon`);
  await screenshot(app, "add-from-website-name");

  await d.press("Escape");
  await d.execAsync(`await window.__sniffDone;`);
  assert.equal(await view(d), null);
});

test("a page's manifests found by the real sniffer, one saved as a playlist", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/settings`);
  await openByKeyboard(d);
  await d.type(URL_FIELD, `${siteUrl}/watch`);
  await d.press("Enter");
  await waitFor(async () => (await view(d)) === "results", "the results view", 90000);
  const rows = await d.exec(`return Array.from(document.querySelectorAll("#add-from-website-dialog [data-sniffer-row]"), (r) => r.textContent);`);
  assert.equal(rows.length, 3, JSON.stringify(rows));
  assert.match(rows[0], /HLS.*Recommended.*media\/master\.m3u8/);
  assert.match(rows[1], /HLS.*live\/index\.m3u8/);
  assert.match(rows[2], /DASH.*dash\/manifest\.mpd/);
  await d.exec(`document.querySelector('#add-from-website-dialog [data-sniffer-row="0"]').focus();`);
  await d.press("Enter");
  await waitFor(async () => (await view(d)) === "name", "the name view");
  await d.type("#add-from-website-dialog-name", "Loopback Live");
  await d.exec(`document.querySelector("#add-from-website-dialog [data-sniffer-save]").focus();`);
  await d.press("Enter");
  await waitFor(async () => (await view(d)) === null, "the dialog to close after the save", 30000);
  await d.exec(`(0, eval)(arguments[0]);`, [storeBundle]);
  const saved = await d.execAsync(`return (await XtStore.playlistStore.getEntries()).filter((e) => e.title === "Loopback Live").map((e) => ({ type: e.type, url: e.url, sourcePageUrl: e.sourcePageUrl ?? null }));`);
  assert.deepEqual(saved.ok, [{ type: "m3u", url: `${siteUrl}/media/master.m3u8?token=abc`, sourcePageUrl: `${siteUrl}/watch` }]);
  // Loopback candidates were never handed to the probe (which refuses them, and that is logged).
  assert.doesNotMatch(programLog(app.home), /probe_manifest failed/);
});

test("the add-playlist page's Playlist URL pane opens the dialog too", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/login`);
  await expectVisible(d, "#tab-m3u");
  await d.click("#tab-m3u");
  await expectVisible(d, "#addFromWebsiteBtn", { uncovered: true, scroll: true });
  await d.exec(`document.getElementById("addFromWebsiteBtn").focus();`);
  await d.press("Enter");
  await waitFor(async () => (await view(d)) === "input", "the dialog's input view");
  await expectVisible(d, URL_FIELD, { uncovered: true });
  await d.press("Escape");
  await waitFor(async () => (await view(d)) === null, "the dialog to close");
  assert.equal(await active(d), "addFromWebsiteBtn");
});
