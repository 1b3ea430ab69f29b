// The player runtime in the real program: HLS, MPEG-TS, DASH and MP4 made with ffmpeg and served
// on loopback play on each back-end; playback counts only when the position advances and the
// element has decoded frames.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { binaryExists, bundlePageModule, launch, waitFor, ROOT } from "../support/harness.mjs";
import { ensureMedia, startMediaServer } from "../support/fake-media.mjs";

const skip = !binaryExists() && "build the program first (make native)";

const SOURCES = [
  { name: "HLS", src: "/index.m3u8", engine: "hls.js" },
  { name: "MPEG-TS", src: "/live.ts", engine: "mpegts.js" },
  { name: "DASH", src: "/dash/manifest.mpd", engine: "shaka" },
  { name: "MP4", src: "/movie.mp4", engine: "native" },
];

// What the Shaka UI back-end plays through: Shaka itself except for MPEG-TS.
const ENGINE = {
  artplayer: (s) => s.engine,
  videojs: (s) => s.engine,
  shaka: (s) => (s.engine === "mpegts.js" ? "mpegts.js" : "shaka"),
};

describe("player runtime", { skip }, () => {
  let app, media, plain;

  let bundleUrl;
  async function start() {
    app = await launch();
    await app.driver.request("POST", app.driver.s("/timeouts"), { script: 120000 });
    const r = await app.driver.execAsync(
      `await new Promise((ok, fail) => {
         const s = document.createElement("script");
         s.src = a[0]; s.onload = ok; s.onerror = () => fail("player bundle did not load");
         document.head.appendChild(s);
       });
       return typeof window.XtPlayer.mountPlayer;`,
      [bundleUrl],
    );
    assert.deepEqual(r, { ok: "function" });
  }

  before(async () => {
    const bundle = await bundlePageModule(join(ROOT, "web/modules/player-runtime.ts"), "XtPlayer");
    const { hls } = await ensureMedia();
    media = await startMediaServer({
      extra: {
        "/player.js": { type: "text/javascript", body: bundle },
        // A playlist behind a ".ts" URL, as some providers answer.
        "/channel.ts": { type: "video/mp2t", body: hls.playlist },
      },
    });
    // Without CORS headers: only the program's own HTTP client can read it.
    plain = await startMediaServer({ cors: false });
    bundleUrl = media.url("/player.js");
    await start();
  });

  after(async () => {
    await app?.close();
    await media?.close();
    await plain?.close();
  });

  // Mounts a fresh player, plays the source muted, waits for 1 s of progress and decoded frames.
  // The web view's media pipeline (GStreamer 1.22) now and then fails an append under load
  // ("Failed to push buffer") or takes the web process down; such a run is repeated once, on a
  // fresh program after a crash, and noted.
  async function play(backend, src, extra = {}, t = null) {
    let got;
    try {
      got = await playOnce(backend, src, extra);
    } catch (e) {
      if (!/invalid session|Could not parse script result/.test(e.message)) throw e;
      t?.diagnostic(`web process lost during ${src} on ${backend}; again on a fresh program`);
      await app.close().catch(() => {});
      await start();
      return playOnce(backend, src, extra);
    }
    if (got.time >= (extra.timelineOffsetSeconds ?? 0) + 1 && got.frames > 0) return got;
    t?.diagnostic(`${src} on ${backend} did not play (${JSON.stringify(got)}); once more`);
    return playOnce(backend, src, extra);
  }

  async function playOnce(backend, src, extra) {
    const r = await app.driver.execAsync(
      `const [backend, src, extra] = a;
       const host = document.createElement("div");
       host.style.cssText = "position:fixed;inset:0;z-index:99999;background:#000";
       const video = document.createElement("video");
       host.appendChild(video);
       document.body.appendChild(host);
       const events = [];
       const errors = [];
       const m = await XtPlayer.mountPlayer(video, backend, {});
       const h = m.handle;
       h.onEngineEvent((e) => events.push(e.kind + ":" + e.detail));
       const el = () => h.getMediaElement();
       el().muted = true;
       el().addEventListener("error", () => errors.push(h.codecInfo().errorDetail || String(el().error?.code)));
       await h.src({ src, isLive: false, ...extra });
       XtPlayer.playWithRetry(h, {});
       const end = Date.now() + 45000;
       let frames = null, time = 0, stats = null;
       while (Date.now() < end) {
         await new Promise((r) => setTimeout(r, 200));
         time = h.currentTime();
         frames = XtPlayer.decodedFrameCount(el());
         if (time >= (extra.timelineOffsetSeconds ?? 0) + 1 && frames > 0) { stats = h.engineStats(); break; }
         if (errors.length) break;
       }
       const out = { backend: m.backend, time, frames, errors, events, engine: stats?.engine ?? null, codec: h.codecInfo(),
                     duration: h.duration(), currentSrc: el().currentSrc,
                     width: stats?.videoWidth ?? null,
                     state: { paused: el().paused, readyState: el().readyState,
                              buffered: Array.from({ length: el().buffered.length }, (_, i) => [el().buffered.start(i), el().buffered.end(i)]) } };
       await h.dispose();
       host.remove();
       return out;`,
      [backend, src, extra],
    );
    if (r.err) throw new Error(r.err);
    return r.ok;
  }

  for (const backend of ["artplayer", "videojs", "shaka"]) {
    it(`plays HLS, MPEG-TS, DASH and MP4 on ${backend}`, async (t) => {
      for (const s of SOURCES) {
        const got = await play(backend, media.url(s.src), {}, t);
        const what = `${s.name} on ${backend}: ${JSON.stringify(got)}`;
        assert.equal(got.backend, backend, what);
        assert.deepEqual(got.errors, [], what);
        assert.ok(got.time >= 1, `position did not advance: ${what}`);
        assert.ok(got.frames > 0, `no decoded frames: ${what}`);
        assert.equal(got.engine, ENGINE[backend](s), what);
      }
    });
  }

  it("MPEG-TS from a server without CORS switches to the program's HTTP loader and plays", async (t) => {
    const got = await play("artplayer", plain.url("/live.ts"), {}, t);
    assert.ok(got.events.some((e) => e.startsWith("engine-switch:")), JSON.stringify(got));
    assert.ok(got.time >= 1 && got.frames > 0, JSON.stringify(got));
  });

  it("HLS without CORS plays through hls.js on the program's HTTP loader", async (t) => {
    const got = await play("videojs", plain.url("/index.m3u8"), {}, t);
    assert.equal(got.engine, "hls.js");
    assert.ok(got.time >= 1 && got.frames > 0, JSON.stringify(got));
  });

  for (const [backend, route] of [["videojs", "mpegts -> hls"], ["artplayer", null], ["shaka", "mpegts -> shaka"]]) {
    it(`a ".ts" URL that serves an HLS playlist falls back from mpegts.js and plays on ${backend}`, async (t) => {
      // One URL per back-end: the page remembers which ".ts" URLs served playlists.
      const got = await play(backend, media.url(`/channel.ts?for=${backend}`), {}, t);
      assert.ok(got.time >= 1 && got.frames > 0, JSON.stringify(got));
      assert.equal(got.engine, backend === "shaka" ? "shaka" : "hls.js", JSON.stringify(got));
      if (route) assert.ok(got.events.includes(`engine-switch:${route}`), JSON.stringify(got));
    });
  }

  it("ArtPlayer asked for the web view's own HLS plays through hls.js where the web view has none", async (t) => {
    const got = await play("artplayer", media.url("/index.m3u8?native=1"), { preferNativeHls: true }, t);
    assert.equal(got.engine, "hls.js", JSON.stringify(got));
    assert.ok(got.time >= 1 && got.frames > 0, JSON.stringify(got));
  });

  it("an on-demand MPEG-TS stream from loopback plays on the item's timeline from its offset", async (t) => {
    const got = await play("videojs", media.url("/live.ts"), { timelineOffsetSeconds: 600, durationSeconds: 900 }, t);
    assert.ok(got.time >= 601 && got.time < 610, JSON.stringify(got));
    // The whole short file arrived, so the media source ends it where its media ends.
    assert.ok(got.duration > 602 && got.duration <= 900, JSON.stringify(got));
  });

  it("hls.js recovers a playlist that fails twice and gives up on the third failure", async (t) => {
    media.setFault({ path: /^\/index\.m3u8$/, status: 503, times: 2 });
    const got = await play("videojs", media.url("/index.m3u8?recover=1"), {}, t);
    media.clearFaults();
    assert.deepEqual(got.events.filter((e) => e.startsWith("recover:")), ["recover:network: manifestLoadError", "recover:network: manifestLoadError"]);
    assert.ok(got.time >= 1 && got.frames > 0, JSON.stringify(got));

    media.setFault({ path: /^\/index\.m3u8$/, status: 503 });
    const r = await app.driver.execAsync(
      `const host = document.createElement("div");
       const video = document.createElement("video");
       host.appendChild(video);
       document.body.appendChild(host);
       const h = (await XtPlayer.mountPlayer(video, "videojs")).handle;
       const events = [];
       h.onEngineEvent((e) => events.push(e.kind));
       const failed = new Promise((ok) => h.one("error", ok));
       await h.src({ src: a[0] });
       await failed;
       const out = { events, error: h.error() };
       await h.dispose();
       host.remove();
       return out;`,
      [media.url("/index.m3u8?recover=2")],
    );
    media.clearFaults();
    assert.deepEqual(r.ok, {
      events: ["recover", "recover", "fatal"],
      error: { code: 2, message: "manifestLoadError (HTTP 503)" },
    });
  });

  it("of two quick sources of unknown kind only the second is attached", async () => {
    const r = await app.driver.execAsync(
      `const host = document.createElement("div");
       const video = document.createElement("video");
       host.appendChild(video);
       document.body.appendChild(host);
       const m = await XtPlayer.mountPlayer(video, "videojs");
       const h = m.handle;
       h.getMediaElement().muted = true;
       const first = h.src({ src: a[0] + "/play?id=1" });
       const second = h.src({ src: a[0] + "/movie.mp4?id=2" });
       await Promise.all([first, second]);
       XtPlayer.playWithRetry(h, {});
       const end = Date.now() + 30000;
       while (Date.now() < end && h.currentTime() < 1) await new Promise((r) => setTimeout(r, 100));
       const out = { src: h.getMediaElement().currentSrc, engine: h.engineStats().engine, moved: h.currentTime() >= 1 };
       await h.dispose();
       host.remove();
       return out;`,
      [media.origin],
    );
    assert.deepEqual(r.ok, { src: media.url("/movie.mp4?id=2"), engine: "native", moved: true });
  });

  it("an external back-end that is not available falls back to ArtPlayer with the fallback event", async () => {
    const r = await app.driver.execAsync(
      `const video = document.createElement("video");
       const host = document.createElement("div");
       host.appendChild(video);
       document.body.appendChild(host);
       const seen = [];
       document.addEventListener("xt:player-fallback", (e) => seen.push(e.detail), { once: true });
       const m = await XtPlayer.mountPlayer(video, "mpv");
       const out = { kind: m.kind, backend: m.backend, seen };
       await m.handle.dispose();
       host.remove();
       return out;`,
    );
    assert.deepEqual(r.ok, { kind: "embedded", backend: "artplayer", seen: [{ requested: "mpv", used: "artplayer" }] });
  });
});
