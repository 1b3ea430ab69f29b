// Audio tracks, subtitles and mono audio in the real program: ffmpeg-made HLS and DASH with two
// audio languages, a Matroska file through the VOD proxy, an MP4 whose movie header sits at the
// end, and mono downmix on engine and cross-origin sources. Media tests run one at a time.
import { describe, it, before } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { binaryExists, waitFor } from "../support/harness.mjs";
import { expectPicture, screenshot } from "../support/sight.mjs";
import { ensureHlsSubtitles, ensureMedia, srtText as srt } from "../support/fake-media.mjs";
import { usePlayerPage } from "../support/player-page.mjs";

const skip = !binaryExists() && "build the program first (make native)";
const SECONDS = 20;
const MARKUP = '<img src=x onerror="window.__pwned=1">Deutsch';
const SUB_MARKUP = "<b>Signs</b><img src=x onerror=window.__pwned=2>";
const ENGLISH_SUB = `English (${SUB_MARKUP})`;
const HLS_SUB_MARKUP = "<b>Untertitel</b><img src=x onerror=window.__pwned=3>";

const ffmpeg = (args, cwd) => execFileSync("ffmpeg", ["-nostdin", "-hide_banner", "-loglevel", "error", "-y", ...args], { cwd });
const lavfi = (seconds, size = "160x120") => [
  "-f", "lavfi", "-i", `testsrc=size=${size}:rate=10:duration=${seconds}`,
  "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`,
  "-f", "lavfi", "-i", `sine=frequency=880:duration=${seconds}`,
];
const H264 = ["-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p"];

// The cues of one subtitle stream as ffmpeg reads them: [start s, end s, text].
function oracle(file, stream = 0) {
  const out = execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-i", file, "-map", `0:s:${stream}`, "-f", "srt", "-"]).toString();
  const cues = [];
  for (const block of out.replace(/\r/g, "").split(/\n\n+/)) {
    const m = /(\d+):(\d+):(\d+),(\d+) --> (\d+):(\d+):(\d+),(\d+)\n([\s\S]*)/.exec(block);
    if (!m) continue;
    const s = (h, mi, se, ms) => +h * 3600 + +mi * 60 + +se + +ms / 1000;
    cues.push([s(m[1], m[2], m[3], m[4]), s(m[5], m[6], m[7], m[8]), m[9].trim()]);
  }
  return cues;
}

// The cues of an HLS subtitle rendition: each WebVTT segment of its playlist read by ffmpeg on
// its own (read through the playlist, one segment's header runs into the cue before it).
function renditionOracle(playlist) {
  const dir = dirname(playlist);
  return readFileSync(playlist, "utf8").split("\n").filter((l) => l && !l.startsWith("#"))
    .flatMap((segment) => oracle(join(dir, segment)));
}

async function makeTrackMedia() {
  const { dir } = await ensureMedia();
  const root = join(dir, "tracks");
  mkdirSync(join(root, "dash"), { recursive: true });
  ffmpeg([...lavfi(SECONDS), "-map", "0:v", "-map", "1:a", "-map", "2:a", ...H264, "-c:a", "aac", "-b:a", "64k",
    "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod", "-master_pl_name", "master.m3u8",
    "-var_stream_map", "v:0,agroup:aud a:0,agroup:aud,language:en,name:en,default:yes a:1,agroup:aud,language:de,name:de",
    "-hls_segment_filename", "hls_%v_%d.ts", "hls_%v.m3u8"], root);
  // ffmpeg names the renditions "audio_N"; a provider's playlist carries the names people read.
  const master = readFileSync(join(root, "master.m3u8"), "utf8");
  const named = (de) => master.replace(/NAME="[^"]*"(.*LANGUAGE="en")/, 'NAME="English"$1').replace(/NAME="[^"]*"(.*LANGUAGE="de")/, `NAME="${de}"$1`);
  writeFileSync(join(root, "named.m3u8"), named("Deutsch"));
  writeFileSync(join(root, "markup.m3u8"), named(MARKUP));

  ffmpeg([...lavfi(SECONDS), "-map", "0:v", "-map", "1:a", "-map", "2:a", ...H264, "-c:a", "aac", "-b:a", "64k",
    "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra",
    "-f", "dash", "-seg_duration", "1", "-use_template", "1", "-use_timeline", "0",
    "-adaptation_sets", "id=0,streams=v id=1,streams=1 id=2,streams=2", "dash/manifest.mpd"], root);
  const mpd = readFileSync(join(root, "dash/manifest.mpd"), "utf8");
  writeFileSync(join(root, "dash/manifest.mpd"), mpd.replace(/(<AdaptationSet id="2"[^>]*>)/, "$1<Label>Français</Label>"));

  // Matroska with an SRT and an ASS track.
  writeFileSync(join(root, "a.srt"), srt([[0.5, 2.5, "Eins"], [3, 5, "Zwei"], [6, 8, "Drei"]]));
  writeFileSync(join(root, "b.srt"), srt([[1, 3, "One"], [4, 6, "Two"]]));
  ffmpeg(["-i", "b.srt", "b.ass"], root);
  ffmpeg([...lavfi(10).slice(0, 8), "-i", "a.srt", "-i", "b.ass", "-map", "0:v", "-map", "1:a", "-map", "2", "-map", "3",
    ...H264, "-c:a", "aac", "-c:s:0", "srt", "-c:s:1", "ass", "-metadata:s:s:0", "language=ger", "-metadata:s:s:1", "language=eng",
    "-metadata:s:s:1", `title=${SUB_MARKUP}`, "film.mkv"], root);

  // MP4 with a mov_text track and the movie header at the end (no faststart), large enough that
  // reading it whole would show in the server's log.
  writeFileSync(join(root, "c.srt"), srt(Array.from({ length: 9 }, (_, i) => [i * 2 + 0.5, i * 2 + 1.5, `Zeile ${i + 1}`])));
  ffmpeg(["-f", "lavfi", "-i", `testsrc2=size=640x480:rate=10:duration=${SECONDS}`, "-f", "lavfi", "-i", `sine=duration=${SECONDS}`,
    "-i", "c.srt", "-map", "0:v", "-map", "1:a", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-g", "10",
    "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:s", "mov_text", "-metadata:s:s:0", "language=ger", "film-subs.mp4"], root);
  copyFileSync(join(root, "film-subs.mp4"), join(root, "film-play.mp4"));
  return root;
}

// Every page step runs in the page of the running program; `h` is the mounted handle.
const STEP = `const video = () => window.__h.getMediaElement();`;

describe("audio tracks, subtitles and mono audio", { skip }, () => {
  const page = usePlayerPage();
  let root;

  before(async () => {
    root = await makeTrackMedia();
  });

  const run = async (body, args = [], timeout = 90000) => {
    const r = await page.app.driver.execAsync(`${STEP}\n${body}`, args, timeout);
    if (r.err) throw new Error(r.err);
    return r.ok;
  };

  async function mount(backend, settings = {}) {
    await run(
      `const [backend, settings] = a;
       for (const [k, v] of Object.entries(settings)) localStorage.setItem(k, v);
       window.__logs = [];
       if (!window.__warnHooked) {
         window.__warnHooked = true;
         const warn = console.warn.bind(console);
         console.warn = (...x) => { window.__logs.push(x.join(" ")); warn(...x); };
       }
       if (window.__h) { await window.__h.dispose(); window.__host.remove(); }
       const host = document.createElement("div");
       host.style.cssText = "position:fixed;inset:0;z-index:99999;background:#000";
       const v = document.createElement("video");
       host.appendChild(v);
       document.body.appendChild(host);
       window.__host = host;
       const m = await XtPlayer.mountPlayer(v, backend, {});
       window.__h = m.handle;
       return m.backend;`,
      [backend, settings],
    );
  }

  const play = (options) => run(
    `await window.__h.src({ isLive: false, ...a[0] });
     video().muted = true;
     XtPlayer.playWithRetry(window.__h, {});
     return true;`,
    [options],
  );

  // Runs `script` until it answers something truthy; a time-out tells what it answered last
  // (a script may return {pending} to say so).
  const until = async (script, what, args = [], timeout = 60000) => {
    let got;
    try {
      await waitFor(async () => {
        got = await run(script, args);
        return got && !got.pending;
      }, what, timeout);
    } catch (e) {
      throw new Error(`${e.message}; last: ${JSON.stringify(got?.pending ?? got)}`);
    }
    return got;
  };

  const position = () => run("return window.__h.currentTime();");
  const menuTexts = (selector) => run(`return [...document.querySelectorAll(a[0])].map((e) => e.textContent.trim());`, [selector]);

  const requested = (re) => page.media.log.filter((e) => re.test(e.path));

  it("HLS with two audio renditions lists English and German on ArtPlayer and switches while playing", async () => {
    await mount("artplayer");
    await play({ src: page.media.url("/tracks/named.m3u8") });
    const items = await until(`const i = [...document.querySelectorAll(".art-control-xtAudio .art-selector-item")];
      return i.length >= 2 && window.__h.currentTime() > 0.5 ? i.map((e) => e.textContent.trim()) : null;`, "the audio selector");
    assert.deepEqual(items, ["English", "German (Deutsch)"]);
    const before = await position();
    const switchedAt = page.media.log.length;
    await run(`document.querySelectorAll(".art-control-xtAudio .art-selector-item")[1].click(); return true;`);
    await waitFor(() => page.media.log.slice(switchedAt).some((e) => /^\/tracks\/hls_de_\d+\.ts$/.test(e.path)), "German segments");
    await waitFor(async () => (await position()) > before + 2, "playback going on after the switch", 60000);
    assert.equal(await run(`return document.querySelector(".art-control-xtAudio .art-selector-item.art-current")?.textContent.trim() ?? null;`), "German (Deutsch)");
  });

  it("a rendition named with markup reads literally in the audio selectors of ArtPlayer and Video.js", async () => {
    for (const [backend, selector] of [["artplayer", ".art-control-xtAudio .art-selector-item"], ["videojs", ".vjs-audio-button .vjs-menu-item"]]) {
      await mount(backend);
      await play({ src: page.media.url("/tracks/markup.m3u8") });
      await until(`return document.querySelectorAll(a[0]).length >= 2;`, `${backend} audio menu`, [selector]);
      const texts = await menuTexts(selector);
      assert.ok(texts.some((t) => t.startsWith(`German (${MARKUP})`)), `${backend}: ${JSON.stringify(texts)}`);
      assert.equal(await run(`return document.querySelectorAll(a[0] + " img").length + (window.__pwned ? 1 : 0);`, [selector]), 0);
    }
  });

  it("DASH with two audio adaptation sets lists English and French on Video.js and switches while playing", async () => {
    await mount("videojs");
    await play({ src: page.media.url("/tracks/dash/manifest.mpd") });
    const selector = ".vjs-audio-button .vjs-menu-item";
    const texts = await until(`const i = [...document.querySelectorAll(a[0])];
      return i.length >= 2 && window.__h.currentTime() > 0.5 ? i.map((e) => e.textContent.trim()) : null;`, "the audio menu", [selector]);
    assert.deepEqual(texts.map((t) => t.replace(/,.*$/, "")), ["English", "French (Français)"]);
    const before = await position();
    const at = page.media.log.length;
    await run(`document.querySelectorAll(a[0])[1].click(); return true;`, [selector]);
    await waitFor(() => page.media.log.slice(at).some((e) => /chunk-stream2-\d+\.m4s$/.test(e.path)), "French segments");
    await waitFor(async () => (await position()) > before + 2, "playback going on after the switch", 60000);
  });

  it("HLS subtitle renditions on ArtPlayer: Off until one is chosen, then its cues show at their times; a name with markup reads literally", async () => {
    const subs = await ensureHlsSubtitles();
    writeFileSync(join(subs, "markup.m3u8"), readFileSync(join(subs, "master.m3u8"), "utf8").replace('NAME="Deutsch"', `NAME="${HLS_SUB_MARKUP}"`));
    const want = { en: renditionOracle(join(subs, "out_en_vtt.m3u8")), de: renditionOracle(join(subs, "out_de_vtt.m3u8")) };
    await mount("artplayer");
    await play({ src: page.media.url("/subs/markup.m3u8") });
    const item = ".art-control-xtSubtitles .art-selector-item";
    const menu = await until(`const i = [...document.querySelectorAll(a[0])];
      return i.length && window.__h.currentTime() > 0.3 ? i.map((e) => e.textContent.trim()) : null;`, "the subtitle selector", [item]);
    assert.deepEqual(menu, ["Off", "English", HLS_SUB_MARKUP]);
    assert.equal(await run(`return document.querySelectorAll(".art-control-xtSubtitles b, .art-control-xtSubtitles img").length + (window.__pwned ? 1 : 0);`), 0);
    const current = () => run(`return document.querySelector(a[0] + ".art-current")?.textContent.trim() ?? null;`, [item]);
    const showing = `const t = [...video().textTracks].filter((x) => x.mode === "showing");`;
    assert.equal(await current(), "Off");
    assert.equal(await run(`${showing} return t.length;`), 0);

    // A rendition's cues, once all of them came, against ffmpeg's reading of its segments; then
    // paused inside one cue, that cue is the active one and drawn over the picture.
    // hls.js loads a rendition from the play position on: each is chosen at the start.
    const check = async (index, label, cues, shot) => {
      await run(`video().pause(); video().currentTime = 0; return true;`);
      await until(`return !video().seeking && video().currentTime < 0.5;`, "back at the start");
      await run(`document.querySelectorAll(a[0])[a[1]].click(); return true;`, [item, index]);
      const got = await until(`${showing} return t.length === 1 && t[0].cues?.length === a[0]
          ? [t[0].label, [...t[0].cues].map((c) => [c.startTime, c.endTime, c.text])] : { pending: t.map((x) => [x.label, x.cues?.length]) };`,
      `the ${label} cues`, [cues.length]);
      assert.equal(got[0], label);
      got[1].forEach(([s, e, text], i) => {
        const [ws, we, wt] = cues[i];
        assert.ok(text === wt && Math.abs(s - ws) < 0.05 && Math.abs(e - we) < 0.05, `cue ${i}: ${JSON.stringify([s, e, text])} against ${JSON.stringify(cues[i])}`);
      });
      assert.equal(await current(), label);
      const [start, end, text] = cues[1];
      await run(`video().pause(); video().currentTime = a[0]; return true;`, [(start + end) / 2]);
      const active = await until(`${showing} const v = video(); const c = t[0]?.activeCues?.[0];
        return c && !v.seeking && c.startTime <= v.currentTime && v.currentTime <= c.endTime ? c.text : { pending: [v.currentTime, c?.text] };`,
      `an active ${label} cue`);
      assert.equal(active, text);
      await expectPicture(page.app, "video");
      await screenshot(page.app, shot);
      await run(`video().play(); return true;`);
    };
    await check(1, "English", want.en, "player-tracks-hls-subtitle-en");
    await check(2, HLS_SUB_MARKUP, want.de, "player-tracks-hls-subtitle-de");
    await run(`document.querySelectorAll(a[0])[0].click(); return true;`, [item]);
    await until(`${showing} return t.length === 0 ? true : { pending: t.map((x) => x.label) };`, "no subtitles after Off");
    assert.equal(await current(), "Off");
  });

  it("a Matroska file through the VOD proxy shows the SRT and ASS cues at their times, moved by the delay", async () => {
    await mount("artplayer", { xt_captions_auto: "1" });
    const film = join(root, "film.mkv");
    const opened = await run(
      `const o = await XtPlayer.openMkvSubtitleSession(() => window.__XT_NATIVE__.invoke("register_vod_proxy", { url: a[0] }));
       if (!o) return null;
       window.__mkv = o.session;
       await window.__h.src({ src: o.proxyUrl, type: "video/x-matroska", isLive: false, subtitles: { sourceUrl: a[0], mkvSession: o.session } });
       video().muted = true;
       XtPlayer.playWithRetry(window.__h, {});
       return o.proxyUrl;`,
      [page.media.url("/tracks/film.mkv")],
    );
    assert.match(opened ?? "", /^http:\/\/127\.0\.0\.1:\d+\//);
    const want = [oracle(film, 0), oracle(film, 1)];
    const ms = (cues) => cues.map(([s, e, text]) => [Math.round(s * 1000), Math.round(e * 1000), text]);
    // The manager's tracks (the web view adds in-band tracks of its own beside them).
    const ours = `const mine = [...video().textTracks].filter((x) => x.label === "German" || x.label === a[1]);
      const all = mine.map((x) => { const m = x.mode; if (m === "disabled") x.mode = "hidden";
        const c = [...(x.cues ?? [])].map((c) => [c.startTime, c.endTime, c.text]); x.mode = m; return { label: x.label, mode: m, c }; });`;
    let tracks = await until(`${ours} return all.length === 2 && all[0].c.length === a[0] ? all : { pending: all };`,
      "the German cues", [want[0].length, ENGLISH_SUB]);
    assert.deepEqual(tracks.map((t) => [t.label, t.mode]), [["German", "showing"], [ENGLISH_SUB, "disabled"]]);
    assert.deepEqual(ms(tracks[0].c), ms(want[0]));
    // The selector offers both; choosing the ASS track shows its cues, held until then.
    // ArtPlayer builds its controls once the file can play.
    const menu = await until(`const i = [...document.querySelectorAll(".art-control-xtSubtitles .art-selector-item")];
      return i.length ? i.map((e) => e.textContent.trim()) : null;`, "the subtitle selector");
    assert.deepEqual(menu, ["Off", "German", ENGLISH_SUB]);
    assert.equal(await run(`return document.querySelectorAll(".art-control-xtSubtitles b, .art-control-xtSubtitles img").length + (window.__pwned ? 1 : 0);`), 0);
    await run(`document.querySelectorAll(".art-control-xtSubtitles .art-selector-item")[2].click(); return true;`);
    tracks = await until(`${ours} return all[1]?.mode === "showing" && all[1].c.length === a[0] ? all : { pending: all };`,
      "the English cues", [want[1].length, ENGLISH_SUB]);
    assert.equal(tracks[0].mode, "disabled");
    assert.deepEqual(ms(tracks[1].c), ms(want[1]));
    // At a position inside the oracle's second English cue, that cue is the active one.
    const [, [start, end, text]] = want[1];
    // Paused there, so the picture keeps the cue for the screenshot.
    await run(`video().pause(); video().currentTime = a[0]; return true;`, [(start + end) / 2]);
    // The active cues are those of the old position until the seek is over (and a moment after
    // "seeked"): the answer is an active cue of the new position.
    const active = await until(`const t = [...video().textTracks].find((x) => x.mode === "showing"); const v = video();
      const c = t?.activeCues?.[0]; return c && !v.seeking && c.startTime <= v.currentTime && v.currentTime <= c.endTime
        ? [v.currentTime, c.startTime, c.endTime, c.text] : { pending: [v.currentTime, v.seeking, c?.text] };`, "an active cue");
    assert.equal(active[3], text);
    assert.ok(active[0] >= active[1] - 0.05 && active[0] <= active[2] + 0.25, JSON.stringify(active));
    await expectPicture(page.app, "video");
    await screenshot(page.app, "player-tracks-mkv-cue");
    const delays = await run(`return [window.__h.subtitleDelay(0.1), window.__h.subtitleDelay(0.1), window.__h.subtitleDelay(0.1)];`);
    assert.deepEqual(delays, [0.1, 0.2, 0.3]);
    const first = await run(`const t = [...video().textTracks].find((x) => x.mode === "showing"); return t.cues[0].startTime;`);
    assert.equal(Math.round(first * 1000), Math.round(want[1][0][0] * 1000) + 300);
  });

  it("an MP4 with its movie header at the end gets subtitles from a few range reads", async () => {
    await mount("artplayer", { xt_captions_auto: "1" });
    const subs = join(root, "film-subs.mp4");
    const size = statSync(subs).size;
    const want = oracle(subs, 0);
    const from = page.media.log.length;
    await play({ src: page.media.url("/tracks/film-play.mp4"), type: "video/mp4", subtitles: { sourceUrl: page.media.url("/tracks/film-subs.mp4") } });
    const got = await until(`const t = [...video().textTracks].find((x) => x.mode === "showing");
      return t && t.cues && t.cues.length === a[0] ? [t.label, [...t.cues].map((c) => [c.startTime, c.endTime, c.text])] : null;`,
    "the MP4's cues", [want.length]);
    assert.equal(got[0], "German");
    assert.deepEqual(got[1].map(([s, e, t]) => [Math.round(s * 1000), Math.round(e * 1000), t]),
      want.map(([s, e, t]) => [Math.round(s * 1000), Math.round(e * 1000), t]));
    const reads = page.media.log.slice(from).filter((e) => e.path === "/tracks/film-subs.mp4").map((e) => {
      const m = /^bytes=(\d+)-(\d+)$/.exec(e.headers.range ?? "");
      assert.ok(m, `every read is one range: ${e.headers.range}`);
      return [+m[1], +m[2]];
    });
    assert.deepEqual(reads[0], [0, 65535]);
    const moov = reads.filter(([a, b]) => b === size - 1 && b - a + 1 > 16);
    assert.equal(moov.length, 1, JSON.stringify(reads));
    const samples = reads.slice(1).filter((r) => r !== moov[0] && r[1] - r[0] + 1 !== 16);
    const sampleBytes = samples.reduce((n, [a, b]) => n + b - a + 1, 0);
    assert.ok(sampleBytes <= 8 * 1024 * 1024, `${sampleBytes} bytes of samples`);
    assert.ok(size > 4 * (65536 + (moov[0][1] - moov[0][0] + 1) + sampleBytes), `the file (${size}) is far larger than what was read`);
  });

  it("a server answering 200 to ranges gives no subtitles and no toast", async () => {
    const file = readFileSync(join(root, "film-subs.mp4"));
    const plain = createServer((req, res) => {
      res.writeHead(200, { "content-type": "video/mp4", "content-length": String(file.length), "access-control-allow-origin": "*" });
      res.end(req.method === "HEAD" ? undefined : file);
    });
    await new Promise((r) => plain.listen(0, "127.0.0.1", r));
    try {
      await mount("artplayer", { xt_captions_auto: "1" });
      const url = `http://127.0.0.1:${plain.address().port}/film.mp4`;
      await run(`await window.__h.src({ src: a[0], type: "video/mp4", isLive: false, subtitles: { sourceUrl: a[0] } }); return true;`, [url]);
      await until(`return window.__logs.some((l) => l.includes("server did not honor range request, skipping subtitle probe"));`, "the probe to give up");
      assert.equal(await run(`return [...video().textTracks].filter((t) => t.kind === "subtitles" && t.mode !== "disabled").length;`), 0);
      assert.equal(await run(`return document.body.innerText.includes("Couldn't load subtitles");`), false);
    } finally {
      plain.closeAllConnections?.();
      await new Promise((r) => plain.close(r));
    }
  });

  it("listMp4AudioTracks reads an MP4's audio tracks as ffprobe does, and none of a WebM", async () => {
    const { files } = await ensureMedia();
    // [track id, position, language, codec family] of each audio stream.
    const probe = (file) => JSON.parse(execFileSync("ffprobe", ["-v", "error", "-select_streams", "a", "-show_entries",
      "stream=id,codec_tag_string:stream_tags=language", "-of", "json", file]).toString())
      .streams.map((st, index) => [Number(st.id), index, st.tags?.language ?? null, st.codec_tag_string]);
    const cases = [["/two-audio.mp4", probe(files["two-audio.mp4"])], ["/movie.mp4", probe(files["movie.mp4"])], ["/movie.webm", []]];
    assert.deepEqual(cases[0][1].map(([, , lang]) => lang), ["deu", "eng"]);
    for (const [path, want] of cases) {
      const got = await run(`return await XtPlayer.listMp4AudioTracks(a[0]);`, [page.media.url(path)]);
      assert.deepEqual(got.map((t) => [t.trackId, t.index, t.language, t.codec.split(".")[0]]), want, path);
    }
  });

  it("mono on: an engine's blob: source plays through the mono graph, a cross-origin one gets none and one warning", async () => {
    await mount("artplayer", { xt_mono_audio: "1" });
    await play({ src: page.media.url("/tracks/named.m3u8") });
    const graph = await until(`return window.__h.currentTime() > 1 ? [video().currentSrc.slice(0, 5), XtPlayer.hasMonoGraph(video())] : null;`, "HLS playing");
    assert.deepEqual(graph, ["blob:", true]);
    const before = await position();
    await waitFor(async () => (await position()) > before + 1, "playing on through the graph");

    // The same element given a cross-origin file: the graph is there, so it warns, once.
    for (const src of ["/movie.mp4", "/tracks/film-play.mp4"]) {
      await play({ src: page.media.url(src), type: "video/mp4" });
      await until(`return video().readyState >= 1;`, `${src} metadata`);
    }
    const warning = "mono graph is attached and this source is cross-origin";
    assert.equal(await run(`return window.__logs.filter((l) => l.includes(a[0])).length;`, [warning]), 1);

    // A fresh element playing a cross-origin file builds no graph and stays silent in the log.
    await mount("artplayer", { xt_mono_audio: "1" });
    await play({ src: page.media.url("/movie.mp4"), type: "video/mp4" });
    assert.equal(await until(`return window.__h.currentTime() > 0.5 ? String(XtPlayer.hasMonoGraph(video())) : null;`, "MP4 playing"), "false");
    assert.equal(await run(`return window.__logs.filter((l) => l.includes(a[0])).length;`, [warning]), 0);
    await run(`await window.__h.dispose(); window.__host.remove(); window.__h = null; return true;`);
  });
});
