// The live playback supervisor in the real program, against ffmpeg-made streams on loopback
// with faults: a feed that stops delivering, radio stations, a raw TS channel whose audio the
// web view cannot decode, video the web view cannot decode. The supervisor runs on a clock
// twenty times faster than the wall.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { moduleFile, binaryExists, bundlePageModule, launch, ROOT, WEDGED } from "../support/harness.mjs";
import { ensureMedia, startMediaServer } from "../support/fake-media.mjs";

const skip = !binaryExists() && "build the program first (make native)";
const SCALE = 20;
// The web view here decodes AC-3, H.264 and H.265; with GStreamer's decoders for them ranked
// out it cannot, as on systems without them.
const ENVS = {
  full: undefined,
  noAc3: { GST_PLUGIN_FEATURE_RANK: "avdec_ac3:NONE,avdec_ac3_fixed:NONE,avdec_eac3:NONE" },
  noHevc: { GST_PLUGIN_FEATURE_RANK: "avdec_h265:NONE,libde265dec:NONE" },
  noVideo: { GST_PLUGIN_FEATURE_RANK: "avdec_h264:NONE,openh264dec:NONE,avdec_h265:NONE,libde265dec:NONE" },
};

describe("live playback supervisor", { skip }, () => {
  let media;
  // One program per decoder set, started on first use.
  const programs = {};
  const program = async (name) => (programs[name] ??= await start(ENVS[name]));

  // Starts the program and loads the supervisor bundle into its page.
  async function start(env) {
    const program = await launch({ env });
    await program.driver.request("POST", program.driver.s("/timeouts"), { script: 150000 });
    const r = await program.driver.execAsync(
      `await new Promise((ok, fail) => {
         const s = document.createElement("script");
         s.src = a[0]; s.onload = ok; s.onerror = () => fail("supervisor bundle did not load");
         document.head.appendChild(s);
       });
       return typeof window.XtLive.createLivePlayback;`,
      [media.url("/live.js")],
    );
    assert.deepEqual(r, { ok: "function" });
    return program;
  }

  before(async () => {
    const bundle = await bundlePageModule(moduleFile("live-playback.ts"), "XtLive");
    const { hls } = await ensureMedia();
    const livePlaylist = hls.playlist.replace(/#EXT-X-ENDLIST\s*/, "").replace(/#EXT-X-PLAYLIST-TYPE:VOD\s*/, "");
    media = await startMediaServer({
      extra: {
        "/live.js": { type: "text/javascript", body: bundle },
        // A live playlist over the three segments; the stall test stops answering them.
        "/stall.m3u8": { type: "application/vnd.apple.mpegurl", body: livePlaylist },
        // A live playlist whose end was announced: the stream is over.
        "/ended.m3u8": { type: "application/vnd.apple.mpegurl", body: hls.playlist.replace(/#EXT-X-PLAYLIST-TYPE:VOD\s*/, "") },
        // A radio station as HLS: AAC without a picture.
        "/radio.m3u8": {
          type: "application/vnd.apple.mpegurl",
          body: "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:3.0,\nradio.ts\n#EXT-X-ENDLIST\n",
        },
        // A playlist whose only segment is not media at all.
        "/garbage.m3u8": {
          type: "application/vnd.apple.mpegurl",
          body: "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:3.0,\ngarbage.ts\n#EXT-X-ENDLIST\n",
        },
        "/garbage.ts": { type: "video/mp2t", body: Buffer.alloc(188 * 64, "not a transport stream ") },
        // What the m3u8 container gives for the AC-3 channel: the same programme as HLS.
        "/ac3-only.m3u8": {
          type: "application/vnd.apple.mpegurl",
          body: "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:3.0,\nac3-only.ts\n#EXT-X-ENDLIST\n",
        },
      },
    });
    await program("full");
  });

  after(async () => {
    for (const p of Object.values(programs)) await p?.close();
    await media?.close();
  });

  // Tunes one channel into a fresh container and collects the supervisor's states until one of
  // `until` arrives (or 90 s pass, so that a slow start on a loaded machine does not end the
  // watch); returns the states, the panel and the toasts shown.
  // The web view's media pipeline now and then wedges or loses the web process under load (see
  // the player runtime's e2e test); such a run is repeated once on a fresh program, and noted.
  async function watch(o, t) {
    const env = o.env ?? "full";
    o.prepare?.();
    try {
      const got = await watchOnce(await program(env), o);
      // Under a loaded machine the media pipeline sometimes never starts: no event at all.
      if (got.states.length > 1) return got;
      throw new Error(`no player event after the tune: ${JSON.stringify({ states: got.states, errors: got.errors })}`);
    } catch (e) {
      if (!WEDGED.test(e.message) && !/no player event/.test(e.message)) throw e;
      t?.diagnostic(`web process wedged or lost (${e.message}); again on a fresh program`);
      await programs[env]?.close().catch(() => {});
      programs[env] = null;
      o.prepare?.();
      return watchOnce(await program(env), o);
    }
  }

  // `advanceTo`: after the awaited state, wait (up to 15 s) for the media clock to reach it.
  // `sequence`: also done once these states came in this order.
  // `wallUntilPlaying`: the clock runs at its real pace until the stream first plays, so a slow
  // start on a loaded machine is not taken for a stall; the ladder after it runs scaled.
  // `wallAfterRetune`: a re-tune puts the clock back to its real pace until the stream plays
  // again, for cases that check that it does.
  async function watchOnce(app, { channel, liveContainer = "m3u8", until, afterGiveUp = false, advanceTo = 0, sequence = [], scale = SCALE, wallUntilPlaying = false, wallAfterRetune = false }) {
    const r = await app.driver.execAsync(
      `const [channel, liveContainer, until, fastScale, origin, afterGiveUp, advanceTo, sequence, wallUntilPlaying, wallAfterRetune] = a;
       let scale = wallUntilPlaying ? 1 : fastScale;
       document.querySelectorAll(".xt-e2e-live").forEach((n) => n.remove());
       document.querySelectorAll("[data-sonner-toast], .xt-toast").forEach((n) => n.remove());
       const host = document.createElement("div");
       host.className = "xt-e2e-live";
       host.style.cssText = "position:fixed;inset:0;z-index:99999;background:#000";
       host.appendChild(document.createElement("video"));
       document.body.appendChild(host);
       const clock = {
         setTimeout: (f, ms) => setTimeout(f, ms / scale), clearTimeout: (id) => clearTimeout(id),
         setInterval: (f, ms) => setInterval(f, ms / scale), clearInterval: (id) => clearInterval(id),
       };
       const states = [];
       const errors = [];
       const onError = (e) => errors.push(String(e.reason?.stack ?? e.reason ?? e.error?.stack ?? e.message));
       addEventListener("error", onError);
       addEventListener("unhandledrejection", onError);
       host.addEventListener("xt:livetv-state", (e) => {
         states.push(e.detail);
         if (e.detail.state === "playing") scale = fastScale;
         if (e.detail.state === "retune" && wallAfterRetune) scale = 1;
         if (e.detail.state === "tuning") host.querySelector("video").muted = true;
       });
       localStorage.removeItem("xt_m3u8_container_fallback:e2e");
       // The stream test after a give-up has its own suite; here it finds nothing, so the panel
       // keeps the supervisor's own reason however fast the test would have answered.
       const live = XtLive.createLivePlayback(host, {
         playlistId: "e2e", liveContainer, clock,
         buildUrl: (ch, c) => origin + "/" + ch.id + "." + c,
         diagnose: async () => ({ verdict: "ok", reason: "", key: null }),
       });
       const end = Date.now() + 90000;
       // Not awaited: a tune that never settles must not hold the answer.
       void live.tune(channel, "user");
       const done = () => {
         const from = afterGiveUp ? states.findIndex((s) => s.state === "giveup") : 0;
         if (from >= 0 && states.slice(from).some((s) => until.includes(s.state))) return true;
         let at = 0;
         for (const s of states) if (at < sequence.length && s.state === sequence[at]) at++;
         return sequence.length > 0 && at === sequence.length;
       };
       while (Date.now() < end && !done()) await new Promise((r) => setTimeout(r, 100));
       const clockEnd = Date.now() + 15000;
       const mediaTime = () => host.querySelector("video")?.currentTime ?? 0;
       while (advanceTo && Date.now() < clockEnd && mediaTime() < advanceTo) await new Promise((r) => setTimeout(r, 100));
       const panel = host.querySelector(".xt-live-failure");
       const out = {
         states: states.map((s) => s.state + (s.count ? ":" + s.count : "") + (s.action ? ":" + s.action : "") + (s.kind ? ":" + s.kind : "")),
         details: states.filter((s) => s.detail).map((s) => s.detail),
         triggers: states.filter((s) => s.state === "retune").map((s) => s.trigger),
         panel: panel && { kind: panel.dataset.kind, reason: panel.querySelector(".xt-live-failure-reason").textContent,
                           title: panel.children[1].textContent, buttons: [...panel.querySelectorAll("button")].filter((b) => !b.hidden).map((b) => b.textContent) },
         radio: host.dataset.radio,
         toasts: document.body.innerText,
         fallback: localStorage.getItem("xt_m3u8_container_fallback:e2e"),
         position: mediaTime(),
         errors,
       };
       removeEventListener("error", onError);
       removeEventListener("unhandledrejection", onError);
       live.dispose();
       host.remove();
       return out;`,
      [channel, liveContainer, until, scale, media.origin, afterGiveUp, advanceTo, sequence, wallUntilPlaying, wallAfterRetune],
      160000,
    );
    assert.ok("ok" in r, JSON.stringify(r));
    return r.ok;
  }

  it("a feed that stops delivering is re-tuned three times, then given up with the toast", async (t) => {
    media.log.length = 0;
    // Three segments play, then no segment is answered any more.
    const prepare = () => {
      media.clearFaults();
      media.setFault({ path: /^\/seg\d+\.ts$/, status: "hang", after: 3 });
    };
    try {
      const o = { prepare, channel: { id: "stall", name: "Stalling News" }, until: ["failed-toast", "panel"], wallUntilPlaying: true };
      let got = await watch(o, t);
      // A start slow enough on a loaded machine is re-tuned before it ever played, and those
      // re-tunes use up the three segments that are served: the case is run again once.
      if (!got.states.includes("playing")) {
        t.diagnostic(`never played before the segments ran out (${JSON.stringify(got.states)}); again`);
        got = await watch(o, t);
      }
      const retunes = got.states.filter((s) => s.startsWith("retune"));
      assert.deepEqual(retunes, ["retune:1", "retune:2", "retune:3"], JSON.stringify(got.states));
      assert.ok(got.states.includes("playing"), JSON.stringify(got.states));
      assert.equal(got.states.at(-1), "failed-toast:unknown");
      assert.match(got.toasts, /Couldn't play Stalling News/);
      assert.match(got.toasts, /Check your connection or try another channel\./);
      // Each re-tune loaded the playlist again.
      assert.ok(media.log.filter((l) => l.path === "/stall.m3u8").length >= 4);
    } finally {
      media.clearFaults();
    }
  });

  // A live feed the provider closes (a raw TS cut after a byte count; an HLS playlist that
  // ends) reaches its end: the channel is tuned again and plays on. An end needs no timer, so
  // those run on the wall clock, where a slow start cannot trip the stall sentinel before the
  // stream plays at all. The ladder's end (three re-tunes, then the toast) is the unit tests' part.
  for (const c of [
    { name: "a raw TS the provider closes", id: "live", liveContainer: "ts", fault: { path: /^\/live\.ts$/, status: "cut", bytes: 50000 }, path: "/live.ts", triggers: ["ended"], scale: 1 },
    { name: "an HLS playlist that ends", id: "ended", liveContainer: "m3u8", path: "/ended.m3u8", triggers: ["ended"], scale: 1 },
    // No end is announced: the clock stops at the last segment.
    { name: "an HLS playlist that stops growing", id: "stall", liveContainer: "m3u8", path: "/stall.m3u8", triggers: ["stall-sentinel", "progress-watch"], scale: SCALE },
  ]) {
    it(`${c.name} is re-tuned`, async (t) => {
      const prepare = () => {
        media.clearFaults();
        if (c.fault) media.setFault(c.fault);
        media.log.length = 0;
      };
      try {
        const got = await watch({ prepare, channel: { id: c.id, name: "Ending News" }, liveContainer: c.liveContainer, until: ["panel", "failed-toast"], sequence: ["playing", "retune", "playing"], scale: c.scale, wallUntilPlaying: true, wallAfterRetune: true }, t);
        const why = JSON.stringify({ states: got.states, triggers: got.triggers });
        // A start slow enough on a loaded machine is re-tuned before it ever played ("no-start");
        // the case's own re-tune is the first one after playing.
        const firstPlay = got.states.indexOf("playing");
        const firstRetune = got.states.findIndex((s, i) => i > firstPlay && s.startsWith("retune"));
        assert.ok(firstPlay >= 0 && firstRetune > firstPlay, why);
        const earlier = got.states.slice(0, firstRetune).filter((s) => s.startsWith("retune")).length;
        assert.ok(c.triggers.includes(got.triggers[earlier]), `${got.triggers[earlier]}: ${why}`);
        assert.ok(got.states.slice(firstRetune).includes("playing"), `plays again after the re-tune: ${why}`);
        assert.ok(media.log.filter((l) => l.path === c.path).length >= 2, "the stream was asked for again");
      } finally {
        media.clearFaults();
      }
    });
  }

  // HLS goes through hls.js, a raw TS (a programme with no video stream) through mpegts.js.
  for (const url of ["/radio.m3u8", "/radio.ts", "/radio-mp3.ts"]) {
    it(`an audio-only stream switches to radio mode and plays (${url})`, async (t) => {
      const got = await watch({ channel: { id: "radio", name: "Radio One", url: media.url(url) }, until: ["radio", "panel", "failed-toast"], advanceTo: 1 }, t);
      const why = JSON.stringify(got);
      assert.ok(got.states.includes("playing"), why);
      assert.equal(got.radio, "1", why);
      assert.ok(got.position >= 1, why);
    });
  }

  // mpegts.js fails the raw TS at the media source; the m3u8 variant goes through hls.js, which
  // leaves the audio out and plays the picture. Neither needs the stall ladder, so the clock runs
  // at its real pace: scaled, a slow start on a loaded machine is taken for a stall.
  it("a raw TS channel with undecodable audio is retried once with the m3u8 container", async (t) => {
    media.log.length = 0;
    const got = await watch({ env: "noAc3", channel: { id: "ac3-only", name: "Sports AC3" }, liveContainer: "ts",
      until: ["playing", "panel", "failed-toast"], afterGiveUp: true, wallUntilPlaying: true }, t);
    const why = JSON.stringify(got);
    assert.deepEqual(got.states.filter((s) => s.startsWith("giveup")), ["giveup:m3u8-container-retry:audio"], why);
    assert.equal(got.details[0].audioCodec, "ac-3", why);
    assert.equal(got.states.at(-1), "playing", why);
    assert.deepEqual(JSON.parse(got.fallback), ["ac3-only"]);
    const paths = media.log.map((l) => l.path);
    assert.ok(paths.indexOf("/ac3-only.m3u8") > paths.indexOf("/ac3-only.ts"), why);
  });

  // Each reason the panel gives, from a stream that fails that way. `reason` is the whole line,
  // or a pattern where it names a codec string the engine reports. The engine's errors bring the
  // panel, not the stall ladder: the clock runs at its real pace, so that a slow start on a
  // loaded machine is not re-tuned before the engine has said what is wrong.
  // No external player is set up in the program under test, so no text suggests one.
  const REASONS = [
    { name: "a missing stream", url: "/missing.m3u8", kind: "unknown", reason: "Check your connection or try another channel." },
    { name: "a provider at its connection limit", url: "/limit.m3u8", fault: { path: /^\/limit\.m3u8$/, status: 458 }, kind: "connection-limit",
      reason: "Your provider won't allow another stream right now. Something else may still be playing on this account." },
    { name: "a stream that is not media", url: "/garbage.m3u8", kind: "parse",
      reason: "The built-in player couldn't read this channel's stream." },
    { name: "audio the web view cannot decode", url: "/ac3-only.ts", env: "noAc3", kind: "audio",
      reason: "This channel uses Dolby Digital (AC-3) audio, which the built-in player can't decode on this device." },
    { name: "HEVC the web view cannot decode", url: "/hevc.ts", env: "noHevc", kind: "hevc",
      reason: "This channel uses HEVC (H.265) and this device can't decode it in the built-in player." },
    // No codec known (the stream is gone), but the name says HEVC and the device lacks it.
    { name: "an HEVC guess from the channel name", url: "/missing.m3u8", env: "noHevc", channel: "Reason TV HEVC", kind: "hevc",
      reason: "This channel uses HEVC (H.265), which the built-in player may not support on this device." },
    // Without H.264 in the media source mpegts.js declines, so the HLS route through hls.js.
    { name: "a video format the web view cannot decode", url: "/index.m3u8", env: "noVideo", kind: "codec",
      reason: /^This channel's video format \(avc1\.[0-9a-f]{6}\) isn't supported by the built-in player on this device\.$/ },
  ];
  for (const c of REASONS) {
    it(`the failure panel names ${c.name}`, async (t) => {
      if (c.fault) media.setFault(c.fault);
      try {
        const got = await watch({ env: c.env, channel: { id: "r", name: c.channel ?? "Reason TV", url: media.url(c.url) }, until: ["panel", "failed-toast", "playing"], wallUntilPlaying: true }, t);
        const why = JSON.stringify(got);
        const { reason, ...rest } = got.panel ?? {};
        assert.deepEqual(rest, { kind: c.kind, title: "Can't play this channel", buttons: ["Retry"] }, why);
        if (c.reason instanceof RegExp) assert.match(reason, c.reason, why);
        else assert.equal(reason, c.reason, why);
      } finally {
        media.clearFaults();
      }
    });
  }
});
