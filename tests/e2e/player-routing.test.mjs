// The player runtime's routing in the real program: the program's own HTTP loaders, the
// web view's own HLS, timeline offsets and back-end fallback.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { binaryExists } from "../support/harness.mjs";
import { usePlayerPage } from "../support/player-page.mjs";

const skip = !binaryExists() && "build the program first (make native)";

describe("player runtime routing", { skip }, () => {
  const page = usePlayerPage();

  it("MPEG-TS from a server without CORS switches to the program's HTTP loader and plays", async (t) => {
    const got = await page.play("artplayer", page.plain.url("/live.ts"), {}, t);
    assert.ok(got.events.some((e) => e.startsWith("engine-switch:")), JSON.stringify(got));
    assert.ok(got.time >= 1 && got.frames > 0, JSON.stringify(got));
  });

  it("HLS without CORS plays through hls.js on the program's HTTP loader", async (t) => {
    const got = await page.play("videojs", page.plain.url("/index.m3u8"), {}, t);
    assert.equal(got.engine, "hls.js");
    assert.ok(got.time >= 1 && got.frames > 0, JSON.stringify(got));
  });

  it("ArtPlayer asked for the web view's own HLS plays through hls.js where the web view has none", async (t) => {
    const got = await page.play("artplayer", page.media.url("/index.m3u8?native=1"), { preferNativeHls: true }, t);
    assert.equal(got.engine, "hls.js", JSON.stringify(got));
    assert.ok(got.time >= 1 && got.frames > 0, JSON.stringify(got));
  });

  it("an on-demand MPEG-TS stream from loopback plays on the item's timeline from its offset", async (t) => {
    const got = await page.play("videojs", page.media.url("/live.ts"), { timelineOffsetSeconds: 600, durationSeconds: 900 }, t);
    assert.ok(got.time >= 601 && got.time < 610, JSON.stringify(got));
    // The whole short file arrived, so the media source ends it where its media ends.
    assert.ok(got.duration > 602 && got.duration <= 900, JSON.stringify(got));
  });

  it("an external back-end that is not available falls back to ArtPlayer with the fallback event", async () => {
    const r = await page.app.driver.execAsync(
      `const video = document.createElement("video");
       const host = document.createElement("div");
       host.appendChild(video);
       document.body.appendChild(host);
       const seen = [];
       document.addEventListener("xt:player-fallback", (e) => seen.push(e.detail), { once: true });
       // As inside a sandbox: no external player can start.
       XtPlayer.setExternalLauncherFactory(() => null);
       const m = await XtPlayer.mountPlayer(video, "mpv");
       const out = { kind: m.kind, backend: m.backend, seen };
       await m.handle.dispose();
       host.remove();
       return out;`,
    );
    assert.deepEqual(r.ok, { kind: "embedded", backend: "artplayer", seen: [{ requested: "mpv", used: "artplayer" }] });
  });
});
