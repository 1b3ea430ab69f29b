// The VOD proxy in the running program: a page registers a Matroska file of the user's home,
// hears its tracks, a player reads the loopback URL (curl here), and the page hears its cues.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { binaryExists, launch, makeHome, waitFor } from "../support/harness.mjs";

const skip = !binaryExists() && "build the program first (make native)";
let app, home, film;

before(async () => {
  if (skip) return;
  home = makeHome();
  writeFileSync(join(home, "cues.srt"), "1\n00:00:00,500 --> 00:00:01,500\nEins\n\n2\n00:00:02,000 --> 00:00:03,000\nZwei\nZeilen\n\n");
  film = join(home, "Film.MKV");
  execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4",
    "-f", "lavfi", "-i", "sine=duration=4", "-i", join(home, "cues.srt"), "-map", "0", "-map", "1", "-map", "2",
    "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-c:s", "srt", "-metadata:s:s:0", "language=ger",
    "-f", "matroska", film]);
  writeFileSync(join(home, "notes.txt"), "not media");
  app = await launch({ home });
  await app.driver.execAsync(`
    window.__vodEvents = { tracks: [], cues: [] };
    await window.__XT_NATIVE__.listen("xt:vodproxy-tracks", (e) => window.__vodEvents.tracks.push(e.payload ?? e));
    await window.__XT_NATIVE__.listen("xt:vodproxy-cues", (e) => window.__vodEvents.cues.push(e.payload ?? e));`);
});

after(async () => {
  await app?.close();
});

const events = async () => (await app.driver.exec("return JSON.stringify(window.__vodEvents);")) ?? "{}";

function curl(url, ...args) {
  return execFileSync("curl", ["-s", ...args, url]);
}

test("a local file is served on its loopback URL with its tracks and cues sent to the page", { skip }, async () => {
  const reg = await app.driver.invoke("register_vod_proxy_file", { path: film });
  assert.ok(reg.ok, JSON.stringify(reg));
  const { proxyUrl, sessionId } = reg.ok;
  assert.match(proxyUrl, new RegExp(`^http://127\\.0\\.0\\.1:\\d+/${sessionId}/stream\\.MKV$`));
  let tracks;
  await waitFor(async () => {
    tracks = (JSON.parse(await events()).tracks ?? []).find((t) => t.sessionId === sessionId);
    return tracks;
  }, "the tracks event");
  assert.deepEqual(tracks.tracks, [{ number: 3, codec: "S_TEXT/UTF8", language: "ger", name: null }]);
  assert.equal(tracks.audioTracks.length, 1);
  assert.equal(tracks.audioTracks[0].codec, "A_AAC");

  const body = curl(proxyUrl);
  assert.ok(body.equals(readFileSync(film)), "the body is the file byte for byte");
  const head = curl(proxyUrl, "-D", "-", "-o", "/dev/null", "-H", "Range: bytes=-100").toString();
  assert.match(head, /^HTTP\/1\.1 206/);
  assert.match(head, /Content-Type: video\/x-matroska/);
  let cues;
  await waitFor(async () => {
    cues = (JSON.parse(await events()).cues ?? []).filter((e) => e.sessionId === sessionId);
    return cues.flatMap((e) => e.cues).length >= 2;
  }, "the cue events");
  assert.deepEqual(cues.flatMap((e) => e.cues.map((c) => c.text)), ["Eins", "Zwei\nZeilen"]);
  assert.ok(cues.every((e) => e.trackNumber === 3));

  const forbidden = curl(proxyUrl, "-H", `Host: localhost:${new URL(proxyUrl).port}`).toString();
  assert.equal(forbidden, "forbidden");
  assert.deepEqual(await app.driver.invoke("unregister_vod_proxy", { sessionId }), { ok: null });
  assert.equal(curl(proxyUrl).toString(), "unknown session");
});

test("files that are no media or lie outside the allowed folders are refused", { skip }, async () => {
  for (const path of [join(home, "notes.txt"), "/etc/hostname.mkv", "/etc/passwd"]) {
    const r = await app.driver.invoke("register_vod_proxy_file", { path });
    assert.ok(r.err, path);
    assert.ok(
      r.err === "OTHER:path is outside the allowed media directories" || r.err.startsWith("OTHER:file not found: "),
      `${path}: ${r.err}`);
  }
  assert.deepEqual(await app.driver.invoke("register_vod_proxy", { url: "ftp://127.0.0.1/a.mkv" }),
    { err: "OTHER:url must be http or https" });
});
