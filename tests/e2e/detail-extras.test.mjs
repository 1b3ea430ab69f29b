// The movie detail page's trailer and subtitle delay in the real program. The trailer frame loads
// from a stand-in for the video site's embed address (its configured https name, through a
// loopback proxy); links that leave the program reach a handler of the test's own, registered for
// https in the program's HOME, which writes each address to a file. The subtitles come from an
// ffmpeg-made MP4 with a text track, checked against ffprobe's timing.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { addActivePlaylist, sharedProgram, waitFor, ORIGIN, ROOT } from "../support/harness.mjs";
import { makeCatalogue, startFakeProviders } from "../support/fake-provider.mjs";
import { ensureMedia, ffmpeg, srtText } from "../support/fake-media.mjs";
import { canIsolateTrust, startFakeHttpsHosts } from "../support/fake-https.mjs";
import { expectNotVisible, expectPicture, expectVisible, screenshot, whyHidden } from "../support/sight.mjs";

const en = JSON.parse(readFileSync(join(ROOT, "web/i18n/en.json"), "utf8"));
const EMBED = new URL(JSON.parse(readFileSync(join(ROOT, "web/config/services.json"), "utf8")).trailerEmbedBase);
const isolated = canIsolateTrust();
const skip = isolated ? false : "needs a private mount namespace to trust the test CA";

const TRAILER = "dQw4w9WgXcQ";
const SECOND = "aqz-KE-bpKQ";
// The stand-in answers the "listening" hello of this one with the error of a video that may not be embedded.
const REFUSED = "refusedXy_1";
const OTHER_SITE = "https://vimeo.com/76979871";
const QUERY = "autoplay=1&rel=0&enablejsapi=1";
const CUES = Array.from({ length: 12 }, (_, i) => [i * 2 + 0.5, i * 2 + 1.3, `Zeile ${i + 1}`]);

// What the stand-in's embed page saw and did, as it reported it.
const reports = [];
let hosts, fakes, app, opened, subsMp4, shared;

// The embed page: it reports what it can reach of the program and every message it gets, and
// answers the hello for REFUSED with the site's error event.
const embedPage = (id) => `<!doctype html><title>embed ${id}</title><body style="margin:0;background:#1b3a5c;color:#fff;font:24px sans-serif">
<p style="padding:2rem">Stand-in trailer ${id}</p><script>
  const report = (what, data) => fetch("/report", { method: "POST", body: JSON.stringify({ id: ${JSON.stringify(id)}, what, data }) });
  let parentDoc;
  try { parentDoc = !!parent.document.body; } catch (e) { parentDoc = "blocked"; }
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.xtBridge;
  report("loaded", { href: location.href, handler: typeof handler, native: typeof window.__XT_NATIVE__, parentDoc });
  // Were the handler there, a call with a guessed token would still be refused; its answer is reported.
  if (handler) handler.postMessage({ token: "guessed", body: JSON.stringify({ cmd: "app:version", args: {} }) })
    .then((a) => report("answer", a), (e) => report("refused", String(e)));
  addEventListener("message", (e) => {
    report("message", { data: e.data, origin: e.origin });
    if (${JSON.stringify(id)} === ${JSON.stringify(REFUSED)}) parent.postMessage(JSON.stringify({ event: "onError", info: 150 }), "*");
  });
</script>`;

function ffprobeCues(file) {
  const out = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-select_streams", "s:0", "-show_entries", "packet=pts_time,duration_time,size", "-of", "json", file]).toString());
  // mov_text fills the gaps with empty samples (two bytes: a zero length).
  const timed = out.packets.filter((p) => Number(p.size) > 2).map((p) => [Number(p.pts_time), Number(p.pts_time) + Number(p.duration_time)]);
  const texts = execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-i", file, "-map", "0:s:0", "-f", "srt", "-"]).toString()
    .trim().split(/\r?\n\r?\n/).map((b) => b.split(/\r?\n/).slice(2).join("\n"));
  assert.equal(timed.length, texts.length);
  return timed.map(([s, e], i) => [s, e, texts[i]]);
}

before(async () => {
  if (!isolated) return;
  hosts = await startFakeHttpsHosts({
    [EMBED.hostname]: (req, res, body) => {
      const url = new URL(req.url, EMBED);
      if (req.method === "POST" && url.pathname === "/report") {
        reports.push(JSON.parse(body));
        return res.writeHead(204).end();
      }
      const m = /^\/embed\/([A-Za-z0-9_-]{11})$/.exec(url.pathname);
      if (!m) return res.writeHead(404).end();
      const html = embedPage(m[1]);
      res.writeHead(200, { "content-type": "text/html; charset=utf-8", "content-length": Buffer.byteLength(html) }).end(html);
    },
  });
  // A 30 s picture and tone with a German text track, the movie header first for direct play.
  const media = await ensureMedia();
  writeFileSync(join(media.dir, "subs.srt"), srtText(CUES));
  await ffmpeg(["-f", "lavfi", "-i", "testsrc=size=320x180:rate=10:duration=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=30",
    "-i", "subs.srt", "-map", "0:v", "-map", "1:a", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "10",
    "-c:a", "aac", "-b:a", "48k", "-c:s", "mov_text", "-metadata:s:s:0", "language=ger", "-movflags", "+faststart", "subs.mp4"], media.dir);
  subsMp4 = join(media.dir, "subs.mp4");
  media.files["subs.mp4"] = subsMp4;
  const catalogue = makeCatalogue({ playback: true });
  const movie = (id) => catalogue.vod.streams.find((m) => m.stream_id === id);
  movie(301).files = { mp4: "subs.mp4" };
  catalogue.vod.info["301"].info.youtube_trailer = TRAILER;
  catalogue.vod.info["302"].info.youtube_trailer = OTHER_SITE;
  fakes = await startFakeProviders({ mirrors: 0, catalogue });

  shared = sharedProgram({ env: hosts.env, wrap: hosts.wrap, onStart: (started) => (app = started) });
  // The program's handler for https links: the test's script, which notes each address.
  const home = shared.home;
  opened = join(home, "opened.txt");
  const script = join(home, "open-url.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(home, ".local/share/applications"), { recursive: true });
  writeFileSync(join(home, ".local/share/applications/tamo-test-opener.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`);
  mkdirSync(join(home, ".config"), { recursive: true });
  writeFileSync(join(home, ".config/mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=tamo-test-opener.desktop\nx-scheme-handler/http=tamo-test-opener.desktop\n");

  await shared.start();
  const d = app.driver;
  const [p] = fakes.all;
  await addActivePlaylist(d, { type: "xtream", title: "Fake TV", serverUrl: p.url, username: p.username, password: p.password });
});

after(async () => {
  await shared?.close();
  await fakes?.close();
  await hosts?.close();
});

const sharedTest = (name, body) => test(name, { skip }, (t) => shared.again(t, () => body(t)));
const openedUrls = () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);
const openDetail = async (id) => {
  const d = app.driver;
  await d.go(`${ORIGIN}/movies/detail?id=${id}`);
  await waitFor(async () => !(await d.exec(`return document.getElementById("movie-detail-title").hidden`)), "the title shown", 60000);
  // The load ends by focusing Play (after the provider's answer): only then is the focus the test's.
  await waitFor(async () => (await d.exec(`return document.activeElement?.id`)) === "movie-detail-play", "the load to end on Play", 60000);
};
// Toasts still showing (one being replaced carries data-leaving while it goes).
const liveToasts = (d) => d.exec(`return [...document.querySelectorAll(".xt-toast__title")].filter((e) => !e.closest("[data-leaving]")).map((e) => e.textContent)`);
const frameSrc = (d) => d.exec(`return document.getElementById("movie-detail-trailer-frame").getAttribute("src")`);
const focusedId = (d) => d.exec(`return document.activeElement?.id ?? null`);
const embedUrl = (id) => `${EMBED.origin}/embed/${id}?${QUERY}`;

sharedTest("the subtitle delay: its button only while a subtitle shows, one toast for three steps, cues moved by the delay", async () => {
  const d = app.driver;
  const want = ffprobeCues(subsMp4);
  await openDetail(301);
  await d.exec(`document.getElementById("movie-detail-play").focus()`);
  await d.press("Enter");
  const video = `document.querySelector("#movie-detail-player-wrap video")`;
  await waitFor(async () => (await d.exec(`return ${video}?.currentTime ?? 0`)) > 0.3, "playback to start", 60000);
  // Held still from here, so the subtitle reads and the picture do not race the clock.
  await d.exec(`${video}.pause()`);
  await waitFor(() => d.exec(`return [...${video}.textTracks].some((t) => t.label === "German")`), "the MP4's text track offered", 60000);
  // Nothing shows: no button, and "z" changes nothing.
  await expectNotVisible(d, "#movie-subtitle-delay-btn");
  await d.exec(`document.getElementById("movie-detail-play").focus()`);
  await d.press("z");
  assert.deepEqual((await liveToasts(d)).filter((t) => t.startsWith("Subtitle delay")), []);
  assert.equal(await d.exec(`return window.__xtMovieDetail && document.querySelector("#movie-subtitle-delay-btn").hidden`), true);

  // The player's own menu turns the German track on; the button shows with it.
  await waitFor(() => d.exec(`return document.querySelectorAll(".art-control-xtSubtitles .art-selector-item").length > 1`), "the subtitle menu", 30000);
  await d.exec(`[...document.querySelectorAll(".art-control-xtSubtitles .art-selector-item")].find((e) => e.textContent.trim() === "German").click()`);
  await waitFor(() => d.exec(`return [...${video}.textTracks].some((t) => t.label === "German" && t.mode === "showing")`), "German showing");
  await expectVisible(d, "#movie-subtitle-delay-btn", { uncovered: true });

  await d.exec(`document.getElementById("movie-detail-play").focus()`);
  await d.press("x", "x", "x");
  await waitFor(async () => (await liveToasts(d)).includes("Subtitle delay +0.3s"), "the +0.3 s toast");
  assert.deepEqual((await liveToasts(d)).filter((t) => t.startsWith("Subtitle delay")), ["Subtitle delay +0.3s"]);

  // Just after the eighth cue ends by ffprobe's clock: delayed 0.3 s, that cue is the one showing.
  const at = want[7][1] + 0.15;
  const expected = want.find(([s, e]) => at - 0.3 >= s && at - 0.3 < e);
  assert.ok(expected, "the position lies in a cue 0.3 s earlier");
  assert.equal(want.some(([s, e]) => at >= s && at < e), false, "and in none at the position itself");
  await d.exec(`${video}.currentTime = arguments[0]`, [at]);
  let active = null;
  // currentTime reads the target as soon as it is set, but the active cues stay those of the paused
  // position until the seek is over, and the web view updates them only after "seeked": the answer
  // is the active cue once the seek has ended and that cue is one of the new position.
  await waitFor(async () => {
    active = await d.exec(`const v = ${video}; const t = [...v.textTracks].find((x) => x.mode === "showing"); const c = t?.activeCues?.[0];
      return c && !v.seeking && Math.abs(v.currentTime - arguments[0]) < 0.05 && c.startTime <= v.currentTime && v.currentTime < c.endTime
        ? [c.text, c.startTime, c.endTime] : null`, [at]);
    return active;
  }, "the active cue").catch(async (e) => {
    throw new Error(`${e.message}; ${JSON.stringify(await d.exec(`const v = ${video}; return [v.currentTime, v.seeking, [...v.textTracks].map((t) => [t.label, t.mode, t.cues?.length,
      [...(t.activeCues ?? [])].map((c) => [c.text, c.startTime, c.endTime])])]`))}`);
  });
  assert.equal(active[0], expected[2]);
  assert.equal(Math.round(active[1] * 1000), Math.round((expected[0] + 0.3) * 1000));
  await expectPicture(app, "#movie-detail-player-wrap video");
  await screenshot(app, "detail-extras-subtitle-delay");

  // The dialog: "−" takes the focus, steps show in it without a toast, Reset brings it to zero.
  await d.exec(`document.getElementById("movie-subtitle-delay-btn").focus()`);
  await d.press("Enter");
  await waitFor(() => d.exec(`return document.getElementById("movie-subtitle-delay-dialog")?.open === true`), "the delay dialog");
  assert.equal(await d.exec(`return document.activeElement?.dataset.step ?? null`), "earlier");
  assert.equal(await d.exec(`return document.querySelector("#movie-subtitle-delay-dialog .subtitle-delay__value").textContent`), "+0.3s");
  await d.press("Enter");
  assert.equal(await d.exec(`return document.querySelector("#movie-subtitle-delay-dialog .subtitle-delay__value").textContent`), "+0.2s");
  await expectVisible(d, "#movie-subtitle-delay-dialog [data-action=reset]", { uncovered: true });
  await screenshot(app, "detail-extras-subtitle-dialog");
  await d.click("#movie-subtitle-delay-dialog [data-action=reset]");
  assert.equal(await d.exec(`return document.querySelector("#movie-subtitle-delay-dialog .subtitle-delay__value").textContent`), "+0.0s");
  assert.equal(await d.exec(`return document.querySelector("#movie-subtitle-delay-dialog [data-action=reset]").disabled`), true);
  assert.deepEqual((await liveToasts(d)).filter((t) => t.startsWith("Subtitle delay") && t !== "Subtitle delay +0.3s"), []);
  await d.press("Escape");
  await waitFor(async () => !(await d.exec(`return document.getElementById("movie-subtitle-delay-dialog").open`)), "the dialog closed");

  // Off again: the button goes.
  await d.exec(`[...document.querySelectorAll(".art-control-xtSubtitles .art-selector-item")].find((e) => e.textContent.trim() === "Off").click()`);
  await expectNotVisible(d, "#movie-subtitle-delay-btn");
});

sharedTest("the trailer plays from the embed address in place of the poster; a second swaps it, Escape brings the poster back", async () => {
  const d = app.driver;
  await openDetail(301);
  await expectVisible(d, "#movie-detail-trailer", { uncovered: true });
  assert.equal(await d.exec(`return document.getElementById("movie-detail-trailer").textContent`), en["detail.action.trailer"]);
  const from = reports.length;
  await d.exec(`document.getElementById("movie-detail-trailer").focus()`);
  await d.press("Enter");
  assert.equal(await frameSrc(d), embedUrl(TRAILER));
  await waitFor(() => reports.slice(from).some((r) => r.id === TRAILER && r.what === "message"), "the embed page's hello", 30000);
  const mine = reports.slice(from).filter((r) => r.id === TRAILER);
  const hello = mine.find((r) => r.what === "message").data;
  assert.deepEqual(JSON.parse(hello.data), { event: "listening", id: "xt-trailer", channel: "widget" });
  assert.equal(hello.origin, ORIGIN);
  // The frame reaches nothing of the program: no bridge handler, no page API, no parent document.
  assert.deepEqual(mine.find((r) => r.what === "loaded").data, { href: embedUrl(TRAILER), handler: "undefined", native: "undefined", parentDoc: "blocked" });
  assert.equal(mine.some((r) => r.what === "answer"), false);
  await waitFor(async () => (await focusedId(d)) === "movie-detail-trailer-close", "the focus on Close");
  await expectVisible(d, "#movie-detail-trailer-frame", { uncovered: true });
  await expectVisible(d, "#movie-detail-trailer-close", { uncovered: true });
  assert.equal(await d.exec(`return document.getElementById("movie-detail-poster").hidden`), true);
  await waitFor(async () => !(await d.exec(`return document.getElementById("movie-detail-trailer-wrap").dataset.loading`)), "the frame loaded");
  await screenshot(app, "detail-extras-trailer");

  await d.exec(`window.__xtMovieDetail.openTrailer(arguments[0])`, [`https://youtu.be/${SECOND}`]);
  assert.equal(await frameSrc(d), embedUrl(SECOND));
  await waitFor(() => reports.some((r) => r.id === SECOND && r.what === "message"), "the second page's hello", 30000);
  assert.equal(await focusedId(d), "movie-detail-trailer-close");

  await d.press("Escape");
  await waitFor(async () => !(await d.exec(`return document.getElementById("movie-detail-poster").hidden`)), "the poster back");
  assert.equal(await d.exec(`return document.getElementById("movie-detail-trailer-wrap").hidden`), true);
  assert.notEqual(await frameSrc(d), embedUrl(SECOND));
  assert.equal(await focusedId(d), "movie-detail-trailer");
});

sharedTest("a trailer the site refuses to embed closes, says so and opens on the site", async () => {
  const d = app.driver;
  await openDetail(301);
  const refused = `https://www.youtube.com/watch?v=${REFUSED}`;
  await d.exec(`window.__xtMovieDetail.openTrailer(arguments[0])`, [refused]);
  // Seen while it lasts: in the page and drawn (the toast is gone again after 2.6 s).
  await waitFor(async () => (await liveToasts(d)).includes(en["detail.trailer.embedBlocked"]) &&
    (await whyHidden(d, ".xt-toast:not([data-leaving]) .xt-toast__title")) === null, "the embed-blocked toast seen", 30000);
  assert.equal(await d.exec(`return document.getElementById("movie-detail-trailer-wrap").hidden`), true);
  assert.equal(await d.exec(`return document.getElementById("movie-detail-poster").hidden`), false);
  await waitFor(() => openedUrls().includes(refused), "the address handed to the system opener");
  await screenshot(app, "detail-extras-trailer-refused");
});

sharedTest("a trailer of another site opens outside and the poster stays", async () => {
  const d = app.driver;
  await openDetail(302);
  await expectVisible(d, "#movie-detail-trailer", { uncovered: true });
  const before = reports.length;
  await d.exec(`document.getElementById("movie-detail-trailer").focus()`);
  await d.press("Enter");
  await waitFor(() => openedUrls().includes(OTHER_SITE), "the address handed to the system opener");
  assert.equal(await d.exec(`return document.getElementById("movie-detail-trailer-wrap").hidden`), true);
  assert.equal(await d.exec(`return document.getElementById("movie-detail-poster").hidden`), false);
  assert.equal(await frameSrc(d), null);
  assert.equal(reports.length, before);
  // Casting is not part of this build: Play on TV stays out of sight.
  assert.equal(await d.exec(`return document.getElementById("movie-detail-play-tv").hidden`), true);
});
