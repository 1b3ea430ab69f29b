// The player runtime in the real program: HLS, MPEG-TS, DASH and MP4 made with ffmpeg and served
// on loopback play on ArtPlayer and Video.js; playback counts only when the position advances
// and the element has decoded frames.
import { describe, it } from "node:test";
import { binaryExists } from "../support/harness.mjs";
import { usePlayerPage, playsEveryKind } from "../support/player-page.mjs";

const skip = !binaryExists() && "build the program first (make native)";

describe("player runtime playback", { skip }, () => {
  const page = usePlayerPage();

  for (const backend of ["artplayer", "videojs"]) {
    it(`plays HLS, MPEG-TS, DASH and MP4 on ${backend}`, async (t) => {
      await playsEveryKind(page, backend, t);
    });
  }
});
