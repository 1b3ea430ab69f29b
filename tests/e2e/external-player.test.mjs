// The real program hands streams to a real mpv under Xvfb (with a throw-away configuration
// folder): the command line ends in "--" and the URL, a second launch goes to the same mpv over
// its socket with the new URL and user agent (comma intact), and when mpv ends the pages hear
// of it, its socket is gone and no zombie is left behind.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bundlePageModule, childProcesses, clearPlaylists, moduleFile, programPid, sharedProgram, waitFor, ORIGIN } from "../support/harness.mjs";
import { startMediaServer } from "../support/fake-media.mjs";
import { startFakeProvider } from "../support/fake-provider.mjs";

let bundle;
let work;
let media;
let shared;
let app;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "xt-external-player-e2e-"));
  const entry = join(work, "entry.ts");
  writeFileSync(entry, `export * from ${JSON.stringify(moduleFile("external-launch.ts"))};
export { playlistStore } from ${JSON.stringify(moduleFile("playlist-store.ts"))};\n`);
  bundle = await bundlePageModule(entry, "XtExt");
  media = await startMediaServer();
  // One program for the file (its mpv with a throw-away configuration); each test sets up its own
  // playlists and players.
  shared = sharedProgram({ env: { MPV_HOME: join(work, "mpv-home") }, onStart: (started) => (app = started) });
  await shared.start();
});

after(async () => {
  await shared?.close();
  media?.close?.();
  rmSync(work, { recursive: true, force: true });
});

const cmdline = (pid) => readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
// Ended and reaped: no /proc entry (a zombie keeps one with state Z).
const gone = (pid) => !existsSync(`/proc/${pid}`);

// One request over mpv's JSON IPC socket; resolves the reply's data.
function mpvGet(socket, property) {
  return new Promise((resolve, reject) => {
    const c = connect(socket);
    let buf = "";
    c.on("data", (d) => {
      buf += d;
      for (const line of buf.split("\n")) {
        if (!line.trim()) continue;
        const j = JSON.parse(line);
        if (j.request_id === 7) {
          c.end();
          return j.error === "success" ? resolve(j.data) : resolve(undefined);
        }
      }
    });
    c.on("error", reject);
    c.write(JSON.stringify({ command: ["get_property", property], request_id: 7 }) + "\n");
  });
}

test("Live streams open in a real mpv, the next one reuses it, its end reaches the pages", { timeout: 240000 }, async () => {
  let pid = 0;
  let socket = "";
  try {
    const { driver } = app;
    // No playlist: nothing on Live TV tunes by itself.
    await clearPlaylists(driver);
    await driver.go(`${ORIGIN}/settings/`);
    await driver.exec(`localStorage.setItem("xt_player_path_mpv", "/usr/bin/mpv");
      localStorage.setItem("xt_player_reuse_mpv", "1");
      localStorage.setItem("xt_player_args_mpv", "--vo=x11\\n--ao=null\\n--loop-file=inf");
      localStorage.setItem("xt_player_backend", "mpv");`);
    await driver.go(`${ORIGIN}/livetv/`);
    await driver.exec(`(0, eval)(arguments[0]);
      window.__exited = [];
      XtExt.onExternalPlayerExited((k) => window.__exited.push([k, Date.now()]));`, [bundle]);

    const first = media.url("/live.ts");
    const a = await driver.execAsync(`return await XtExt.createExternalLauncher("mpv").launch(a[0], { userAgent: "Tamo/1" });`, [first], 60000);
    assert.ok(a.ok, a.err);
    assert.equal(a.ok.reused, false);
    pid = a.ok.pid;
    const argv = cmdline(pid);
    assert.deepEqual(argv.slice(-2), ["--", first]);
    assert.ok(argv.includes("--user-agent=Tamo/1"), argv.join(" "));
    socket = argv.find((x) => x.startsWith("--input-ipc-server=")).slice("--input-ipc-server=".length);
    await waitFor(async () => (await mpvGet(socket, "path").catch(() => undefined)) === first, "mpv to play the first stream", 60000);

    const second = media.url("/movie.mp4");
    const b = await driver.execAsync(`return await XtExt.createExternalLauncher("mpv").launch(a[0], { userAgent: "UA/2 (X11, like Gecko)" });`, [second], 60000);
    assert.deepEqual(b.ok, { pid, reused: true }, b.err);
    await waitFor(async () => (await mpvGet(socket, "path").catch(() => undefined)) === second, "mpv to switch to the second stream", 60000);
    assert.equal(await mpvGet(socket, "user-agent"), "UA/2 (X11, like Gecko)");
    await waitFor(async () => media.log.some((r) => r.path === "/movie.mp4" && r.headers["user-agent"] === "UA/2 (X11, like Gecko)"),
      "the second stream to be fetched with the new user agent", 30000);

    // The user closes mpv.
    const closedAt = Date.now();
    await new Promise((resolve, reject) => {
      const c = connect(socket, () => c.end(JSON.stringify({ command: ["quit"] }) + "\n", resolve));
      c.on("error", reject);
    });
    await waitFor(async () => (await driver.exec(`return window.__exited.length;`)) > 0, "the exit event", 30000);
    const [[kind, at]] = await driver.exec(`return window.__exited;`);
    assert.equal(kind, "mpv");
    console.log(`exit event ${at - closedAt} ms after mpv was told to quit`);
    assert.ok(at - closedAt < 10000, `${at - closedAt} ms`);
    assert.equal(existsSync(socket), false, "the socket file is removed");
    await waitFor(async () => gone(pid), "mpv to be reaped", 10000);
  } finally {
    if (pid && !gone(pid)) process.kill(pid, "SIGKILL");
  }
});

test("Live TV with the back-end mpv tunes channels in one mpv window", { timeout: 300000 }, async () => {
  const fake = await startFakeProvider();
  let pid = 0;
  try {
    const { driver } = app;
    await clearPlaylists(driver);
    await driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
    const added = await driver.execAsync(`return (await XtExt.playlistStore.addEntry(a[0]))._id;`,
      [{ type: "xtream", title: "Test TV", serverUrl: fake.url, username: fake.username, password: fake.password, liveContainer: "ts" }]);
    assert.ok(added.ok, added.err);
    await driver.exec(`localStorage.setItem("xt_player_path_mpv", "/usr/bin/mpv");
      localStorage.setItem("xt_player_reuse_mpv", "1");
      localStorage.setItem("xt_player_args_mpv", "--vo=x11\\n--ao=null\\n--loop-file=inf");
      localStorage.setItem("xt_player_backend", "mpv");`);
    await driver.go(`${ORIGIN}/livetv/`);
    // As the Live TV tests do: the whole list and the end of the splash before any click.
    await waitFor(async () => (await driver.exec(`return document.getElementById("list-status")?.dataset.channelCount ?? "";`)) === "8",
      "the channel list", 60000);
    await waitFor(async () => await driver.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash to end", 60000);
    const program = programPid(app.home);
    // A click on the row itself: a pointer click lands on a neighbour while the list still moves.
    const choose = (id) => driver.exec(`document.querySelector('#viewport [data-channel-id="${id}"]').click();`);
    await choose(101);
    await waitFor(async () => childProcesses(program, "mpv").length === 1, "mpv to start", 60000);
    [pid] = childProcesses(program, "mpv");
    const argv = cmdline(pid);
    assert.equal(argv.at(-2), "--");
    assert.match(argv.at(-1), /\/live\/.+\/101\.ts$/);
    const socket = argv.find((x) => x.startsWith("--input-ipc-server=")).slice("--input-ipc-server=".length);
    await waitFor(async () => /\/101\.ts$/.test((await mpvGet(socket, "path").catch(() => "")) ?? ""), "mpv to play channel 101", 60000);
    // The page plays nothing itself meanwhile.
    assert.equal(await driver.exec(`const v = document.querySelector("#player-wrap video"); return !!v && !v.paused;`), false);

    await choose(102);
    await waitFor(async () => /\/102\.ts$/.test((await mpvGet(socket, "path").catch(() => "")) ?? ""), "the same mpv to play channel 102", 60000);
    assert.deepEqual(childProcesses(program, "mpv"), [pid]);
  } finally {
    if (pid && !gone(pid)) process.kill(pid, "SIGKILL");
    await fake.close();
  }
});
