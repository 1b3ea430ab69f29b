// The Shaka UI back-end in the real program: the four stream kinds, Shaka's requests to a server
// without cross-origin headers (as providers are), and ".ts" URLs that serve HLS playlists on
// every back-end.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { binaryExists } from "../support/harness.mjs";
import { usePlayerPage, playsEveryKind } from "../support/player-page.mjs";

const skip = !binaryExists() && "build the program first (make native)";

describe("player runtime on the Shaka UI", { skip }, () => {
  const page = usePlayerPage();

  for (const backend of ["shaka"]) {
    it(`plays HLS, MPEG-TS, DASH and MP4 on ${backend}`, async (t) => {
      await playsEveryKind(page, backend, t);
    });
  }

  // Shaka fetches through the program's HTTP client: on the Shaka UI, and for DASH on the others.
  for (const [backend, src] of [["shaka", "/index.m3u8"], ["shaka", "/dash/manifest.mpd"], ["artplayer", "/dash/manifest.mpd"]]) {
    it(`${src} from a server without CORS plays on ${backend}`, async (t) => {
      const got = await page.play(backend, page.plain.url(src), {}, t);
      assert.deepEqual(got.errors, [], JSON.stringify(got));
      assert.ok(got.time >= 1 && got.frames > 0, JSON.stringify(got));
      assert.equal(got.engine, "shaka", JSON.stringify(got));
    });
  }

  for (const [backend, route] of [["videojs", "mpegts -> hls"], ["artplayer", null], ["shaka", "mpegts -> shaka"]]) {
    it(`a ".ts" URL that serves an HLS playlist falls back from mpegts.js and plays on ${backend}`, async (t) => {
      // One URL per back-end: the page remembers which ".ts" URLs served playlists.
      const got = await page.play(backend, page.media.url(`/channel.ts?for=${backend}`), {}, t);
      assert.ok(got.time >= 1 && got.frames > 0, JSON.stringify(got));
      assert.equal(got.engine, backend === "shaka" ? "shaka" : "hls.js", JSON.stringify(got));
      // A second attempt finds the URL already known to serve HLS and goes there directly.
      if (route && got.attempts === 1) assert.ok(got.events.includes(`engine-switch:${route}`), JSON.stringify(got));
    });
  }
});
