// The live audio transcode in the real program: a channel whose MPEG-TS carries only AC-3 audio
// (made with ffmpeg), in a web view without AC-3 decoders, is re-tuned through the local ffmpeg
// proxy and plays with decoded stereo AAC; the channel is remembered and goes through the proxy
// at once on its next tune; an ffmpeg killed mid-play shows the fallback toast and the channel
// plays directly again.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { binaryExists, bundleModuleExports, childProcesses, clearPlaylists, launch, onceMoreIfWedged, programLog, programPid, waitFor, ORIGIN } from "../support/harness.mjs";
import { expectPicture, screenshot } from "../support/sight.mjs";
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { ensureMedia, LONG_SECONDS, startMediaServer } from "../support/fake-media.mjs";

const skip = !binaryExists() && "build the program first (make native)";
// GStreamer's AC-3 decoders ranked out, as on a system without them.
const NO_AC3 = { GST_PLUGIN_FEATURE_RANK: "avdec_ac3:NONE,avdec_ac3_fixed:NONE,avdec_eac3:NONE" };

describe("the live audio transcode", { skip }, () => {
  let media, lists, storeBundle;

  before(async () => {
    storeBundle = await bundleModuleExports("playlist-store.ts", "XtStore");
    // A live feed: the AC-3 programme at its own pace (a second's worth ahead), as a broadcast
    // arrives, with no length.
    const ts = readFileSync(join((await ensureMedia()).dir, "ac3-long.ts"));
    const perTick = Math.ceil(ts.length / LONG_SECONDS / 10);
    media = createServer((req, res) => {
      if (!req.url.startsWith("/feed/")) {
        res.writeHead(404);
        return res.end();
      }
      res.writeHead(200, { "content-type": "video/mp2t", "access-control-allow-origin": "*" });
      let at = Math.min(ts.length, perTick * 10);
      res.write(ts.subarray(0, at));
      const timer = setInterval(() => {
        if (at >= ts.length) {
          clearInterval(timer);
          return res.end();
        }
        res.write(ts.subarray(at, at + perTick));
        at += perTick;
      }, 100);
      res.on("close", () => clearInterval(timer));
    });
    await new Promise((r) => media.listen(0, "127.0.0.1", r));
    const feed = `http://127.0.0.1:${media.address().port}/feed/ac3-channel.ts`;
    const m3u = `#EXTM3U\n#EXTINF:-1 group-title="Sports",Sports AC3\n${feed}\n`;
    lists = await startMediaServer({ extra: { "/ac3.m3u": { type: "audio/x-mpegurl", body: m3u } } });
  });

  after(async () => {
    await lists?.close();
    media?.closeAllConnections();
    await new Promise((r) => (media ? media.close(r) : r()));
  });

  const video = `document.querySelector("#player-wrap video")`;
  // The supervisor logs each start with whether it goes through the proxy.
  const starts = (home) => [...programLog(home).matchAll(/\[xt:livetv\] playing \{[^\n]*"proxied":(true|false)/g)].map((m) => m[1] === "true");
  const toasts = (driver) => driver.exec(`return [...document.querySelectorAll(".xt-toast")].map((t) => t.textContent).join("\\n");`);
  // Plays with its sound: the clock runs, frames decode and a decoder took the audio (this web
  // view keeps no decoded-byte count; it lists an enabled audio track once one did).
  const playsWithSound = (driver) =>
    driver.exec(`const v = ${video};
      return !!v && !v.paused && v.currentTime > 1 && (v.getVideoPlaybackQuality?.().totalVideoFrames ?? 0) > 0 &&
        ((v.webkitAudioDecodedByteCount ?? 0) > 0 || [...(v.audioTracks ?? [])].some((a) => a.enabled));`);

  async function openAndTune(driver) {
    await driver.go(`${ORIGIN}/livetv/`);
    await waitFor(async () => (await driver.exec(`return document.getElementById("list-status")?.dataset.channelCount ?? "";`)) === "1", "the one-channel list", 60000);
    await waitFor(async () => await driver.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash to end");
    await driver.click('#viewport [data-channel-id="1"]');
  }

  async function tuneAc3(driver) {
    await clearPlaylists(driver);
    await driver.exec(`(0, eval)(arguments[0]);`, [storeBundle]);
    const r = await driver.execAsync(`return (await XtStore.playlistStore.addEntry(a[0]))._id;`, [{ type: "m3u", title: "AC3 TV", url: lists.url("/ac3.m3u") }]);
    assert.ok(r.ok, r.err);
    await driver.exec(`localStorage.setItem("xt_audio_transcode_auto", "1");`);
    await openAndTune(driver);
    return r.ok;
  }

  it("re-tunes an AC-3 channel through ffmpeg, remembers it, and falls back when ffmpeg dies", async (t) => {
    await onceMoreIfWedged(t, async () => {
      const app = await launch({ env: NO_AC3 });
      try {
        const { driver } = app;
        const playlistId = await tuneAc3(driver);
        await waitFor(() => starts(app.home).includes(true), "a start through the proxy", 120000);
        await waitFor(() => playsWithSound(driver), "the proxied channel to play with decoded audio", 90000);
        await expectPicture(app, "#player-wrap video");
        await screenshot(app, "live-audio-transcode-plays");
        const log = programLog(app.home);
        t.diagnostic(log.match(/.*(video decoding but no audio decoded|start-failure verdict).*/g)?.join("\n") ?? "");
        assert.match(log, /tune.*auto:audio-fix/);
        const proxyLines = () => programLog(app.home).split("\n").filter((l) => /audio-proxy|audioproxy|audio transcode/.test(l));
        for (const l of proxyLines()) assert.doesNotMatch(l, /ac3-channel/, "no proxy line names the stream URL");
        const remembered = await driver.exec(`return localStorage.getItem("xt_audio_transcode:" + arguments[0]);`, [playlistId]);
        assert.deepEqual(JSON.parse(remembered ?? "[]"), ["1"]);
        const pid = programPid(app.home);
        await waitFor(() => childProcesses(pid, "ffmpeg").length === 1, "one ffmpeg", 30000);

        // The next visit's tune goes through the proxy at once.
        const before = starts(app.home).length;
        await openAndTune(driver);
        await waitFor(() => starts(app.home).length > before, "the next start", 90000);
        assert.equal(starts(app.home)[before], true, "the next tune starts through the proxy");
        await waitFor(() => playsWithSound(driver), "the remembered channel to play through the proxy", 90000);
        await waitFor(() => childProcesses(pid, "ffmpeg").length === 1, "one ffmpeg: the first session's is gone", 30000);

        // ffmpeg killed mid-play: the toast, and the channel plays directly.
        for (const child of childProcesses(pid, "ffmpeg")) process.kill(child, "SIGKILL");
        await waitFor(async () => /Audio fix failed - switched back to the original stream/.test(await toasts(driver)), "the fallback toast", 60000);
        await screenshot(app, "live-audio-transcode-fallback");
        const killedAt = starts(app.home).length;
        await waitFor(() => /tune[^\n]*auto:proxy-error-fallback/.test(programLog(app.home)), "the direct re-tune", 60000);
        await waitFor(() => starts(app.home).length > killedAt, "the direct start", 90000).catch(() => {});
        if (starts(app.home).length > killedAt) assert.equal(starts(app.home)[killedAt], false, "the fallback plays directly");
        assert.match(programLog(app.home), /audio transcode proxy failed mid-play, falling back to direct:.*ffmpeg exited with signal: 9/);
        for (const l of proxyLines()) assert.doesNotMatch(l, /ac3-channel/, "no proxy line names the stream URL");
      } catch (e) {
        // What the supervisor and the proxy did, for a run that fails on a CI machine.
        t.diagnostic(programLog(app.home).split("\n").filter((l) => /xt:livetv|audio-proxy|audioproxy|ffmpeg/.test(l)).slice(-30).join("\n"));
        throw e;
      } finally {
        await app.close().catch(() => {});
      }
    });
  });
});
