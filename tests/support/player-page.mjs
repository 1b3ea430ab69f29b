// The player runtime bundled into the program's main page, with ffmpeg-made media on loopback,
// for the player end-to-end suites. Inside a describe: `const page = usePlayerPage();` then
// `await page.play(backend, url, sourceOptions, t)` → {time, frames, engine, events, errors, ...}.
import { after, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { moduleFile, bundlePageModule, launch, ROOT, WEDGED } from "./harness.mjs";
import { ensureMedia, startMediaServer } from "./fake-media.mjs";

export function usePlayerPage() {
  let app, media, plain;
  let bundle;

  let bundleUrl;
  async function start() {
    app = await launch();
    await app.driver.request("POST", app.driver.s("/timeouts"), { script: 60000 });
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
    bundle ??= await bundlePageModule(moduleFile("player-runtime.ts"), "XtPlayer");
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

  // The web view's media pipeline (GStreamer 1.22) now and then fails an append under load
  // ("Failed to push buffer") or takes the web process down. `once()` runs a page script; when
  // the web process died or wedged (no answer at all), or `played(result)` says it did not
  // play, it runs again on a fresh program (at most three runs), and that is noted.
  async function retried(once, played, what, t, limit = 3) {
    for (let attempts = 1; ; attempts++) {
      let got;
      try {
        got = await once();
      } catch (e) {
        if (attempts >= limit || !WEDGED.test(e.message)) throw e;
        t?.diagnostic(`web process lost during ${what}; again on a fresh program`);
        await app.close().catch(() => {});
        await start();
        continue;
      }
      if (played(got) || attempts >= limit) return { got, attempts };
      t?.diagnostic(`${what} did not play (${JSON.stringify(got)}); once more on a fresh program`);
      await app.close().catch(() => {});
      await start();
    }
  }

  // Mounts a fresh player, plays the source muted, waits for 1 s of progress and decoded frames.
  // `prepare` runs before each attempt (a server fault an attempt uses up).
  async function play(backend, src, extra = {}, t = null, prepare = null) {
    const offset = extra.timelineOffsetSeconds ?? 0;
    const once = async () => {
      await prepare?.();
      return playOnce(backend, src, extra);
    };
    const { got, attempts } = await retried(once, (g) => g.time >= offset + 1 && g.frames > 0,
      `${src} on ${backend}`, t);
    return { ...got, attempts };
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
       const end = Date.now() + 30000;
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
      // The page gives up after 30 s of trying; well past that the web process is wedged.
      75000,
    );
    if (r.err) throw new Error(r.err);
    return r.ok;
  }


  return {
    get app() {
      return app;
    },
    get media() {
      return media;
    },
    get plain() {
      return plain;
    },
    play,
    retried,
  };
}

// The stream kinds every back-end must play, and the engine each back-end plays them through.
const SOURCES = [
  { name: "HLS", src: "/index.m3u8", engine: "hls.js" },
  { name: "MPEG-TS", src: "/live.ts", engine: "mpegts.js" },
  { name: "DASH", src: "/dash/manifest.mpd", engine: "shaka" },
  { name: "MP4", src: "/movie.mp4", engine: "native" },
];

// The Shaka UI plays through Shaka itself except for MPEG-TS.
const ENGINE = {
  artplayer: (s) => s.engine,
  videojs: (s) => s.engine,
  shaka: (s) => (s.engine === "mpegts.js" ? "mpegts.js" : "shaka"),
};

/** Plays every stream kind on `backend`: it counts only when the position advances and frames decode. */
export async function playsEveryKind(page, backend, t) {
  for (const s of SOURCES) {
    const got = await page.play(backend, page.media.url(s.src), {}, t);
    const what = `${s.name} on ${backend}: ${JSON.stringify(got)}`;
    assert.equal(got.backend, backend, what);
    assert.deepEqual(got.errors, [], what);
    assert.ok(got.time >= 1, `position did not advance: ${what}`);
    assert.ok(got.frames > 0, `no decoded frames: ${what}`);
    assert.equal(got.engine, ENGINE[backend](s), what);
  }
}
