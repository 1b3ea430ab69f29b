// What the user sees on the Live TV page in the real program, on each embedded back-end: a
// chosen channel shows its picture in the player's box (read from the screen, not the element's
// counters) and the back-end's controls come up under the pointer; while nothing plays, the idle
// card stands alone.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { binaryExists, bundleModuleExports, launch, waitFor, ORIGIN } from "../support/harness.mjs";
import { ensureMedia, startMediaServer } from "../support/fake-media.mjs";
import { expectPicture, expectVisible, screenshot, whyHidden } from "../support/sight.mjs";

const skip = !binaryExists() && "build the program first (make native)";

// Each back-end's control bar, as its own style sheet names it.
const CONTROLS = {
  artplayer: ".art-bottom .art-controls",
  videojs: ".vjs-control-bar",
  shaka: ".shaka-controls-button-panel",
};

describe("the picture and the controls on the Live TV page", { skip }, () => {
  let media, app, bundle;

  async function start() {
    app = await launch();
    const d = app.driver;
    await d.go(`${ORIGIN}/receiver`);
    await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
    const added = await d.execAsync(`return (await XtLive.playlistStore.addEntry(a[0]))._id;`, [
      { type: "m3u", title: "Picture TV", url: media.url("/list.m3u") },
    ]);
    assert.ok(added.ok, added.err);
  }

  before(async () => {
    bundle = await bundleModuleExports("playlist-store.ts", "XtLive");
    // The three-second clip twenty times over, so the channel still plays while it is looked at;
    // from a server that allows the web view's own requests, which the Shaka UI makes.
    const { hls } = await ensureMedia();
    const segments = hls.playlist.match(/#EXTINF:[^\n]*\n[^\n]+\n/g).join("");
    const long = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n" +
      Array.from({ length: 20 }, () => segments).join("#EXT-X-DISCONTINUITY\n") + "#EXT-X-ENDLIST\n";
    const extra = { "/long.m3u8": { type: "application/vnd.apple.mpegurl", body: long } };
    media = await startMediaServer({ extra });
    // The server reads its extra files when asked, so the list can name the server's own port.
    extra["/list.m3u"] = { type: "audio/x-mpegurl", body: `#EXTM3U\n#EXTINF:-1 group-title="Test",Picture One\n${media.url("/long.m3u8")}\n` };
    await start();
  });

  after(async () => {
    await app?.close();
    await media?.close();
  });

  const playing = () =>
    app.driver.exec(`const v = document.querySelector("#player-wrap video");
      return !!v && v.currentTime > 0.3 && (v.getVideoPlaybackQuality?.().totalVideoFrames ?? 0) > 0;`);

  // Opens the page on `backend` and tunes its one channel with a real click (a user's gesture, so
  // the web view lets it play with sound).
  async function tune(backend) {
    const d = app.driver;
    await d.go(`${ORIGIN}/receiver`);
    await d.exec(`localStorage.setItem("xt_player_backend", arguments[0]);`, [backend]);
    await d.go(`${ORIGIN}/livetv/`);
    await waitFor(async () => await d.exec(`return document.documentElement.hasAttribute("data-splash-done")
      && !!document.querySelector("#viewport .livetv-row");`), "the channel list", 60000);
    // Nothing plays yet: the idle card, and no player box.
    await expectVisible(d, "#player-empty .livetv-idle__title", { uncovered: true });
    assert.match(String(await whyHidden(d, "#player")), /hidden attribute/);
    await d.click("#viewport .livetv-row");
    await waitFor(playing, `the channel to play on ${backend}`, 60000);
  }

  // Pointer moves over the player until the controls are seen: every back-end shows them on
  // movement and hides them again after a few idle seconds.
  async function expectControls(backend) {
    const d = app.driver;
    let why = null, dx = 0;
    const box = await d.exec(`const r = document.getElementById("player-wrap").getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 3) };`);
    await waitFor(async () => {
      dx = dx === 10 ? -10 : 10;
      await d.request("POST", d.s("/actions"), {
        actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
          actions: [{ type: "pointerMove", origin: "viewport", x: box.x + dx, y: box.y, duration: 0 }] }],
      });
      return (why = await whyHidden(d, `#player-wrap ${CONTROLS[backend]}`)) === null;
    }, `the ${backend} controls`, 20000).catch(() => {
      throw new Error(`the ${backend} controls are not visible: ${why}`);
    });
  }

  for (const backend of ["artplayer", "videojs", "shaka"]) {
    it(`a tuned channel shows its picture and the controls on ${backend}`, async (t) => {
      try {
        await tune(backend);
      } catch (e) {
        // The web view's media stack now and then loses its web process under load.
        if (!/invalid session|no answer in/.test(e.message)) throw e;
        t.diagnostic(`web process lost (${e.message}); again on a fresh program`);
        await app.close().catch(() => {});
        await start();
        await tune(backend);
      }
      const d = app.driver;
      await expectPicture(app, "#player-wrap video", { timeoutMs: 45000 });
      await expectControls(backend);
      await screenshot(app, `player-picture-${backend}`);
      // While it plays the idle card steps aside.
      assert.ok(await whyHidden(d, "#player-empty"), "the idle card is hidden while the picture shows");
    });
  }
});
