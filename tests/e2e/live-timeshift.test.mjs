// Replay and timeshift on the Live TV page in the real program, against the fake provider whose
// channel 103 keeps three days of archive and serves short ffmpeg-made MPEG-TS per timeshift
// variant as each test sets: a replay under its strip and back to live, "j" from live, segments
// that keep ending too soon, the variant probes and the logs they leave, a server that ignores
// the probe's range, presses on the timeline past a slowly sent archive's buffer (remounts at
// their minute, then the failure panel), an HLS archive remounted inside its programme, the
// tuning card of a live tune and of a replay, and the refusal with an external back-end. The
// supervisor and the replay, loaded into a page on their own with a clock twenty times faster
// than the wall, show what a pause at live turns into.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { addActivePlaylist, binaryExists, bundlePageModule, launch, moduleFile, programLog, sharedProgram, waitFor, withLogOnFailure, ORIGIN } from "../support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../support/fake-provider.mjs";
import { expectPicture, expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";

const skip = !binaryExists() && "build the program first (make native)";
const PASSWORD = "Tz9-archive-Geheim";
const SCALE = 20;

// The provider's wall clock (Europe/Berlin) as the timeshift path writes it: "YYYY-MM-DD:HH-MM".
const providerClock = (ms) => {
  const p = Object.fromEntries(
    new Intl.DateTimeFormat("en-GB", { timeZone: "Europe/Berlin", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hourCycle: "h23" })
      .formatToParts(ms).map((x) => [x.type, x.value]),
  );
  return `${p.year}-${p.month}-${p.day}:${p.hour}-${p.minute}`;
};

let fake, program, home, app, d;

const archiveRequests = () => fake.log.filter((e) => e.path.startsWith("/timeshift/") || e.path === "/streaming/timeshift.php");
// Mounts, not the probes of two bytes.
const archiveMounts = () => archiveRequests().filter((e) => e.headers.range !== "bytes=0-1");
const variantOf = (e) => (e.path === "/streaming/timeshift.php" ? "legacy" : `rest/${e.path.split(".").at(-1)}`);

const page = () =>
  d.exec(`const c = document.getElementById("current");
    const chip = document.querySelector(".livetv-timeshift-chip");
    return { replay: c.dataset.replay ?? null, kind: c.dataset.replayKind ?? null, channel: c.dataset.channelId ?? null,
             strip: c.querySelector(".livetv-replay")?.textContent ?? null,
             chip: chip && !chip.hidden ? chip.innerText : null, chipKind: chip?.dataset.kind ?? null,
             fullSpan: document.getElementById("player-wrap").dataset.timeshiftFullSpan ?? null,
             toasts: [...document.querySelectorAll("[data-sonner-toast], .xt-toast")].map((t) => t.textContent) };`);

async function openLive(path) {
  await d.go(`${ORIGIN}${path}`);
  await waitFor(() => d.exec(`return document.documentElement.hasAttribute("data-splash-done") && !!document.querySelector("#viewport .livetv-row");`), "the live page", 60000);
}

const player = () =>
  d.exec(`const v = document.querySelector("#player-wrap video"); const b = v.buffered;
    return { t: v.currentTime, paused: v.paused, seeking: v.seeking, rs: v.readyState, start: b.length ? b.start(0) : null, end: b.length ? b.end(b.length - 1) : null,
             panel: document.querySelector("#player-wrap .xt-live-failure")?.innerText ?? null };`);

// A press on the player's timeline where it stands for `seconds`, as the pointer makes it: moved
// there first (the bar shows while the pointer is over the player), pressed once it shows, and
// pressed again when the press found no bar to seek.
async function seekOnTimeline(seconds) {
  const bar = "#player-wrap .art-control-progress";
  await d.exec(`if (!window.__seeks) { window.__seeks = 0; document.addEventListener("seeking", () => window.__seeks++, true); }`);
  // The timeline has its length once the stream told it.
  await waitFor(() => d.exec(`return document.querySelector("#player-wrap video").duration > arguments[0];`, [seconds]), `a timeline longer than ${seconds} s`, 30000);
  for (let attempt = 1; ; attempt++) {
    const before = await d.exec(`return window.__seeks;`);
    const found = await d.request("POST", d.s("/element"), { using: "css selector", value: bar });
    const { width, duration } = await d.exec(`return { width: document.querySelector(arguments[0]).getBoundingClientRect().width,
      duration: document.querySelector("#player-wrap video").duration };`, [bar]);
    const move = { type: "pointerMove", duration: 0, origin: found, x: Math.round((seconds / duration) * width - width / 2), y: 0 };
    const pointer = (actions) => d.request("POST", d.s("/actions"), { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }] });
    await pointer([move]);
    await expectVisible(d, bar);
    await pointer([move, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]);
    const seeked = await waitFor(async () => (await d.exec(`return window.__seeks;`)) > before, "the press to seek", 5000).then(() => true, () => false);
    if (seeked) return;
    if (attempt >= 3) throw new Error(`three presses on the timeline at ${seconds} s did not seek`);
  }
}

const videoTime = () => d.exec(`const v = document.querySelector("#player-wrap video"); return v ? v.currentTime : -1;`);
const replayLink = (start, stop, title) => `/livetv/?channel=103&cstart=${start}&cstop=${stop}&ctitle=${encodeURIComponent(title)}`;
const HOUR = 3600000;
const pastHour = () => {
  const top = Math.floor(Date.now() / HOUR) * HOUR;
  return { start: top - 3 * HOUR, stop: top - 2 * HOUR };
};

describe("replay and timeshift on the live page", { skip }, () => {
  before(async () => {
    fake = await startFakeProvider({ catalogue: makeCatalogue(), password: PASSWORD });
    // The web view's media stack now and then takes its web process down on a loaded machine: a
    // test that meets that runs again on the program restarted on the same HOME.
    program = sharedProgram({ onStart: (a) => { app = a; d = a.driver; } });
    home = program.home;
    await program.start();
    await addActivePlaylist(d, { type: "xtream", title: "Archive TV", serverUrl: fake.url, username: fake.username, password: PASSWORD });
  });

  after(async () => {
    await program?.close();
    await fake?.close();
  });

  test("a replay plays under its strip, the chip tells how far behind live, and Back to live returns", (t) => program.again(t, async () => {
    fake.timeshiftAnswers["rest/ts"] = "live-long.ts";
    await d.exec(`localStorage.setItem("xt_locale", "de");`);
    try {
      fake.log.clear();
      const { start, stop } = pastHour();
      await openLive(replayLink(start, stop, "Archivsendung"));
      await waitFor(async () => (await page()).replay === "true", "the replay strip", 60000);
      await expectVisible(d, ".livetv-replay__badge");
      await expectVisible(d, ".livetv-replay__live");
      await expectPicture(app, "#player-wrap video", { timeoutMs: 60000 });
      const p = await page();
      assert.equal(p.kind, "programme");
      assert.match(p.strip, /^Archiv.*Archivsendung · Arte Français · \d\d:\d\d-\d\d:\d\d/);
      assert.equal(p.fullSpan, null, "a terminating archive has no open timeline");
      // The archive asked for: the programme's start in the provider's clock, 60 minutes.
      const [mount] = archiveMounts();
      assert.match(mount.path, new RegExp(`/60/${providerClock(start)}/103\\.ts$`));
      await expectTranslated(d, "de", { ignore: ["Archivsendung", "Arte Français"] });
      await screenshot(app, "timeshift-replay-strip");

      // Pointer movement over the player shows the chip: the position's time and how far behind.
      await d.exec(`document.getElementById("player-wrap").dispatchEvent(new PointerEvent("pointermove", { bubbles: true }));`);
      await waitFor(async () => /hinter live/.test((await page()).chip ?? "") && (await page()).chipKind === "behind", "the chip behind live", 20000);
      await expectVisible(d, ".livetv-timeshift-chip");
      assert.match((await page()).chip, /^\d\d:\d\d\n\d+:\d\d:\d\d/);
      // The pointer keeps moving while the picture is taken, as a user's would.
      await d.exec(`window.__moving = setInterval(() => document.getElementById("player-wrap").dispatchEvent(new PointerEvent("pointermove", { bubbles: true })), 500);`);
      try {
        await screenshot(app, "timeshift-chip-behind-live");
      } finally {
        await d.exec(`clearInterval(window.__moving);`);
      }

      // Back to live, by keyboard: the button takes focus and Enter.
      await d.exec(`document.querySelector(".livetv-replay__live").focus();`);
      await d.press("Enter");
      await waitFor(async () => (await page()).replay === null, "live again", 30000);
      await waitFor(() => fake.log.some((e) => e.path.startsWith("/live/") && /\/103\.\w+$/.test(e.path)), "the live stream asked");
      assert.equal((await page()).chip, null);
    } finally {
      delete fake.timeshiftAnswers["rest/ts"];
      await d.exec(`localStorage.removeItem("xt_locale");`);
    }
  }));

  test("'j' at live asks for the minute of now - 116 s; four short segments in a row return to live", (t) => program.again(t, async () => {
    await openLive("/livetv/?channel=103");
    await waitFor(async () => (await videoTime()) > 0.3, "channel 103 live", 60000);
    fake.log.clear();
    await d.exec(`document.activeElement?.blur();`);
    const pressed = Date.now();
    await d.press("j");
    const seeking = await page();
    const done = Date.now();
    assert.match(seeking.chip ?? "", /^Seeking to \d\d:\d\d/);
    await waitFor(() => archiveMounts().length > 0, "the timeshift", 30000);
    const m = /\/timeshift\/[^/]+\/[^/]+\/(\d+)\/([\d:-]+)\/103\.ts$/.exec(archiveMounts()[0].path);
    assert.ok(m, archiveMounts()[0].path);
    // The pending target is now - 116 s when the key went down; the minute it falls in.
    const minutes = new Set([providerClock(pressed - 116000), providerClock(done + 800 - 116000)]);
    assert.ok(minutes.has(m[2]), `${m[2]} in ${[...minutes]}`);
    assert.equal(m[1], "2");
    await waitFor(async () => (await page()).kind === "timeshift", "the timeshift strip", 30000);

    // Each 3 s segment ends short of 30 s: three more replay starts (one probe each, the
    // remembered variant answering) follow it, then live.
    const starts = () => archiveRequests().filter((e) => e.headers.range === "bytes=0-1" && variantOf(e) === "rest/ts");
    await withLogOnFailure(home, /replay|timeshift|live/i, async () => {
      try {
        await waitFor(async () => starts().length >= 4 && (await page()).replay === null, "live after four short segments", 120000);
      } catch (e) {
        const p = await page();
        const asked = archiveRequests().map((r) => `${r.path.split("/").slice(-3).join("/")} ${r.headers.range ?? ""}`);
        throw new Error(`${e.message}: ${starts().length} starts, replay ${p.replay}, kind ${p.kind}; archive asked: ${asked.join(", ")}`);
      }
    }, 30);
    // A stall on the loaded machine may add a continuation; going live takes four ends at least.
    assert.ok(starts().length >= 4, fake.log.lines().join("\n"));
    await waitFor(() => fake.log.some((e) => e.path.startsWith("/live/") && /\/103\.\w+$/.test(e.path)), "the live stream asked");
    const startMinutes = starts().map((e) => e.path.split("/")[5]);
    assert.ok(startMinutes.every((s, i) => i === 0 || s >= startMinutes[i - 1]), `each segment continues where the last ended: ${startMinutes}`);
  }));

  test("variant probes: a ts-only account never asks m3u8; the variant that answered is asked first; no log line holds the password", (t) => program.again(t, async () => {
    fake.account.allowed_output_formats = ["ts"];
    const other = await addActivePlaylist(d, { type: "xtream", title: "TS only", serverUrl: fake.url, username: fake.username, password: PASSWORD });
    try {
      const { start, stop } = pastHour();
      fake.log.clear();
      fake.timeshiftAnswers["rest/ts"] = 404;
      fake.timeshiftAnswers.legacy = "ok";
      await openLive(replayLink(start, stop, "Erste"));
      await waitFor(async () => (await page()).replay === "true", "the replay over the query form", 60000);
      const first = archiveRequests().map(variantOf);
      assert.deepEqual(first.slice(0, 2), ["rest/ts", "legacy"]);
      const remembered = () => d.exec(`return localStorage.getItem("xt_catchup_variant:" + arguments[0]);`, [other]);
      assert.deepEqual(JSON.parse(await remembered()), { form: "legacy", extension: "ts" });

      // Now the query form fails: asked first, then the path form answers and is remembered.
      // The first replay's page is left before the log is cleared: it may still be opening its
      // archive, and that request would be counted with the second replay's.
      await d.go(`${ORIGIN}/receiver`);
      fake.log.clear();
      fake.timeshiftAnswers.legacy = 404;
      delete fake.timeshiftAnswers["rest/ts"];
      await openLive(replayLink(start - HOUR, stop - HOUR, "Zweite"));
      await waitFor(async () => JSON.parse(await remembered() ?? "{}").form === "rest", "the path form remembered", 60000);
      assert.deepEqual(archiveRequests().map(variantOf).slice(0, 2), ["legacy", "rest/ts"]);
      assert.ok(!fake.log.some((e) => /\.m3u8$/.test(e.path) && e.path.startsWith("/timeshift/")), "no m3u8 probe");

      // Both failures were logged, with the account masked in the path and in the query.
      const log = await waitFor(() => /variant probe failed/.test(programLog(home)), "the probe warnings").then(() => programLog(home));
      const lines = log.split("\n").filter((l) => l.includes("variant probe failed"));
      assert.ok(lines.some((l) => l.includes("/timeshift/")) && lines.some((l) => l.includes("timeshift.php")), lines.join("\n"));
      assert.deepEqual(log.split("\n").filter((l) => l.includes(PASSWORD) || l.includes(encodeURIComponent(PASSWORD))), []);
    } finally {
      delete fake.timeshiftAnswers["rest/ts"];
      delete fake.timeshiftAnswers.legacy;
      fake.account.allowed_output_formats = ["m3u8", "ts", "rtmp"];
    }
  }));

  test("a server that ignores the probe's range and streams is taken by its status and not read on", (t) => program.again(t, async () => {
    fake.timeshiftAnswers["rest/ts"] = "stream";
    fake.timeshiftStreams.length = 0;
    await d.exec(`Object.keys(localStorage).filter((k) => k.startsWith("xt_catchup_variant:")).forEach((k) => localStorage.removeItem(k));`);
    try {
      const { start, stop } = pastHour();
      fake.log.clear();
      await openLive(replayLink(start, stop, "Endlos"));
      await waitFor(async () => (await page()).replay === "true", "the replay", 60000);
      const [probe] = fake.timeshiftStreams;
      await waitFor(() => probe.closed, "the probe's transfer to end", 10000);
      assert.ok(probe.bytes < 32 * 1048576, `the probe was not read on: ${probe.bytes} bytes`);
      // The path form in ts was the probe that streamed, and the one that played.
      const probes = archiveRequests().filter((e) => e.headers.range === "bytes=0-1");
      assert.equal(variantOf(probes.at(-1)), "rest/ts");
      await d.exec(`document.querySelector(".livetv-replay__live").click();`);
      await waitFor(async () => (await page()).replay === null, "live again", 30000);
    } finally {
      delete fake.timeshiftAnswers["rest/ts"];
    }
  }));

  test("seeks on the timeline past what is buffered remount at their minute three times; the fourth parks at the buffer end under the failure panel", (t) => program.again(t, () => withLogOnFailure(home, /xt:livetv|xt:player/, async () => {
    // Ten minutes of archive at three times its bit rate: most of the hour's timeline is never buffered.
    fake.timeshiftAnswers["rest/ts"] = { pace: 3 };
    try {
      const { start, stop } = pastHour();
      fake.log.clear();
      await openLive(replayLink(start, stop, "Lange Sendung"));
      await waitFor(async () => (await page()).replay === "true", "the replay strip", 60000);
      await waitFor(async () => (await player()).t > 2, "the replay playing", 60000);
      assert.equal(archiveMounts().length >= 1, true);
      for (const [i, at] of [630, 1230, 1830].entries()) {
        const minute = Math.floor(at / 60);
        await seekOnTimeline(at);
        // The archive from the minute of the target, to the programme's end.
        const asked = new RegExp(`/${60 - minute}/${providerClock(start + minute * 60000)}/103\\.ts$`);
        await waitFor(() => archiveMounts().some((e) => asked.test(e.path)), `remount ${i + 1} at minute ${minute}`, 30000);
        // The new stream sits at its place on the programme's timeline: it plays on from the
        // target, its buffer begins at that minute, not at 0.
        await waitFor(async () => { const p = await player(); return p.t > at + 1.6 && !p.paused; }, `playing on from ${at} s`, 60000);
        const p = await player();
        assert.ok(p.start >= minute * 60 - 0.5 && p.start <= at, JSON.stringify(p));
        assert.ok(p.t < at + 30, JSON.stringify(p));
        assert.equal(p.panel, null);
      }
      const mounts = archiveMounts().length;
      await seekOnTimeline(2430);
      await expectVisible(d, "#player-wrap .xt-live-failure");
      const parked = await player();
      assert.match(parked.panel, /Can't play this channel/);
      // Behind the buffer's end, far from where the press asked.
      assert.ok(parked.t > 1830 && parked.t < 1900 && (parked.end === null || parked.t <= parked.end), `parked at the buffer end: ${JSON.stringify(parked)}`);
      // The archive goes on arriving; the parked player does not play on, and the panel stays.
      await waitFor(async () => (await player()).end > (parked.end ?? parked.t) + 5, "more of the archive buffered", 30000);
      const later = await player();
      assert.ok(later.t < parked.t + 0.5, `still parked: ${JSON.stringify({ parked, later })}`);
      await expectVisible(d, "#player-wrap .xt-live-failure");
      assert.equal(archiveMounts().length, mounts, "the fourth seek asked the archive nothing");
      await expectTranslated(d, "en", { ignore: ["Lange Sendung", "Arte Français"] });
      await screenshot(app, "timeshift-fourth-seek-panel");
      // Retry, by keyboard, goes on from where the player was parked.
      await d.exec(`document.querySelector('#player-wrap .xt-live-failure button[data-action="retry"]').focus();`);
      await d.press("Enter");
      await waitFor(() => archiveMounts().length > mounts, "the replay continued", 30000);
      await waitFor(async () => { const p = await player(); return p.panel === null && p.t > parked.t && !p.paused; }, "playing on after Retry", 60000);
    } finally {
      delete fake.timeshiftAnswers["rest/ts"];
    }
  }, 30)));

  test("an HLS archive remounted inside its programme is placed at its minute on the timeline", (t) => program.again(t, async () => {
    // The path form answers in m3u8: ten minutes in ten-second segments, whatever the start.
    fake.timeshiftAnswers["rest/m3u8"] = "hls";
    // A playlist of its own: one made earlier may hold an account that allows only ts.
    await addActivePlaylist(d, { type: "xtream", title: "HLS archive", serverUrl: fake.url, username: fake.username, password: PASSWORD });
    const segmentOf = (e) => Number(/\/archive\/seg(\d+)\.ts$/.exec(e.path)?.[1] ?? NaN);
    try {
      const { start, stop } = pastHour();
      fake.log.clear();
      await openLive(replayLink(start, stop, "Archiv in Stücken"));
      await waitFor(async () => (await player()).t > 2, "the HLS replay playing", 90000);
      fake.log.clear();
      await seekOnTimeline(330);
      const remount = `/55/${providerClock(start + 5 * 60000)}/103.m3u8`;
      await waitFor(() => archiveRequests().some((e) => e.path.endsWith(remount)), "the remount at minute 5", 30000);
      await waitFor(async () => { const p = await player(); return p.t > 331 && !p.paused; }, "playing on from 330 s", 60000);
      // The remounted stream begins at minute 5, so 330 s on the timeline is 30 s into it: its
      // fourth segment, not the thirty-fourth (what the old player reached for is not counted).
      const log = fake.log.filter(() => true);
      const loaded = log.findLastIndex((e) => e.path.endsWith(remount) && e.headers.range !== "bytes=0-1");
      const asked = log.slice(loaded).map(segmentOf).filter((n) => !Number.isNaN(n));
      assert.ok(asked.includes(3) && !asked.some((n) => n >= 30), `segments asked after the remount: ${asked}\n${fake.log.lines().join("\n")}`);
      await expectPicture(app, "#player-wrap video", { timeoutMs: 30000 });
    } finally {
      delete fake.timeshiftAnswers["rest/m3u8"];
    }
  }));

  test("while a channel or its archive opens, the tuning card shows the logo and name, and goes with the picture", (t) => program.again(t, async () => {
    await d.exec(`localStorage.setItem("xt_locale", "de");`);
    const tuning = () => d.exec(`const c = document.querySelector("#player-wrap .livetv-tuning");
      const img = c?.querySelector(".livetv-tuning__logo img");
      return c && { kind: c.dataset.kind, label: c.querySelector(".livetv-tuning__label").textContent,
                    name: c.querySelector(".livetv-tuning__name").textContent, logo: !!img && img.complete && img.naturalWidth > 0 };`);
    const held = [`/live/${fake.username}/${PASSWORD}/101.ts`, `/live/${fake.username}/${PASSWORD}/101.m3u8`];
    try {
      // The live stream answers only when the test lets it.
      for (const path of held) await fake.setFault({ path, kind: "hold" });
      await openLive("/livetv/?channel=101");
      await expectVisible(d, "#player-wrap .livetv-tuning");
      await waitFor(async () => (await tuning())?.logo, "the channel's logo on the card", 20000);
      const live = await tuning();
      assert.equal(live.kind, "live");
      assert.equal(live.label, "Wird eingeschaltet…");
      assert.equal(live.name, "Das Erste HD");
      // The player library's own control labels aside.
      await expectTranslated(d, "de", { ignore: ["Das Erste HD", "Arte Français", "Play", "Pause", "Mute", "Volume"] });
      await screenshot(app, "live-tuning-card");
      await fake.clearFaults();
      await expectPicture(app, "#player-wrap video", { timeoutMs: 60000 });
      await waitFor(async () => (await tuning()) === null, "the card gone with the picture", 20000);

      // A replay: the card stands while the archive is probed and opened.
      const { start, stop } = pastHour();
      await fake.setFault({ path: `/timeshift/${fake.username}/${PASSWORD}/60/${providerClock(start)}/103.ts`, kind: "hold", openRange: true });
      await openLive(replayLink(start, stop, "Archivsendung"));
      await waitFor(async () => (await tuning())?.kind === "replay", "the card of the replay", 30000);
      await expectVisible(d, "#player-wrap .livetv-tuning");
      assert.equal((await tuning()).label, "Archiv wird geöffnet…");
      assert.equal((await tuning()).name, "Arte Français");
      await screenshot(app, "replay-tuning-card");
      await fake.clearFaults();
      await expectPicture(app, "#player-wrap video", { timeoutMs: 60000 });
      await waitFor(async () => (await tuning()) === null, "the card gone with the archive's picture", 20000);
      // Back to live by keyboard.
      await d.exec(`document.querySelector(".livetv-replay__live").focus();`);
      await d.press("Enter");
      await waitFor(async () => (await page()).replay === null, "live again", 30000);
    } finally {
      await fake.clearFaults();
      await d.exec(`localStorage.removeItem("xt_locale");`);
    }
  }));

  test("with mpv as the back-end a replay is refused with its toast and asks nothing", (t) => program.again(t, async () => {
    await d.exec(`localStorage.setItem("xt_player_backend", "mpv");`);
    try {
      const { start, stop } = pastHour();
      fake.log.clear();
      await openLive(replayLink(start, stop, "Extern"));
      await waitFor(async () => (await page()).toasts.some((t) => t.includes("Couldn't start replay - the provider may not support catch-up")), "the refusal toast", 30000);
      await expectVisible(d, "[data-sonner-toast], .xt-toast");
      assert.deepEqual(archiveRequests(), []);
      assert.equal((await page()).replay, null);
    } finally {
      await d.exec(`localStorage.removeItem("xt_player_backend");`);
    }
  }));
});

describe("replay on a clock of its own", { skip }, () => {
  let entryDir, bundle, app2, fake2;

  before(async () => {
    entryDir = mkdtempSync(join(tmpdir(), "xt-timeshift-e2e-"));
    const entry = join(entryDir, "entry.ts");
    writeFileSync(entry, [
      `export { createLivePlayback } from ${JSON.stringify(moduleFile("live-playback.ts"))};`,
      `export { createLiveTimeshift } from ${JSON.stringify(moduleFile("live-timeshift.ts"))};`,
    ].join("\n"));
    bundle = await bundlePageModule(entry, "XtShift");
    fake2 = await startFakeProvider({ catalogue: makeCatalogue() });
    app2 = await launch();
    await app2.driver.go(`${ORIGIN}/receiver`);
    await app2.driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
    await app2.driver.request("POST", app2.driver.s("/timeouts"), { script: 200000 });
  });

  after(async () => {
    await app2?.close();
    await fake2?.close();
    rmSync(entryDir, { recursive: true, force: true });
  });

  // Mounts the supervisor and the replay in a box of their own; the archive of channel 103 is the
  // fake provider's path form, the live channel 101 its HLS. `script` runs with {live, shift,
  // host, clock, calls} in scope and returns the case's findings.
  const run = (script, args = []) =>
    app2.driver.execAsync(
      `const [origin, user, pass, scale, ...rest] = a;
       document.querySelectorAll(".xt-e2e-shift").forEach((n) => n.remove());
       const host = document.createElement("div");
       host.className = "xt-e2e-shift";
       host.style.cssText = "position:fixed;inset:0;z-index:99999;background:#000";
       host.appendChild(document.createElement("video"));
       const strip = document.createElement("div");
       document.body.append(host, strip);
       const t0 = Date.now();
       const clock = { now: () => t0 + (Date.now() - t0) * scale,
         setTimeout: (f, ms) => setTimeout(f, ms / scale), clearTimeout: (id) => clearTimeout(id),
         setInterval: (f, ms) => setInterval(f, ms / scale), clearInterval: (id) => clearInterval(id) };
       const calls = [];
       const channels = {
         103: { id: 103, name: "Arte Français", tvArchive: 1, tvArchiveDuration: 3 },
         101: { id: 101, name: "Das Erste HD", url: origin + "/live/" + user + "/" + pass + "/101.m3u8" },
       };
       let current = null;
       const live = XtShift.createLivePlayback(host, { playlistId: "e2e", liveContainer: "ts", diagnose: async () => ({ verdict: "ok", reason: "", key: null }) });
       const pad = (n) => String(n).padStart(2, "0");
       const shift = XtShift.createLiveTimeshift({
         container: host, strip, clock,
         playback: () => live,
         playlistId: () => "e2e",
         creds: async () => null,
         currentChannel: () => current,
         channelById: (id) => channels[id] ?? null,
         // One programme around every moment: each hour of the clock.
         programmeAt: (ch, t) => ({ startUtcMs: Math.floor(t / 3600000) * 3600000, stopUtcMs: Math.floor(t / 3600000) * 3600000 + 3600000, title: "Stunde" }),
         tuneLive: (ch) => { calls.push("live:" + ch.id); current = ch; void live.tune(ch, "user"); },
         replayStarted: (ch) => { calls.push("replay:" + ch.id); current = ch; },
         resolveSource: async (pid, creds, r) => {
           const at = new Date(Math.floor(r.startUtcMs / 60000) * 60000);
           const text = at.getUTCFullYear() + "-" + pad(at.getUTCMonth() + 1) + "-" + pad(at.getUTCDate()) + ":" + pad(at.getUTCHours()) + "-" + pad(at.getUTCMinutes());
           calls.push("source:" + r.startUtcMs);
           return { src: origin + "/timeshift/" + user + "/" + pass + "/60/" + text + "/103.ts", kindHint: "ts",
                    effectiveStartUtcMs: at.getTime(), profile: { granularitySeconds: 60, terminates: true } };
         },
       });
       live.setReplayHooks(shift.hooks);
       const video = () => host.querySelector("video");
       const until = async (what, ok, ms = 40000) => {
         const end = Date.now() + ms;
         while (!ok()) {
           if (Date.now() > end) throw new Error("timed out: " + what + " " + JSON.stringify({ calls, t: video()?.currentTime, paused: video()?.paused, rs: video()?.readyState }));
           await new Promise((r) => setTimeout(r, 50));
         }
       };
       try {
         ${script}
       } finally {
         live.dispose();
         host.remove();
         strip.remove();
       }`,
      [fake2.url, fake2.username, fake2.password, ...args],
      200000,
    );

  test("a pause at live on a channel without archive: 20 s resumes, 70 s re-tunes", async () => {
    for (const [pauseMs, want] of [[20000, []], [70000, ["live:101"]]]) {
      const r = await run(`
        const [pauseMs] = rest;
        current = channels[101];
        await live.tune(channels[101], "user");
        await until("live playing", () => live.session()?.started && video().currentTime > 0.3);
        calls.length = 0;
        video().pause();
        const pausedAt = clock.now();
        await until("the pause to last", () => clock.now() - pausedAt >= pauseMs);
        await video().play().catch(() => {});
        const moved = video().currentTime;
        if (pauseMs < 60000) await until("playing on", () => !video().paused && video().currentTime > moved + 0.2);
        else await until("the re-tune", () => calls.length > 0);
        return { calls: [...calls], lasted: clock.now() - pausedAt };`, [SCALE, pauseMs]);
      assert.ok("ok" in r, JSON.stringify(r));
      assert.deepEqual(r.ok.calls, want, `${pauseMs} ms paused (${r.ok.lasted} by the clock)`);
    }
  });
});
