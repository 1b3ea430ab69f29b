// A network namespace for the program under test, where documentation addresses (which the
// program counts as public) are real peers on this machine.
//
// Only the program lives in it: its driver is started through `wrap` and listens on the
// namespace's own address; the test process, its servers and the display stay where they are.
// One veth pair joins the two sides, each end with one address of a small public network (and
// one of a private one): the test reaches the driver at `nsAddress`, the program reaches the
// test's servers at `hostAddress` (and `privateHostAddress`). Its default route leads into a
// second veth pair with both ends inside it, where nothing answers: the web engine counts the
// network as up (with no default route every page says "You are offline"), yet nothing in the
// namespace reaches beyond the first pair. Xvfb keeps working: a client falls back from the
// abstract socket (which is per network namespace) to the socket file in /tmp. `wrap` also binds
// a hosts file of its own, a resolver configuration that names no reachable server (a name the
// hosts file lacks fails at once) and any other file over the system's, in the mount namespace
// that `ip netns exec` makes for each command it starts.
//
//   const ns = makeNetns({ hosts: { "site.test": "host" }, binds: { [bundle]: SYSTEM_BUNDLE } });
//   server.listen(0, ns.hostAddress);  launch({ wrap: ns.wrap, driverHost: ns.nsAddress });
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const PREFIX = "tamo-e2e-";
const ip = (...args) => execFileSync("ip", args, { stdio: ["ignore", "ignore", "pipe"] });

/** Why no namespace can be made here, or null when it can. */
export function netnsUnavailable() {
  if (process.geteuid?.() !== 0) return "making a network namespace needs root";
  const probe = `${PREFIX}probe-${process.pid}`;
  try {
    ip("netns", "add", probe);
  } catch (e) {
    return `cannot make a network namespace: ${String(e.stderr || e.message).trim()}`;
  }
  try {
    ip("netns", "del", probe);
  } catch {}
  return null;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === "EPERM";
  }
};

// Namespaces of test processes that ended without removing theirs.
function removeStale() {
  let names = "";
  try {
    names = execFileSync("ip", ["netns", "list"], { encoding: "utf8" });
  } catch {
    return;
  }
  for (const line of names.split("\n")) {
    const m = new RegExp(`^${PREFIX}(\\d+)\\b`).exec(line);
    if (m && !alive(Number(m[1]))) {
      try {
        ip("netns", "del", `${PREFIX}${m[1]}`);
      } catch {}
    }
  }
}

/**
 * `hosts`: name → "host" (the public address of the test's side), "private" (its private one)
 * or an address; `binds`: file → the system path it is bound over inside the namespace.
 */
export function makeNetns({ hosts = {}, binds = {} } = {}) {
  removeStale();
  const name = `${PREFIX}${process.pid}`;
  const hostIf = `tvh${process.pid}`.slice(0, 15);
  const nsIf = `tvn${process.pid}`.slice(0, 15);
  // A /30 of 203.0.113.0/24 picked at random, so that two runs side by side do not meet.
  const k = 1 + Math.floor(Math.random() * 62);
  const hostAddress = `203.0.113.${4 * k + 1}`, nsAddress = `203.0.113.${4 * k + 2}`;
  const privateHostAddress = `192.168.213.${4 * k + 1}`, privateNsAddress = `192.168.213.${4 * k + 2}`;
  const dir = mkdtempSync(join(tmpdir(), "xt-netns-"));
  const close = () => {
    // What the program left running in the namespace (the session bus its first D-Bus client
    // launched there leaves the driver's process group) would hold the namespace for ever.
    let pids = "";
    try {
      pids = execFileSync("ip", ["netns", "pids", name], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    } catch {}
    for (const pid of pids.split(/\s+/).filter(Boolean)) {
      try {
        process.kill(Number(pid), "SIGKILL");
      } catch {}
    }
    for (const args of [["link", "del", hostIf], ["netns", "del", name]]) {
      try {
        ip(...args);
      } catch {}
    }
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    ip("netns", "add", name);
    ip("-n", name, "link", "set", "lo", "up");
    ip("link", "add", hostIf, "type", "veth", "peer", "name", nsIf, "netns", name);
    ip("addr", "add", `${hostAddress}/30`, "dev", hostIf);
    ip("addr", "add", `${privateHostAddress}/30`, "dev", hostIf);
    ip("link", "set", hostIf, "up");
    ip("-n", name, "addr", "add", `${nsAddress}/30`, "dev", nsIf);
    ip("-n", name, "addr", "add", `${privateNsAddress}/30`, "dev", nsIf);
    ip("-n", name, "link", "set", nsIf, "up");
    ip("-n", name, "link", "add", "sink0", "type", "veth", "peer", "name", "sink1");
    ip("-n", name, "link", "set", "sink0", "up");
    ip("-n", name, "link", "set", "sink1", "up");
    ip("-n", name, "route", "add", "default", "dev", "sink0");
  } catch (e) {
    close();
    throw new Error(`the network namespace could not be made: ${String(e.stderr || e.message).trim()}`);
  }
  process.once("exit", close);

  const addressOf = (to) => (to === "host" ? hostAddress : to === "private" ? privateHostAddress : to);
  const hostsFile = join(dir, "hosts");
  writeFileSync(hostsFile, ["127.0.0.1 localhost", "::1 localhost",
    ...Object.entries(hosts).map(([host, to]) => `${addressOf(to)} ${host}`), ""].join("\n"));
  const resolvFile = join(dir, "resolv.conf");
  writeFileSync(resolvFile, "nameserver 127.0.0.1\noptions attempts:1\n");
  const pairs = [[hostsFile, "/etc/hosts"], [resolvFile, "/etc/resolv.conf"], ...Object.entries(binds)];
  // sh -c 'mount --bind "$1" "$2"; … exec "$@"' with each pair as two arguments before the command.
  const script = [...pairs.map(() => `mount --bind "$1" "$2" && shift 2 && `), `exec "$@"`].join("");
  const wrap = ["ip", "netns", "exec", name, "sh", "-c", script, "sh", ...pairs.flat()];
  return { name, hostAddress, nsAddress, privateHostAddress, wrap, close };
}
