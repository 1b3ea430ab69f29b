// The stream test dialog, the health log and the statistics overlay in the real program, against
// ffmpeg-made streams on loopback: an HLS master, a DASH manifest, a missing file, a server that
// refuses HEAD, an rtsp address; the failure panel of a live give-up carrying the test's
// finding; and Ctrl+Shift+S over a 1280x720 stream playing through the live supervisor.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { binaryExists, bundlePageModule, launch, moduleFile, waitFor, WEDGED } from "../support/harness.mjs";
import { ensureMedia, ffmpeg, startMediaServer } from "../support/fake-media.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";

const skip = !binaryExists() && "build the program first (make native)";

// A 1280x720 live HLS stream: ten seconds in two-second segments, no end announced.
async function makeHd(dir) {
  await ffmpeg([
    "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25:duration=10",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10",
    "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25",
    "-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0",
    "-hls_segment_filename", "hd%d.ts", "hd.m3u8",
  ], dir);
  const files = {};
  for (const n of readdirSync(dir)) {
    if (n.endsWith(".ts")) files[`/hd/${n}`] = { type: "video/mp2t", body: readFileSync(join(dir, n)) };
  }
  const playlist = readFileSync(join(dir, "hd.m3u8"), "utf8").replace(/#EXT-X-ENDLIST\s*/, "").replace(/#EXT-X-PLAYLIST-TYPE:\w+\s*/, "");
  files["/hd/live.m3u8"] = { type: "application/vnd.apple.mpegurl", body: playlist };
  return files;
}

describe("stream test, health log and statistics overlay", { skip }, () => {
  let media;
  let app;
  let dir;
  let entryDir;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "xt-health-e2e-"));
    entryDir = mkdtempSync(join(tmpdir(), "xt-health-entry-"));
    const entry = join(entryDir, "entry.ts");
    writeFileSync(entry, [
      `export { createLivePlayback } from ${JSON.stringify(moduleFile("live-playback.ts"))};`,
      `export { openStreamDiagnostic } from ${JSON.stringify(moduleFile("stream-diagnostic-dialog.ts"))};`,
      `export { listHealthSessions } from ${JSON.stringify(moduleFile("stream-health.ts"))};`,
      "",
    ].join("\n"));
    const [bundle, hd] = await Promise.all([bundlePageModule(entry, "XtHealth"), makeHd(dir), ensureMedia()]);
    media = await startMediaServer({
      extra: {
        "/health.js": { type: "text/javascript", body: bundle },
        // A master over the shared HLS rendition.
        "/master.m3u8": {
          type: "application/vnd.apple.mpegurl",
          body: '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x120,CODECS="avc1.64000c,mp4a.40.2"\nindex.m3u8\n',
        },
        ...hd,
      },
    });
    app = await launch();
    await app.driver.request("POST", app.driver.s("/timeouts"), { script: 120000 });
    const r = await app.driver.execAsync(
      `await new Promise((ok, fail) => {
         const s = document.createElement("script");
         s.src = a[0]; s.onload = ok; s.onerror = () => fail("bundle did not load");
         document.head.appendChild(s);
       });
       return typeof window.XtHealth.openStreamDiagnostic;`,
      [media.url("/health.js")],
    );
    assert.deepEqual(r, { ok: "function" });
  });

  after(async () => {
    await app?.close();
    await media?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
    if (entryDir) rmSync(entryDir, { recursive: true, force: true });
  });

  // Opens the dialog for `url`, waits for the test to finish, and reads what it shows.
  async function runTest(url, title, { shot = null } = {}) {
    const r = await app.driver.execAsync(
      `const h = XtHealth.openStreamDiagnostic({ url: a[0], title: a[1] });
       const report = await h.done;
       const d = h.dialog;
       return {
         open: d.open,
         title: d.querySelector(".stream-test__title").textContent,
         headline: d.querySelector(".stream-test__headline").textContent,
         reason: d.querySelector(".stream-test__reason").textContent,
         verdict: d.querySelector(".stream-test__verdict").dataset.verdict,
         steps: [...d.querySelectorAll(".stream-test__step")].map((s) => [s.querySelector("h3").textContent, s.dataset.state]),
         report,
       };`,
      [url, title],
    );
    assert.ok("ok" in r, JSON.stringify(r));
    if (shot) {
      await expectVisible(app.driver, "dialog.stream-test .stream-test__headline");
      await screenshot(app, shot);
    }
    await app.driver.exec(`document.querySelector("dialog.stream-test [data-action=close]").click();`);
    await waitFor(async () => !(await app.driver.exec(`return !!document.querySelector("dialog.stream-test");`)), "the dialog to close");
    return r.ok;
  }

  it("an HLS master reads its variant and first segment", async () => {
    const got = await runTest(media.url("/master.m3u8"), "Master news", { shot: "stream-test-master" });
    assert.equal(got.title, "Master news");
    assert.equal(got.headline, "Stream is reachable.");
    assert.equal(got.reason, "Master playlist OK; first segment reachable.");
    assert.deepEqual(got.steps, [["Endpoint", "ok"], ["HLS playlist", "ok"], ["First segment", "ok"], ["Browser access", "ok"]]);
    assert.equal(got.report.playlist.variantCount, 1);
    assert.equal(got.report.playlist.descendedVariant.url, media.url("/index.m3u8"));
    assert.equal(got.report.firstSegment.url, media.url("/seg0.ts"));
  });

  it("a DASH manifest is reachable", async () => {
    const got = await runTest(media.url("/dash/manifest.mpd"), "Dash");
    assert.equal(got.reason, "MPEG-DASH stream reachable.");
    assert.equal(got.steps[1][0], "MPEG-DASH");
    assert.ok(got.report.dash.videoCodecs.some((c) => c.startsWith("avc1")), JSON.stringify(got.report.dash));
  });

  it("a missing file: the provider's 404", async () => {
    const got = await runTest(media.url("/missing.ts"), "Gone");
    assert.equal(got.verdict, "fail");
    assert.equal(got.headline, "Stream is unreachable.");
    assert.equal(got.reason, "Provider responded 404.");
  });

  it("HEAD refused with 405: the range GET's 206 stands, with the 405 kept", async () => {
    media.setFault({ path: /^\/live\.ts$/, status: 405, method: "HEAD" });
    media.log.length = 0;
    try {
      const got = await runTest(media.url("/live.ts"), "No HEAD");
      assert.equal(got.reason, "Endpoint reachable.");
      assert.equal(got.report.head.method, "GET (range)");
      assert.equal(got.report.head.status, 206);
      assert.equal(got.report.head.headStatus, 405);
      const asked = media.log.filter((l) => l.path === "/live.ts");
      assert.deepEqual(asked.slice(0, 2).map((l) => [l.method, l.headers.range ?? null]), [["HEAD", null], ["GET", "bytes=0-0"]]);
    } finally {
      media.clearFaults();
    }
  });

  it("an rtsp address is not testable from the page", async () => {
    const got = await runTest("rtsp://127.0.0.1:9/cam", "Camera");
    assert.equal(got.verdict, "info");
    assert.equal(got.headline, "Not testable");
    assert.equal(got.reason, "rtsp:// streams can't be probed from the browser. Play in MPV or VLC to verify.");
  });

  // Tunes `channel` into a fresh box on the page and waits for `until` (a state name); returns
  // what the page shows then. The box stays until `cleanup`.
  async function tune(channel, until, body = "") {
    const r = await app.driver.execAsync(
      `const [channel, until] = a;
       document.querySelectorAll(".xt-e2e-health, .xt-toast").forEach((n) => n.remove());
       const host = document.createElement("div");
       host.className = "xt-e2e-health";
       // Below the window's title bar, as the page's own player sits.
       host.style.cssText = "position:fixed;inset:var(--xt-titlebar-h, 0px) 0 0 0;z-index:9999;background:#000";
       host.appendChild(document.createElement("video"));
       document.body.appendChild(host);
       const states = [];
       // Every chip as it comes: its text, and whether it is drawn on top where it sits (it
       // stays only three seconds, too short to be sure of catching it by polling).
       window.__xtChips = [];
       new MutationObserver((records) => {
         for (const r of records) for (const n of r.addedNodes) {
           if (!(n instanceof HTMLElement) || !n.classList.contains("quality-chip")) continue;
           const b = n.getBoundingClientRect();
           const top = b.width > 0 && b.height > 0 ? document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2) : null;
           // The chip takes no pointer: what the point finds is the player under it, not the
           // title bar or anything else over it.
           window.__xtChips.push({ text: n.textContent, seen: !!top && host.contains(top) });
         }
       }).observe(host, { childList: true });
       host.addEventListener("xt:livetv-state", (e) => {
         states.push(e.detail.state);
         if (e.detail.state === "tuning") host.querySelector("video").muted = true;
       });
       const live = XtHealth.createLivePlayback(host, { playlistId: "e2e-health", liveContainer: "m3u8" });
       window.__xtHealthLive = live;
       void live.tune(channel, "user");
       const end = Date.now() + 60000;
       while (Date.now() < end && !states.includes(until)) await new Promise((r) => setTimeout(r, 100));
       ${body}
       return { states };`,
      [channel, until],
    );
    assert.ok("ok" in r, JSON.stringify(r));
    assert.ok(r.ok.states.includes(until), JSON.stringify(r.ok.states));
    return r.ok;
  }
  const cleanup = () => app.driver.exec(`window.__xtHealthLive?.dispose(); document.querySelectorAll(".xt-e2e-health").forEach((n) => n.remove());`);

  it("after a live give-up the failure panel carries the stream test's finding", async () => {
    try {
      await tune({ id: 404, name: "Missing Channel", url: media.url("/gone/live.m3u8") }, "panel");
      const reason = () => app.driver.exec(`return document.querySelector(".xt-e2e-health .xt-live-failure-reason")?.textContent ?? null;`);
      await waitFor(async () => (await reason()) === "Provider responded 404.", "the panel's reason from the stream test", 60000);
      await expectVisible(app.driver, ".xt-e2e-health .xt-live-failure-reason");
      await screenshot(app, "stream-test-giveup-panel");
      const health = await app.driver.exec(`const s = XtHealth.listHealthSessions()[0];
        return { label: s.label, kinds: s.entries.map((e) => e.kind), ended: s.endedAt !== null };`);
      assert.equal(health.label, "Missing Channel");
      assert.ok(health.kinds.includes("error") && health.kinds.includes("giveup") && health.kinds.at(-1) === "end", JSON.stringify(health));
      assert.ok(health.ended);
    } finally {
      await cleanup();
    }
  });

  it("a 1280x720 stream shows the chip 720p; Ctrl+Shift+S shows the rows from playback", async (t) => {
    try {
      try {
        await tune({ id: 720, name: "HD News", url: media.url("/hd/live.m3u8") }, "playing");
      } catch (e) {
        if (!WEDGED.test(e.message)) throw e;
        t.diagnostic(`web process wedged (${e.message})`);
        throw e;
      }
      const chips = () => app.driver.exec(`return window.__xtChips;`);
      await waitFor(async () => (await chips()).length > 0, "the quality chip", 30000);
      assert.deepEqual(await chips(), [{ text: "720p", seen: true }]);
      // Best effort: the chip may have left by the time the picture is taken.
      await screenshot(app, "quality-chip-720p");

      // The physical chord, through the driver's keyboard.
      await app.driver.exec(`document.activeElement?.blur?.();`);
      const CTRL = "\uE009";
      const SHIFT = "\uE008";
      await app.driver.request("POST", app.driver.s("/actions"), {
        actions: [{ type: "key", id: "keyboard", actions: [
          { type: "keyDown", value: CTRL }, { type: "keyDown", value: SHIFT }, { type: "keyDown", value: "S" },
          { type: "keyUp", value: "S" }, { type: "keyUp", value: SHIFT }, { type: "keyUp", value: CTRL },
        ] }],
      });
      await app.driver.request("DELETE", app.driver.s("/actions")).catch(() => {});
      await waitFor(async () => await app.driver.exec(`return [...document.querySelectorAll(".xt-toast")].some((t) => t.textContent.includes("Playback stats on"));`),
        "the toast \"Playback stats on\"");
      const rows = () => app.driver.exec(`const o = document.querySelector(".xt-e2e-health .stats-overlay");
        return o && !o.hidden ? Object.fromEntries([...o.querySelectorAll(".stats-overlay__row")].map((r) => [r.querySelector("dt").textContent, r.querySelector("dd").textContent])) : null;`);
      await waitFor(async () => /^\d+$/.test((await rows())?.["Frame rate"] ?? "") && Number((await rows())["Frame rate"]) > 0, "a frame rate from playback", 30000);
      const got = await rows();
      assert.equal(got.Engine, "hls.js");
      assert.equal(got.Resolution, "1280x720");
      assert.match(got.Buffered, /^\d+\.\ds$/);
      assert.equal(got.Segment, "2.0s");
      await expectVisible(app.driver, ".xt-e2e-health .stats-overlay");
      await screenshot(app, "stats-overlay");
      assert.equal(await app.driver.exec(`return sessionStorage.getItem("xt_stats_overlay");`), "1");
      const health = await app.driver.exec(`const s = XtHealth.listHealthSessions()[0]; return { label: s.label, kinds: s.entries.map((e) => e.kind) };`);
      assert.equal(health.label, "HD News");
      assert.ok(health.kinds.includes("playing"), JSON.stringify(health));
    } finally {
      await app.driver.exec(`sessionStorage.removeItem("xt_stats_overlay");`);
      await cleanup();
    }
  });
});
