// The audio verdict in the real program: what the web view answers for AC-3, E-AC-3, MP2 and
// DTS with GStreamer's AC-3 decoders and without them, and a Live TV channel whose only audio is
// AC-3 (an ffmpeg-made MPEG-TS): it plays with its sound and no audio advice where the web view
// decodes AC-3, and the failure panel says so, naming no external player, where it does not and
// no ffmpeg is there to convert it.
//
// Found on this machine (WebKitGTK 2.50, GStreamer 1.22 with gstreamer1.0-libav): the media
// source takes `audio/mp4; codecs="ac-3"` and `"ec-3"` and `audio/mpeg`, not `"dtsc"`;
// canPlayType agrees. It says yes to every "mp4a." string, "mp4a.a5" too, with or without the
// decoder. The element keeps no decoded-audio byte count; it lists an enabled audio track only
// once a decoder took the stream.
import { after, before, describe, it } from "node:test";
import { mkdtempSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { binaryExists, bundleModuleExports, clearPlaylists, launch, onceMoreIfWedged, programLog, waitFor, ORIGIN } from "../support/harness.mjs";
import { expectPicture, expectVisible, screenshot } from "../support/sight.mjs";
import { startMediaServer } from "../support/fake-media.mjs";

const skip = !binaryExists() && "build the program first (make native)";
// With GStreamer's AC-3 and E-AC-3 decoders ranked out, as on a system without them.
const NO_AC3 = { GST_PLUGIN_FEATURE_RANK: "avdec_ac3:NONE,avdec_ac3_fixed:NONE,avdec_eac3:NONE" };
const CODECS = ["ac-3", "ec-3", "mp2", "dtsc"];

describe("the audio verdict", { skip }, () => {
  let media, lists, storeBundle, verdictBundle, noFfmpeg;

  before(async () => {
    storeBundle = await bundleModuleExports("playlist-store.ts", "XtStore");
    verdictBundle = await bundleModuleExports("audio-verdict.ts", "XtAudio");
    media = await startMediaServer();
    const m3u = `#EXTM3U\n#EXTINF:-1 group-title="Sports",Sports AC3\n${media.url("/ac3-long.ts")}\n`;
    lists = await startMediaServer({ extra: { "/ac3.m3u": { type: "audio/x-mpegurl", body: m3u } } });
    // A search path that holds the driver and no ffmpeg, so the audio converter is not offered.
    noFfmpeg = mkdtempSync(join(tmpdir(), "tamo-no-ffmpeg-"));
    symlinkSync("/usr/bin/WebKitWebDriver", join(noFfmpeg, "WebKitWebDriver"));
  });

  after(async () => {
    if (noFfmpeg) rmSync(noFfmpeg, { recursive: true, force: true });
    await lists?.close();
    await media?.close();
  });

  // Runs `body` on a program started with `env`; a run the media pipeline wedged goes again.
  const withProgram = (t, env, body) =>
    onceMoreIfWedged(t, async () => {
      const app = await launch({ env });
      try {
        return await body(app);
      } finally {
        await app.close().catch(() => {});
      }
    });

  // The web view's raw answers and the verdicts, from a page of the program.
  const answers = (driver) =>
    driver.exec(
      `(0, eval)(arguments[0]);
       const v = document.createElement("video");
       return arguments[1].map((c) => {
         const types = XtAudio.audioTypes(c);
         return { codec: c, verdict: XtAudio.audioVerdict(c),
                  asked: types.map((t) => t + " → " + MediaSource.isTypeSupported(t) + "/" + JSON.stringify(v.canPlayType(t))) };
       });`,
      [verdictBundle, CODECS],
    );

  for (const [name, env, want] of [
    ["with the AC-3 decoders", undefined, ["plays", "plays", "plays", "cannot-decode"]],
    ["without them", NO_AC3, ["cannot-decode", "cannot-decode", "plays", "cannot-decode"]],
  ]) {
    it(`comes from the web view's own answers ${name}`, async (t) => {
      await withProgram(t, env, async ({ driver }) => {
        const got = await answers(driver);
        for (const a of got) t.diagnostic(`${a.codec}: ${a.verdict} (${a.asked.join("; ")})`);
        assert.deepEqual(got.map((a) => a.verdict), want, JSON.stringify(got));
      });
    });
  }

  // Tunes the AC-3 channel of a one-channel M3U playlist on the Live TV page.
  async function tuneAc3(driver) {
    await clearPlaylists(driver);
    await driver.exec(`(0, eval)(arguments[0]);`, [storeBundle]);
    const r = await driver.execAsync(`return (await XtStore.playlistStore.addEntry(a[0]))._id;`, [{ type: "m3u", title: "AC3 TV", url: lists.url("/ac3.m3u") }]);
    assert.ok(r.ok, r.err);
    await driver.go(`${ORIGIN}/livetv/`);
    await waitFor(async () => (await driver.exec(`return document.getElementById("list-status")?.dataset.channelCount ?? "";`)) === "1", "the one-channel list", 60000);
    await waitFor(async () => await driver.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash to end");
    await driver.click('#viewport [data-channel-id="1"]');
  }

  const pageText = (driver) => driver.exec(`return document.body.innerText;`);
  const toasts = (driver) => driver.exec(`return [...document.querySelectorAll(".xt-toast")].map((t) => t.textContent).join("\\n");`);

  it("lets an AC-3 channel play with its sound and gives no audio advice where the web view decodes AC-3", async (t) => {
    await withProgram(t, undefined, async (app) => {
      const { driver } = app;
      await tuneAc3(driver);
      await waitFor(
        async () => await driver.exec(`const v = document.querySelector("#player-wrap video");
          return !!v && v.currentTime > 0.5 && !v.muted && v.volume > 0 && (v.getVideoPlaybackQuality?.().totalVideoFrames ?? 0) > 0;`),
        "the channel to play with its sound on",
        60000,
      );
      await expectPicture(app, "#player-wrap video");
      // The player's dead-audio check has looked at it playing, and let it be.
      await waitFor(() => /dead-audio check \{[^}]*"codec":"ac-3"/.test(programLog(app.home)), "the dead-audio check", 60000);
      const log = programLog(app.home);
      assert.doesNotMatch(log, /video decoding but no audio decoded/);
      assert.doesNotMatch(log, /start-failure verdict/);
      const state = await driver.exec(`const v = document.querySelector("#player-wrap video");
        return { tracks: [...(v.audioTracks ?? [])].map((a) => a.enabled), panel: !!document.querySelector(".xt-live-failure"), playing: !v.paused };`);
      assert.deepEqual(state, { tracks: [true], panel: false, playing: true });
      assert.doesNotMatch(await toasts(driver), /audio|MPV|VLC|external player/i);
      await expectPicture(app, "#player-wrap video");
      await screenshot(app, "audio-ac3-plays");
    });
  });

  it("says the AC-3 audio cannot be decoded here, naming no external player, where the web view lacks the decoder and there is no ffmpeg", async (t) => {
    await withProgram(t, { ...NO_AC3, PATH: noFfmpeg }, async (app) => {
      const { driver } = app;
      await tuneAc3(driver);
      await expectVisible(driver, ".xt-live-failure", { uncovered: true, timeoutMs: 90000 });
      const panel = await driver.exec(`const p = document.querySelector(".xt-live-failure");
        return { kind: p.dataset.kind, reason: p.querySelector(".xt-live-failure-reason").textContent,
                 buttons: [...p.querySelectorAll("button")].filter((b) => !b.hidden).map((b) => b.textContent) };`);
      assert.deepEqual(panel, {
        kind: "audio",
        reason: "This channel uses Dolby Digital (AC-3) audio, which the built-in player can't decode on this device.",
        buttons: ["Retry"],
      });
      await expectVisible(driver, ".xt-live-failure-reason");
      assert.doesNotMatch(await pageText(driver), /MPV|VLC|external player/i);
      await screenshot(app, "audio-ac3-undecodable");
    });
  });
});
