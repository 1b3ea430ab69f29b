// The real program hands streams to a real VLC with "Reuse the same window" on: the first launch
// starts VLC, the second starts a VLC that hands its stream over the session bus to the first
// and ends by itself; the page gets the first VLC's pid back, and that VLC plays the new stream.
// When the user closes it the pages hear of it and nothing is left unreaped.
//
// Debian's VLC refuses to run as root: run as root, the test gives VLC (and the session bus it
// talks over, which admits only its owner) to the user "nobody" through a small wrapper the
// program starts as the player. Run as any other user, VLC runs as that user.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, chownSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { binaryExists, bundleModuleExports, childProcesses, launch, programPid, startBus, waitFor, ORIGIN } from "../support/harness.mjs";
import { startMediaServer } from "../support/fake-media.mjs";

const VLC = "/usr/bin/vlc";
const root = process.getuid() === 0;
// The user VLC runs as when the test runs as root.
const nobody = (() => {
  const line = existsSync("/etc/passwd") && readFileSync("/etc/passwd", "utf8").split("\n").find((l) => l.startsWith("nobody:"));
  if (!line) return null;
  const [, , uid, gid] = line.split(":");
  return { uid: Number(uid), gid: Number(gid) };
})();
const hasSetpriv = existsSync("/usr/bin/setpriv");
const skip =
  (!binaryExists() && "build the program first (make native)") ||
  (!existsSync(VLC) && "VLC is not installed (scripts/install-deps installs it)") ||
  (root && !nobody && "running as root, and there is no user \"nobody\" to run VLC as (VLC refuses root)") ||
  (root && !hasSetpriv && "running as root without setpriv to switch to another user (VLC refuses root)");

const asUser = root && nobody ? ["setpriv", `--reuid=${nobody.uid}`, `--regid=${nobody.gid}`, "--clear-groups"] : [];

let work;
let vlcHome;
let bus;
let media;
let bundle;

before(async () => {
  if (skip) return;
  work = mkdtempSync(join(tmpdir(), "xt-vlc-e2e-"));
  // VLC's own home: its configuration and caches, owned by the user it runs as.
  vlcHome = mkdtempSync(join(tmpdir(), "xt-vlc-home-"));
  if (root) chownSync(vlcHome, nobody.uid, nobody.gid);
  bus = await startBus({ wrap: asUser });
  media = await startMediaServer();
  bundle = await bundleModuleExports("external-launch.ts", "XtExt");
});

after(() => {
  bus?.stop();
  media?.close?.();
  for (const dir of [work, vlcHome]) if (dir) rmSync(dir, { recursive: true, force: true });
});

// The player path the program is given: notes its pid (which exec keeps) and becomes VLC, as
// the test's user or as "nobody", on the private bus, with a clean environment of its own.
function writeWrapper() {
  const pids = join(work, "vlc-pids");
  const wrapper = join(work, "vlc");
  const q = (s) => `'${String(s).replaceAll("'", "'\\''")}'`;
  const env = [
    `HOME=${vlcHome}`, `XDG_CONFIG_HOME=${vlcHome}/.config`, `XDG_CACHE_HOME=${vlcHome}/.cache`,
    `XDG_DATA_HOME=${vlcHome}/.local/share`, `XDG_RUNTIME_DIR=${vlcHome}`, `DBUS_SESSION_BUS_ADDRESS=${bus.address}`,
    `PATH=/usr/bin:/bin`, `LANG=C.UTF-8`,
  ];
  writeFileSync(wrapper, `#!/bin/sh
echo $$ >> ${q(pids)}
exec ${[...asUser, "env", "-i", `DISPLAY="$DISPLAY"`].join(" ")} ${env.map(q).join(" ")} ${q(VLC)} "$@"
`);
  chmodSync(wrapper, 0o755);
  return { wrapper, pids: () => (existsSync(pids) ? readFileSync(pids, "utf8").split("\n").filter(Boolean).map(Number) : []) };
}

// The names on the private bus, asked as the bus's owner.
const busNames = () => {
  const cmd = [...asUser, "dbus-send", `--bus=${bus.address}`, "--print-reply", "--dest=org.freedesktop.DBus",
    "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"];
  return execFileSync(cmd[0], cmd.slice(1), { encoding: "utf8", timeout: 20000 });
};
const uidOf = (pid) => Number(/^Uid:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
// Ended and reaped: no /proc entry (a zombie keeps one with state Z).
const gone = (pid) => !existsSync(`/proc/${pid}`);
const zombies = (parent) =>
  execFileSync("ps", ["-o", "pid=,stat=", "--ppid", String(parent)], { encoding: "utf8" })
    .split("\n").map((l) => l.trim().split(/\s+/)).filter(([, stat]) => stat?.startsWith("Z")).map(([pid]) => Number(pid));
const fetched = (path) => media.log.some((r) => r.path === path);

test("a second VLC launch hands its stream to the first VLC, ends by itself, and the first pid comes back", { skip, timeout: 300000 }, async () => {
  const { wrapper, pids } = writeWrapper();
  const app = await launch();
  let first = 0;
  try {
    const { driver } = app;
    await driver.go(`${ORIGIN}/settings/`);
    // The dummy interface and outputs: VLC decodes and plays, without a window or sound device.
    await driver.exec(`localStorage.setItem("xt_player_path_vlc", arguments[0]);
      localStorage.setItem("xt_player_reuse_vlc", "1");
      localStorage.setItem("xt_player_args_vlc", "--intf=dummy\\n--vout=dummy\\n--aout=dummy\\n--loop");`, [wrapper]);
    await driver.go(`${ORIGIN}/livetv/`);
    await driver.exec(`(0, eval)(arguments[0]);
      window.__exited = [];
      XtExt.onExternalPlayerExited((k) => window.__exited.push(k));`, [bundle]);
    const program = programPid(app.home);

    const a = await driver.execAsync(`return await XtExt.createExternalLauncher("vlc").launch(a[0], { userAgent: "Tamo/1" });`, [media.url("/live.ts")], 60000);
    assert.ok(a.ok, a.err);
    assert.equal(a.ok.reused, false);
    first = a.ok.pid;
    assert.deepEqual(pids(), [first]);
    // The wrapper switches user on its way to VLC: on a loaded machine the launch can answer first.
    await waitFor(() => uidOf(first) !== 0, "VLC to run as another user than root", 60000);
    await waitFor(() => fetched("/live.ts"), "VLC to fetch the first stream", 90000);
    // The hand-over needs the first VLC's name on the bus.
    await waitFor(() => busNames().includes("org.mpris.MediaPlayer2.vlc"), "the first VLC on the session bus", 90000);

    const b = await driver.execAsync(`return await XtExt.createExternalLauncher("vlc").launch(a[0], {});`, [media.url("/movie.mp4")], 60000);
    assert.deepEqual(b.ok, { pid: first, reused: true }, b.err);
    // The launch answers once the hand-over VLC is spawned; its wrapper notes its pid a moment later.
    await waitFor(() => pids().length >= 2, "the hand-over VLC's wrapper to start", 30000);
    const all = pids();
    assert.equal(all.length, 2, `two VLC processes were started: ${all}`);
    const handOver = all[1];
    assert.notEqual(handOver, first);
    await waitFor(() => gone(handOver), "the hand-over VLC to end by itself and be reaped", 90000);
    await waitFor(() => fetched("/movie.mp4"), "the first VLC to fetch the second stream", 90000);
    assert.deepEqual(childProcesses(program, "vlc"), [first], "only the first VLC runs");
    assert.deepEqual(zombies(program), []);
    assert.deepEqual(await driver.exec(`return window.__exited;`), [], "no exit reported while the first VLC runs");

    // The user closes VLC.
    process.kill(first, "SIGTERM");
    await waitFor(async () => (await driver.exec(`return window.__exited.length;`)) > 0, "the exit event", 60000);
    assert.deepEqual(await driver.exec(`return window.__exited;`), ["vlc"]);
    await waitFor(() => gone(first), "VLC to be reaped", 30000);
    assert.deepEqual(zombies(program), []);
  } finally {
    if (first && !gone(first)) process.kill(first, "SIGKILL");
    await app.close();
  }
});
