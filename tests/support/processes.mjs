// The processes a test process starts (displays, buses, drivers and the programs under them),
// ended by the harness, and a check at exit that none of them was left behind.
//
// Every process started from a test process carries TAMO_TEST_OWNER in its environment (the
// harness passes it into the environments it builds; other children inherit it), so what is
// left can be found by it, whatever process group or parent it ended up with.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";

process.env.TAMO_TEST_OWNER ||= `${process.pid}-${randomBytes(4).toString("hex")}`;
export const OWNER = process.env.TAMO_TEST_OWNER;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// This process and those above it, which a runner may have started with the same mark.
function ancestors() {
  const out = new Set();
  for (let pid = process.pid; pid > 1 && !out.has(pid); ) {
    out.add(pid);
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      pid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    } catch {
      break;
    }
  }
  return out;
}

// Live processes whose environment carries `owner`, but this one and its ancestors: [{pid, name}].
export function ownedProcesses(owner = OWNER) {
  const mark = `TAMO_TEST_OWNER=${owner}`;
  const skip = ancestors();
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(name) || skip.has(Number(name))) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const state = stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3);
      if (state === "Z" || state === "X") continue;
      if (!readFileSync(`/proc/${name}/environ`, "utf8").split("\0").includes(mark)) continue;
      out.push({ pid: Number(name), name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")) });
    } catch {}
  }
  return out;
}

// Whether a process of the group still runs (zombies have ended). `except` names processes that
// do not count (a session bus started for the group's program outlives it by design).
export function groupRunning(pgid, except = () => false) {
  for (const name of readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue;
    }
    const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(pgrp) === pgid && state !== "Z" && state !== "X" && !except(comm)) return true;
  }
  return false;
}

function signalGroup(pgid, sig) {
  try {
    process.kill(-pgid, sig);
  } catch {}
}

// Started processes, ended when this test process ends for any reason: a file the runner stops
// on its limit must not leave a program loading the machine for the files after it.
const children = new Set();
export function track(proc, group = false) {
  const entry = { proc, group };
  children.add(entry);
  proc.once("exit", () => children.delete(entry));
  return proc;
}

// Ends a process started with `detached` (its own group) and everything in its group: SIGTERM,
// `graceMs` to go, then SIGKILL to the group.
export async function endGroup(proc, graceMs = 3000) {
  if (!proc?.pid) return;
  signalGroup(proc.pid, "SIGTERM");
  for (const end = Date.now() + graceMs; groupRunning(proc.pid) && Date.now() < end; ) await sleep(50);
  signalGroup(proc.pid, "SIGKILL");
}

// Blocks the thread for `ms`: at exit no timer runs any more.
const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);

function killAll() {
  for (const { proc, group } of children) {
    try {
      if (group) process.kill(-proc.pid, "SIGKILL");
      else proc.kill("SIGKILL");
    } catch {}
  }
  children.clear();
}

// The bundler's service process (Vite's esbuild) ends when its pipe from this process closes,
// that is, with this process.
function endsWithUs({ pid, name }) {
  if (name !== "esbuild") return false;
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === process.pid;
  } catch {
    return true;
  }
}

// At exit: whatever still runs of this process's making is named, killed, and fails the file.
// A process signalled a moment ago gets a few seconds to go first.
function leftoverCheck() {
  const owned = () => ownedProcesses().filter((p) => !endsWithUs(p));
  let left = owned();
  for (const end = Date.now() + 5000; left.length && Date.now() < end; left = owned()) pause(100);
  killAll();
  if (!left.length) return;
  for (const { pid } of left) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
  console.log(`# processes left running by this file: ${left.map((p) => `${p.name} (${p.pid})`).join(", ")}`);
  process.exitCode = 1;
}
process.once("exit", leftoverCheck);
for (const sig of ["SIGTERM", "SIGINT", "SIGHUP"]) {
  process.once(sig, () => {
    killAll();
    process.exit(128 + ({ SIGHUP: 1, SIGINT: 2, SIGTERM: 15 })[sig]);
  });
}

// Reads a line a starting process prints (its address, its display), bounded.
function firstLine(proc, what, ms, match = (l) => l) {
  return new Promise((res, rej) => {
    let buf = "";
    const t = setTimeout(() => rej(new Error(`${what} did not start`)), ms);
    proc.stdout.on("data", (d) => {
      buf += d;
      const nl = buf.indexOf("\n");
      if (nl > 0) {
        clearTimeout(t);
        res(match(buf.slice(0, nl)));
      }
    });
    proc.once("exit", (code) => {
      clearTimeout(t);
      rej(new Error(`${what} exited with ${code}`));
    });
  });
}

// Starts Xvfb on a free display number; resolves to { display, stop }.
export async function startXvfb() {
  const proc = track(spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "pipe", "ignore"],
    detached: true,
  }), true);
  const display = `:${await firstLine(proc, "Xvfb", 15000).catch((e) => {
    signalGroup(proc.pid, "SIGKILL");
    throw e;
  })}`;
  return { display, proc, stop: () => endGroup(proc) };
}

// A private session bus, in its own process group with the services it starts (the
// accessibility bus among them), so that they end with it; resolves to { address, stop }.
// `wrap` runs the daemon through another program (setpriv, to own the bus as another user: a
// bus admits only its owner).
export async function startBus({ wrap = [], env = process.env } = {}) {
  const command = [...wrap, "dbus-daemon", "--session", "--nofork", "--print-address=1"];
  const proc = track(spawn(command[0], command.slice(1), {
    env: { ...env, TAMO_TEST_OWNER: OWNER },
    stdio: ["ignore", "pipe", "ignore"],
    detached: true,
  }), true);
  const address = await firstLine(proc, "dbus-daemon", 10000).catch((e) => {
    signalGroup(proc.pid, "SIGKILL");
    throw e;
  });
  return { address, proc, stop: () => endGroup(proc) };
}
