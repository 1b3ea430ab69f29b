// The player runtime in the real program: HLS, MPEG-TS, DASH and MP4 made with ffmpeg and served
// on loopback play on ArtPlayer and Video.js; playback counts only when the position advances
// and the element has decoded frames.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { binaryExists } from "../support/harness.mjs";
import { usePlayerPage, SOURCES, ENGINE } from "../support/player-page.mjs";

const skip = !binaryExists() && "build the program first (make native)";

describe("player runtime playback", { skip }, () => {
  const page = usePlayerPage();

  for (const backend of ["artplayer", "videojs"]) {
    it(`plays HLS, MPEG-TS, DASH and MP4 on ${backend}`, async (t) => {
      for (const s of SOURCES) {
        const got = await page.play(backend, page.media.url(s.src), {}, t);
        const what = `${s.name} on ${backend}: ${JSON.stringify(got)}`;
        assert.equal(got.backend, backend, what);
        assert.deepEqual(got.errors, [], what);
        assert.ok(got.time >= 1, `position did not advance: ${what}`);
        assert.ok(got.frames > 0, `no decoded frames: ${what}`);
        assert.equal(got.engine, ENGINE[backend](s), what);
      }
    });
  }
});
