// Live TV in the real program with external players set up, where the web view cannot decode
// HEVC (GStreamer's H.265 decoders ranked out): the failure panel of an HEVC channel offers the
// external player; with "Ask each time" its click opens the choice dialog, and choosing MPV hands
// the channel to a real mpv (throw-away configuration) and clears the panel. With the back-end
// mpv and a wrong path, a tune says it falls back and the built-in player shows the picture.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  binaryExists, bundleModuleExports, childProcesses, clearPlaylists, programLog, programPid, sharedProgram, waitFor, withLogOnFailure, ORIGIN,
} from "../support/harness.mjs";
import { expectPicture, expectVisible, screenshot } from "../support/sight.mjs";
import { startMediaServer } from "../support/fake-media.mjs";

const skip = (!binaryExists() && "build the program first (make native)") || (!existsSync("/usr/bin/mpv") && "mpv is not installed");
const NO_HEVC = { GST_PLUGIN_FEATURE_RANK: "avdec_h265:NONE,libde265dec:NONE" };

const cmdline = (pid) => readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
const gone = (pid) => !existsSync(`/proc/${pid}`);
const toasts = (driver) => driver.exec(`return [...document.querySelectorAll(".xt-toast")].map((t) => t.textContent).join("\\n");`);

describe("external players on Live TV", { skip }, () => {
  let work, media, lists, storeBundle, shared, app;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "xt-ext-panel-e2e-"));
    storeBundle = await bundleModuleExports("playlist-store.ts", "XtStore");
    media = await startMediaServer();
    const m3u = `#EXTM3U\n#EXTINF:-1 group-title="News",Deep News\n${media.url("/hevc.ts")}\n` +
      `#EXTINF:-1 group-title="News",Plain News\n${media.url("/live.ts")}\n`;
    lists = await startMediaServer({ extra: { "/news.m3u": { type: "audio/x-mpegurl", body: m3u } } });
    // One program for the suite; each test gives it the playlist anew.
    shared = sharedProgram({ env: { ...NO_HEVC, MPV_HOME: join(work, "mpv-home") }, onStart: (started) => (app = started) });
    await shared.start();
  });

  after(async () => {
    await shared?.close();
    await lists?.close();
    await media?.close();
    rmSync(work, { recursive: true, force: true });
  });

  // Runs `body` on the program with the playlist alone; a run the media pipeline wedged goes again
  // on the program started anew. A failure carries what the program logged of the tune and the
  // hand-over.
  const withProgram = (t, body) =>
    shared.again(t, async () => {
      const program = programPid(app.home);
      try {
        const { driver } = app;
        await clearPlaylists(driver);
        await driver.exec(`(0, eval)(arguments[0]);`, [storeBundle]);
        const r = await driver.execAsync(`return (await XtStore.playlistStore.addEntry(a[0]))._id;`, [{ type: "m3u", title: "News TV", url: lists.url("/news.m3u") }]);
        assert.ok(r.ok, r.err);
        return await withLogOnFailure(app.home, /livetv|external|mpv|player|failure/, () => body(app, program));
      } finally {
        for (const pid of childProcesses(program, "mpv")) process.kill(pid, "SIGKILL");
      }
    });

  // Opens Live TV with these settings and clicks the channel's row.
  async function tuneWith(app, settings, id) {
    const { driver } = app;
    await driver.exec(`for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);`, [settings]);
    await driver.go(`${ORIGIN}/livetv/`);
    await waitFor(async () => (await driver.exec(`return document.getElementById("list-status")?.dataset.channelCount ?? "";`)) === "2", "the channel list", 60000);
    await waitFor(async () => await driver.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash to end", 60000);
    await driver.click(`#viewport [data-channel-id="${id}"]`);
  }

  it("the HEVC channel's panel opens it in the player chosen in the dialog", (t) => withProgram(t, async (app, program) => {
    const { driver } = app;
    await tuneWith(app, {
      xt_player_backend: "artplayer",
      xt_player_path_mpv: "/usr/bin/mpv",
      xt_player_path_vlc: "/usr/bin/vlc",
      xt_external_player_pref: "ask",
      xt_player_args_mpv: "--vo=x11\n--ao=null\n--loop-file=inf",
    }, 1);
    await expectVisible(driver, ".xt-live-failure", { uncovered: true, timeoutMs: 120000 });
    const panel = await driver.exec(`const p = document.querySelector(".xt-live-failure");
      return { kind: p.dataset.kind, reason: p.querySelector(".xt-live-failure-reason").textContent,
               buttons: [...p.querySelectorAll("button")].filter((b) => !b.hidden).map((b) => b.textContent) };`);
    assert.deepEqual(panel, {
      kind: "hevc",
      reason: "This channel uses HEVC (H.265) and this device can't decode it in the built-in player. Open it in an external player.",
      buttons: ["Open in player…", "Retry"],
    });
    await expectVisible(driver, '.xt-live-failure [data-action="external"]', { uncovered: true });
    await screenshot(app, "livetv-panel-external");

    await driver.click('.xt-live-failure [data-action="external"]');
    await expectVisible(driver, ".xt-player-choice", { uncovered: true });
    await expectVisible(driver, '.xt-player-choice-option[data-kind="mpv"] img', { uncovered: true });
    await waitFor(() => driver.exec(`return [...document.querySelectorAll(".xt-player-choice-logo")].every((i) => i.complete);`), "the logos to load");
    const choice = await driver.exec(`const d = document.querySelector(".xt-player-choice");
      return { title: d.querySelector("h2").textContent, subtitle: d.querySelector(".xt-player-choice-subtitle").textContent,
               options: [...d.querySelectorAll(".xt-player-choice-option")].map((b) => b.textContent),
               logos: [...d.querySelectorAll(".xt-player-choice-logo")].map((i) => i.complete && i.naturalWidth > 0) };`);
    assert.deepEqual(choice, { title: "Choose a player", subtitle: "Deep News", options: ["MPV→", "VLC→"], logos: [true, true] });
    await screenshot(app, "livetv-player-choice");
    // Nothing is stopped or launched while the user chooses.
    assert.deepEqual(childProcesses(program, "mpv"), []);

    media.log.length = 0;
    await driver.click('.xt-player-choice-option[data-kind="mpv"]');
    await waitFor(() => childProcesses(program, "mpv").length === 1, "mpv to start", 60000);
    const [pid] = childProcesses(program, "mpv");
    assert.deepEqual(cmdline(pid).slice(-2), ["--", media.url("/hevc.ts")]);
    await waitFor(() => media.log.some((r) => r.path === "/hevc.ts" && /mpv/i.test(r.headers["user-agent"] ?? "")), "mpv to fetch the channel", 60000);
    await waitFor(async () => await driver.exec(`return !document.querySelector(".xt-live-failure");`), "the panel to go", 30000);
    await expectVisible(driver, "#player-empty");
    assert.equal(await driver.exec(`const v = document.querySelector("#player-wrap video"); return !!v && !v.paused;`), false);
    process.kill(pid, "SIGTERM");
    await waitFor(() => gone(pid), "mpv to end and be reaped", 30000);
  }));

  it("with the back-end mpv at a wrong path, the tune says so and plays in the app", (t) => withProgram(t, async (app, program) => {
    const { driver } = app;
    await tuneWith(app, { xt_player_backend: "mpv", xt_player_path_mpv: "/nowhere/mpv" }, 2);
    await waitFor(async () => (await toasts(driver)).includes("Couldn't start MPV. Playing in the app instead."), "the fallback toast", 60000);
    await expectPicture(app, "#player-wrap video", { timeoutMs: 90000 });
    assert.match(programLog(app.home), /\[xt:livetv\] mpv launch failed, falling back to embedded playback: NOT_FOUND:no file at \/nowhere\/mpv/);
    assert.deepEqual(childProcesses(program, "mpv"), []);
    await screenshot(app, "livetv-external-fallback");
  }));
});
