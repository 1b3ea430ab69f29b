// The Live TV player's chrome in the real program: radio stations of an M3U playlist on a loopback
// ICY server (ffmpeg-made AAC without a picture) shown in radio mode with the server's codec, bit
// rate, genre and description; a picture-less channel that is not flagged switched to radio by
// itself, unless the user turned "Audio only" off for it; "Audio only" stored and followed on the
// next visit without a probe; the "current" strip and its menu by keyboard.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { addActivePlaylist, launch, makeHome, removeHome, waitFor, ORIGIN } from "../support/harness.mjs";
import { ensureMedia } from "../support/fake-media.mjs";
import { expectNotVisible, expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";
import { switchPageLanguage } from "../support/page-i18n.mjs";

const ICY = {
  "/jazz.ts": { "content-type": "audio/aac", "icy-br": "128", "icy-genre": "Smooth Jazz", "icy-name": "Jazz FM", "icy-description": "<b>Late</b> night" },
  "/echo.ts": { "content-type": "audio/aac", "icy-br": "96", "icy-name": "Echo Radio", "icy-description": "ECHO radio" },
  "/talk.ts": { "content-type": "video/mp2t" },
};

let app, home, server, base, playlistId;
// Requests for the first two bytes only: the header probes, by path.
const probes = {};

before(async () => {
  const { files } = await ensureMedia();
  const radio = readFileSync(files["radio-long.ts"]);
  server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    if (path === "/radios.m3u") {
      res.writeHead(200, { "content-type": "audio/x-mpegurl" });
      res.end(
        "#EXTM3U\n" +
          `#EXTINF:-1 tvg-id="jazz" radio="true" group-title="Music",Jazz FM\n${base}/jazz.ts\n` +
          `#EXTINF:-1 tvg-id="echo" radio="true",Echo Radio\n${base}/echo.ts\n` +
          `#EXTINF:-1 tvg-id="talk" group-title="Talk",Talk Channel\n${base}/talk.ts\n`,
      );
      return;
    }
    const headers = ICY[path];
    if (!headers) return void res.writeHead(404).end();
    if (req.headers.range === "bytes=0-1") probes[path] = (probes[path] ?? 0) + 1;
    res.writeHead(200, { ...headers, "access-control-allow-origin": "*", "content-length": radio.length });
    res.end(req.method === "HEAD" ? undefined : radio);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  base = `http://127.0.0.1:${server.address().port}`;

  home = makeHome();
  app = await launch({ home });
  const d = app.driver;
  playlistId = await addActivePlaylist(d, { type: "m3u", title: "Radios", url: `${base}/radios.m3u` });
});

after(async () => {
  await app?.close();
  await new Promise((ok) => (server ? server.close(ok) : ok()));
  if (home) await removeHome(home);
});

async function openLive(d) {
  await d.go(`${ORIGIN}/livetv/`);
  await waitFor(() => d.exec(`return document.querySelectorAll("#viewport .livetv-row").length === 3;`), "the three channels", 60000);
  await waitFor(() => d.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash to end", 60000);
  // The supervisor's states, as the page hears them.
  await d.exec(`window.__states = []; document.getElementById("player-wrap").addEventListener("xt:livetv-state", (e) => window.__states.push(e.detail.state));`);
}

const idOf = (d, name) =>
  d.exec(`return window.__xtLiveTv.getShown().find((c) => c.name === arguments[0])?.id ?? null;`, [name]);

async function tuneByName(d, name) {
  const id = await idOf(d, name);
  assert.ok(id !== null, `${name} is listed`);
  await d.exec(`window.__states = [];`);
  await d.click(`#viewport [data-channel-id="${id}"]`);
  await waitFor(() => d.exec(`return document.getElementById("current").dataset.channelId === String(arguments[0]);`, [id]), `${name} tuned`);
  return id;
}

const radio = (d) =>
  d.exec(`const w = document.getElementById("player-wrap"); const r = document.getElementById("radio-display");
    const t = (s) => { const e = r.querySelector(s); return e && !e.hidden ? e.textContent : null; };
    return { mode: w.dataset.radioMode ?? null, label: r.getAttribute("aria-label"), name: t(".livetv-radio__name"),
             codec: t('[data-tag="codec"]'), genre: t('[data-tag="genre"]'), desc: t(".livetv-radio__desc"),
             listening: t(".livetv-radio__listening"), markup: r.querySelectorAll("b").length };`);

const playing = (d) => d.exec(`return window.__states.includes("playing");`);

async function menuItem(d, key) {
  return d.exec(`const b = document.querySelector('#livetv-more-menu [data-action="' + arguments[0] + '"]');
    return b ? { checked: b.getAttribute("aria-checked"), text: b.textContent } : null;`, [key]);
}

// Opens "More actions" by keyboard and presses one of its items.
async function chooseFromMenu(d, key) {
  await d.exec(`document.getElementById("livetv-more-actions").focus();`);
  await d.press("Enter");
  await expectVisible(d, "#livetv-more-menu", { uncovered: true });
  await d.exec(`document.querySelector('#livetv-more-menu [data-action="' + arguments[0] + '"]').focus();`, [key]);
  await d.press("Enter");
  await expectNotVisible(d, "#livetv-more-menu");
}

test("a radio station plays in radio mode with the codec, bit rate, genre and description its server names", async () => {
  const d = app.driver;
  await openLive(d);
  await tuneByName(d, "Jazz FM");
  await waitFor(async () => (await radio(d)).codec === "AAC · 128k", "the probe's tags", 30000);
  const r = await radio(d);
  assert.deepEqual(
    { ...r, listening: /^Listening \d+:\d\d$/.test(r.listening ?? "") },
    { mode: "on", label: "Radio: Jazz FM", name: "Jazz FM", codec: "AAC · 128k", genre: "Smooth Jazz", desc: "<b>Late</b> night", listening: true, markup: 0 },
  );
  assert.equal(probes["/jazz.ts"], 1, "one header probe");
  await expectVisible(d, "#radio-display .livetv-radio__name", { uncovered: true });
  await expectVisible(d, "#current .livetv-current__name");
  assert.match(await d.exec(`return document.querySelector("#current .livetv-current__name").textContent;`), /^#\d+: Jazz FM$/);
  await waitFor(() => playing(d), "the station to play", 60000);
  await screenshot(app, "live-chrome-radio");

  // A description that only repeats the station's name is not shown; no category, no genre tag.
  await tuneByName(d, "Echo Radio");
  await waitFor(async () => (await radio(d)).codec === "AAC · 96k", "the second probe's tags", 30000);
  assert.deepEqual(await radio(d), { mode: "on", label: "Radio: Echo Radio", name: "Echo Radio", codec: "AAC · 96k", genre: null, desc: null, listening: (await radio(d)).listening, markup: 0 });
});

test("a channel without a picture becomes radio by itself, unless Audio only was turned off; Audio only is kept for the next visit", async () => {
  const d = app.driver;
  await openLive(d);
  const talk = await tuneByName(d, "Talk Channel");
  await waitFor(async () => (await radio(d)).mode === "on", "the automatic switch to radio", 60000);
  assert.equal(probes["/talk.ts"] ?? 0, 0, "a channel not flagged as radio is not probed");
  assert.equal((await radio(d)).genre, "Talk");

  // The menu says so; switching Audio only off leaves radio mode and keeps it off for this page.
  await d.exec(`document.getElementById("livetv-more-actions").focus();`);
  await d.press("Enter");
  await expectVisible(d, "#livetv-more-menu", { uncovered: true });
  assert.deepEqual(await menuItem(d, "livetv.audioOnly"), { checked: "true", text: "Audio only" });
  assert.equal(await d.exec(`return document.activeElement?.closest("#livetv-more-menu") !== null;`), true, "the menu takes the focus");
  await screenshot(app, "live-chrome-menu");
  await d.press("Escape");
  await expectNotVisible(d, "#livetv-more-menu");
  assert.equal(await d.exec(`return document.activeElement?.id;`), "livetv-more-actions", "Escape gives the focus back");

  await chooseFromMenu(d, "livetv.audioOnly");
  await waitFor(async () => (await radio(d)).mode === null, "radio mode left");
  await tuneByName(d, "Talk Channel");
  await waitFor(() => playing(d), "the channel to play again", 60000);
  assert.equal((await radio(d)).mode, null, "not switched to radio again in this page");

  // Audio only on: stored for the playlist, and the next visit starts the channel as radio at once.
  await chooseFromMenu(d, "livetv.audioOnly");
  await waitFor(async () => (await radio(d)).mode === "on", "radio mode entered");
  assert.deepEqual(JSON.parse(await d.exec(`return localStorage.getItem(arguments[0]);`, [`xt_audio_only:${playlistId}`])), [String(talk)]);
  await openLive(d);
  await tuneByName(d, "Talk Channel");
  assert.equal((await radio(d)).mode, "on", "radio from the tune on, before the stream plays");
  await waitFor(() => playing(d), "the channel to play", 60000);
  assert.equal(probes["/talk.ts"] ?? 0, 0, "still no probe");
});

test("the radio display and the strip in German", async () => {
  const d = app.driver;
  await openLive(d);
  try {
    await switchPageLanguage(d, "de");
    await tuneByName(d, "Jazz FM");
    await waitFor(async () => (await radio(d)).codec === "AAC · 128k", "the probe's tags", 30000);
    assert.equal((await radio(d)).label, "Radio: Jazz FM");
    await d.exec(`document.getElementById("livetv-more-actions").focus();`);
    await d.press("Enter");
    await expectVisible(d, "#livetv-more-menu", { uncovered: true });
    await expectTranslated(d, "de", { ignore: ["Jazz FM", "Echo Radio", "Talk Channel", "Smooth Jazz", "<b>Late</b> night", "Radios", "Music", "Talk", "AAC · 128k", "ON"] });
    await screenshot(app, "live-chrome-de");
    await d.press("Escape");
  } finally {
    await switchPageLanguage(d, "en");
  }
});
