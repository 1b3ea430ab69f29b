// The player runtime in the real program: hls.js recovery against a failing server, reset and
// overlapping sources.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { binaryExists } from "../support/harness.mjs";
import { usePlayerPage } from "../support/player-page.mjs";

const skip = !binaryExists() && "build the program first (make native)";

describe("player runtime recovery", { skip }, () => {
  const page = usePlayerPage();

  it("hls.js recovers a playlist that fails twice and gives up on the third failure", async (t) => {
    // Set again for each attempt: an attempt on a program that was lost used the failures up.
    const failTwice = () => {
      page.media.clearFaults();
      page.media.setFault({ path: /^\/index\.m3u8$/, status: 503, times: 2 });
    };
    const got = await page.play("videojs", page.media.url("/index.m3u8?recover=1"), {}, t, failTwice);
    page.media.clearFaults();
    assert.deepEqual(got.events.filter((e) => e.startsWith("recover:")), ["recover:network: manifestLoadError", "recover:network: manifestLoadError"]);
    assert.ok(got.time >= 1 && got.frames > 0, JSON.stringify(got));

    page.media.setFault({ path: /^\/index\.m3u8$/, status: 503 });
    const giveUp = () => page.app.driver.execAsync(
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
      [page.media.url("/index.m3u8?recover=2")],
    );
    const { got: r } = await page.retried(giveUp, (g) => !!g.ok, "the give-up", t);
    page.media.clearFaults();
    assert.deepEqual(r.ok, {
      events: ["recover", "recover", "fatal"],
      error: { code: 2, message: "manifestLoadError (HTTP 503)" },
    });
  });

  for (const backend of ["artplayer", "videojs", "shaka"]) {
    it(`after reset ${backend} plays the next source`, async (t) => {
      const run = () => page.app.driver.execAsync(
        `const [backend, first, second] = a;
         const host = document.createElement("div");
         const video = document.createElement("video");
         host.appendChild(video);
         document.body.appendChild(host);
         const h = (await XtPlayer.mountPlayer(video, backend)).handle;
         h.getMediaElement().muted = true;
         const until = async (ok) => {
           const end = Date.now() + 20000;
           while (Date.now() < end && !ok()) await new Promise((r) => setTimeout(r, 100));
           return ok();
         };
         await h.src({ src: first, isLive: false });
         XtPlayer.playWithRetry(h, {});
         const firstPlayed = await until(() => h.currentTime() >= 0.5);
         h.reset();
         const engineAfterReset = h.engineStats().engine;
         await h.src({ src: second, isLive: false });
         XtPlayer.playWithRetry(h, {});
         const secondPlayed = await until(() => h.currentTime() >= 0.5 && h.engineStats().engine === "mpegts.js");
         await h.dispose();
         host.remove();
         return { firstPlayed, engineAfterReset, secondPlayed };`,
        [backend, page.media.url(`/index.m3u8?reset=${backend}`), page.media.url(`/live.ts?reset=${backend}`)],
      );
      const { got: r } = await page.retried(run, (g) => g.ok?.firstPlayed && g.ok?.secondPlayed, `reset on ${backend}`, t);
      // The Shaka UI reports Shaka whenever no MPEG-TS engine runs.
      const idle = backend === "shaka" ? "shaka" : "native";
      assert.deepEqual(r.ok, { firstPlayed: true, engineAfterReset: idle, secondPlayed: true }, backend);
    });
  }

  it("of two quick sources of unknown kind only the second is attached", async () => {
    const r = await page.app.driver.execAsync(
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
      [page.media.origin],
    );
    assert.deepEqual(r.ok, { src: page.media.url("/movie.mp4?id=2"), engine: "native", moved: true });
  });
});
