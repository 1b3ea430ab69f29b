// Runs the real program under a private Xvfb and drives its web view through WebKitWebDriver.
// Every harness gets its own display, HOME and driver port, so test files can run in parallel.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, existsSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { availableParallelism } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { endGroup, groupRunning, OWNER, startBus, startXvfb, track } from "./processes.mjs";
import { cachedText, recipeHash, runFolder, webSourcesPrint } from "./run-cache.mjs";

export const ROOT = resolve(import.meta.dirname, "../..");
export const BINARY = process.env.TAMO_BINARY || join(ROOT, "build", "tamo-iptv");
export const ORIGIN = "tamo://localhost";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export { startBus, startXvfb, OWNER } from "./processes.mjs";

export async function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.once("error", rej);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

// Test HOMEs lie in the run's folder, which the run removes at its end.
export function makeHome() {
  return mkdtempSync(join(runFolder(), "home-"));
}

export function envFor(display, home) {
  return {
    PATH: process.env.PATH,
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_RUNTIME_DIR: home,
    LANG: "C.UTF-8",
    NO_AT_BRIDGE: "1",
    TAMO_TEST_OWNER: OWNER,
    GDK_BACKEND: "x11",
    // The media plugins' registry, which a desktop keeps from one start to the next, shared by
    // the run's programs instead of made anew in every fresh HOME (it is written atomically).
    GST_REGISTRY: join(runFolder(), "gstreamer-registry.bin"),
    // Public services the program knows (logo list, setup, docs) are https: a refusing loopback
    // proxy keeps any such request on this machine. A test that fakes one passes its own proxy.
    https_proxy: NOWHERE_PROXY,
    HTTPS_PROXY: NOWHERE_PROXY,
    no_proxy: "localhost,127.0.0.1",
    NO_PROXY: "localhost,127.0.0.1",
  };
}

// Port 9 (discard) has no listener here: a CONNECT through it is refused at once.
const NOWHERE_PROXY = "http://127.0.0.1:9";

// Removes a test HOME. The web view's helper processes can still be writing their caches for a
// moment after the program is gone; a leftover temp folder is no test failure.
export async function removeHome(home) {
  for (let i = 0; i < 20; i++) {
    try {
      rmSync(home, { recursive: true, force: true });
      return;
    } catch {
      await sleep(100);
    }
  }
}

// W3C WebDriver code points of the named keys.
const WEBDRIVER_KEYS = {
  Enter: "\uE007",
  Escape: "\uE00C",
  ArrowLeft: "\uE012",
  ArrowUp: "\uE013",
  ArrowRight: "\uE014",
  ArrowDown: "\uE015",
};

// By its full path: a test may start the program with a PATH that leaves out system tools.
const CORES_ON = existsSync("/usr/bin/prlimit") ? ["/usr/bin/prlimit", "--core=unlimited", "--"] : [];

const REQUEST_MS = 30000;
const START_MS = 90000;
const SCRIPT_MS = 100000;

// A minimal W3C WebDriver client over fetch.
export class Driver {
  constructor(base, proc) {
    this.base = base;
    this.proc = proc;
    this.session = null;
  }

  // `wrap`: a command line the driver (and so the program) is started through, e.g. a private
  // mount namespace. `host`: the address it listens on and is reached at (a network namespace's
  // own address, when the wrap starts it in one).
  //
  // The program runs in its HOME with core dumps on: a web process that crashes leaves its core
  // there (where the system writes cores to the crashing process's folder), for `crashReport`.
  static async start(env, wrap = [], host = "127.0.0.1") {
    const port = await freePort();
    const argv = [...wrap, ...CORES_ON, "WebKitWebDriver", `--port=${port}`, `--host=${host}`];
    // Its own process group, so that the program it starts ends with it.
    const proc = track(spawn(argv[0], argv.slice(1), {
      env: { ...env, TAMO_TEST_OWNER: OWNER }, cwd: env.HOME, stdio: "ignore", detached: true,
    }), true);
    const d = new Driver(`http://${host}:${port}`, proc);
    for (const end = Date.now() + 30000 * WAIT_SCALE; Date.now() < end; ) {
      try {
        const r = await fetch(`${d.base}/status`);
        if (r.ok) return d;
      } catch {}
      if (proc.exitCode !== null || proc.signalCode !== null) break;
      await sleep(100);
    }
    await endGroup(proc);
    throw new Error("WebKitWebDriver did not answer");
  }

  // Bounded, so a wedged web process fails the test with the request named instead of the whole
  // file running into the runner's cap. A command of the driver answers in milliseconds when the
  // web process is well; the bound is what a loaded machine needs to tell slow from wedged. A
  // program's start and a script that waits on the page have bounds of their own.
  async request(method, path, body, timeoutMs = REQUEST_MS * WAIT_SCALE) {
    let r;
    try {
      r = await fetch(`${this.base}${path}`, {
        method,
        headers: { "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeoutMs),
      });
    } catch (e) {
      if (e?.name === "TimeoutError") {
        throw new Error(`${method} ${path}: no answer in ${timeoutMs / 1000} s${this.webProcessStacks()}`);
      }
      throw e;
    }
    const j = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(j.value)}`);
    return j.value;
  }

  // Where the web processes under this driver stand, for a request that got no answer: the main
  // threads' frames in the message, every thread's in a file of the run folder.
  webProcessStacks() {
    const text = [];
    for (const app of childProcesses(this.proc.pid, "tamo-iptv")) {
      for (const pid of childProcesses(app, "WebKitWebProcess")) {
        try {
          const out = execFileSync("gdb", ["-p", String(pid), "-batch", "-nx", "-ex", "set print thread-events off", "-ex", "thread apply all bt 80"],
            { encoding: "utf8", timeout: 60000, stdio: ["ignore", "pipe", "ignore"] });
          const file = join(runFolder(), `web-process-${pid}-${Date.now()}.stacks`);
          writeFileSync(file, out);
          const main = out.split(/\n(?=Thread \d+ )/).find((t) => /^Thread 1 /m.test(t)) ?? "";
          const frames = main.split("\n").filter((l) => /^#\d+ /.test(l)).slice(0, 14)
            .map((l) => l.replace(/^(#\d+)\s+0x[0-9a-f]+ in /, "$1 ").replace(/ \(.*?\) (at|from) /, " $1 "));
          text.push(`web process ${pid}, main thread:\n${frames.join("\n")}\n(all threads: ${file})`);
        } catch (e) {
          text.push(`web process ${pid}: no stacks (${e.message.split("\n")[0]})`);
        }
      }
    }
    return text.length ? `\n${text.join("\n")}` : "";
  }

  async newSession(args = []) {
    const v = await this.request("POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary: BINARY, args: ["--automation", ...args] } },
      },
    }, START_MS * WAIT_SCALE);
    this.session = v.sessionId;
    // A script that waits on the page (a guide parsed, a catalogue stored) may take longer than the
    // driver's 30 s on a loaded machine; the tests bound their own waits.
    await this.request("POST", this.s("/timeouts"), { script: SCRIPT_MS });
    return v;
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }
  url() {
    return this.request("GET", this.s("/url"));
  }
  go(url) {
    return this.request("POST", this.s("/url"), { url });
  }
  title() {
    return this.request("GET", this.s("/title"));
  }
  rect() {
    return this.request("GET", this.s("/window/rect"));
  }
  exec(script, args = []) {
    return this.request("POST", this.s("/execute/sync"), { script, args });
  }
  // Runs an async function body; its value (or thrown text) comes back as {ok} or {err}.
  async execAsync(body, args = [], timeoutMs = undefined) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...a) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: typeof e === "string" ? e : String(e) }));`;
    return this.request("POST", this.s("/execute/async"), { script, args }, timeoutMs ?? SCRIPT_MS + REQUEST_MS * WAIT_SCALE);
  }
  // A real pointer click on the first element matching the CSS selector.
  async click(selector) {
    // A page that redraws between the find and the click (a list rebuilt after a save) leaves a
    // stale element: the selector is found again.
    for (let attempt = 1; ; attempt++) {
      const el = await this.request("POST", this.s("/element"), { using: "css selector", value: selector });
      try {
        return await this.request("POST", this.s(`/element/${Object.values(el)[0]}/click`), {});
      } catch (e) {
        if (attempt >= 3 || !/stale element reference/.test(e.message)) throw e;
      }
    }
  }
  // Real typing into the first element matching the CSS selector (cleared first unless `append`).
  async type(selector, text, { append = false } = {}) {
    const el = await this.request("POST", this.s("/element"), { using: "css selector", value: selector });
    const id = Object.values(el)[0];
    if (!append) await this.request("POST", this.s(`/element/${id}/clear`), {});
    await this.request("POST", this.s(`/element/${id}/value`), { text });
  }
  // Real key presses through the engine's input path, one after the other.
  async press(...keys) {
    for (const k of keys) {
      const value = WEBDRIVER_KEYS[k] ?? k;
      await this.request("POST", this.s("/actions"), {
        actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value }, { type: "keyUp", value }] }],
      });
    }
  }
  invoke(cmd, args) {
    return this.execAsync(`return await window.__XT_NATIVE__.invoke(a[0], a[1]);`, [cmd, args]);
  }
  async endSession() {
    if (!this.session) return;
    try {
      await this.request("DELETE", this.s(""), undefined, 20000);
    } catch {}
    this.session = null;
  }
  async stop() {
    await this.endSession();
    // The driver first, and the program gets time for its normal exit: its web and network
    // processes flush local storage then, and a signal to the whole group would kill them
    // before that. Only what is still running after that goes by force (a program whose
    // session could not be ended because its web process died).
    const exited = new Promise((res) => (this.proc.exitCode !== null ? res() : this.proc.once("exit", res)));
    this.proc.kill("SIGTERM");
    await Promise.race([exited, sleep(15000)]);
    const groupAlive = () => groupRunning(this.proc.pid);
    for (const end = Date.now() + 15000; groupAlive() && Date.now() < end; ) await sleep(100);
    try {
      process.kill(-this.proc.pid, "SIGKILL");
    } catch {}
  }
}

// One program instance under WebDriver with its own display and HOME.
// A window manager on the display, for tests of maximize and minimize (bare Xvfb has none).
export async function startWindowManager(env) {
  // One that ends before it is ready (it can lose a race with the display's start) is started again.
  let proc;
  let ended = null;
  let starts = 0;
  const start = () => {
    starts++;
    proc = track(spawn("openbox", ["--sm-disable"], { env, stdio: "ignore", detached: true }), true);
    proc.once("exit", (code, signal) => (ended = `openbox ended (${signal ?? code})`));
  };
  start();
  // Managing once it has published its desktops: a window mapped before that stays unmanaged,
  // and maximize requests to it go nowhere.
  const ready = () =>
    new Promise((res, rej) => {
      if (ended) {
        if (starts >= 3) return rej(new Error(ended));
        ended = null;
        start();
      }
      const q = spawn("xdotool", ["get_num_desktops"], { env, stdio: ["ignore", "pipe", "ignore"] });
      let out = "";
      q.stdout.on("data", (d) => (out += d));
      q.once("exit", (code) => res(code === 0 && Number(out.trim()) >= 1));
      q.once("error", () => res(false));
    });
  await waitFor(ready, "the window manager to start", 30000);
  return { stop: () => endGroup(proc) };
}

// `env.DBUS_SESSION_BUS_ADDRESS`: a bus of the test's own (fake desktop services on it); without
// it the program gets a private bus of its own, ended with it.
export async function launch({ home, args, env: extraEnv, windowManager = false, wrap = [], driverHost } = {}) {
  const ownHome = !home;
  home = home || makeHome();
  const ends = [];
  const end = async () => {
    for (const stop of ends.splice(0).reverse()) await stop();
  };
  let driver = null;
  let env;
  let display;
  try {
    const xvfb = await startXvfb();
    ends.push(xvfb.stop);
    display = xvfb.display;
    env = envFor(display, home);
    if (!extraEnv?.DBUS_SESSION_BUS_ADDRESS) {
      const dir = mkdtempSync(join(runFolder(), "bus-"));
      ends.push(() => rmSync(dir, { recursive: true, force: true }));
      const bus = await startBus({ env, dir });
      ends.push(bus.stop);
      env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    }
    env = { ...env, ...extraEnv };
    if (windowManager) ends.push((await startWindowManager(env)).stop);
    driver = await Driver.start(env, wrap, driverHost);
    ends.push(() => driver.stop());
    await driver.newSession(args);
    await waitFor(async () => (await driver.url()).startsWith(ORIGIN), "the main page to load");
  } catch (e) {
    // A program that did not come up must not leave its driver, bus and display running (they
    // would keep the test process alive after the last test).
    await end().catch(() => {});
    if (ownHome) await removeHome(home).catch(() => {});
    throw e;
  }
  return {
    driver,
    home,
    env,
    display,
    async close({ keepHome = false } = {}) {
      await end();
      if (ownHome && !keepHome) await removeHome(home);
    },
  };
}

// A wait's limit is for a machine of four cores or more; a smaller one (CI has two, each program
// under test runs a web process and a display) gets proportionally longer before a wait fails.
export const WAIT_SCALE = Math.max(1, 4 / availableParallelism());

export async function waitFor(probe, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs * WAIT_SCALE;
  let last;
  while (Date.now() < end) {
    try {
      if (await probe()) return;
    } catch (e) {
      // A session the driver deleted (its web process died) never answers again.
      if (/invalid session id/.test(e.message)) throw e;
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
}

export const SUPPORT_BIN = join(ROOT, "build", "tests", "support");

// The binary as the kernel names a process's executable: with any links in its path resolved.
let resolvedBinary = null;
const realBinary = () => (resolvedBinary ??= realpathSync(BINARY));

// The process id of the program instance whose environment holds this HOME, or null.
export function programPid(home) {
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== realBinary()) continue;
      if (readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) return Number(pid);
    } catch {}
  }
  return null;
}

// The ids of the live children of `pid` whose executable is named `name` (WebKitWebProcess…).
export function childProcesses(pid, name) {
  const out = [];
  for (const child of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${child}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) !== pid || fields[0] === "Z") continue;
      if (readlinkSync(`/proc/${child}/exe`).split("/").pop() === name) out.push(Number(child));
    } catch {}
  }
  return out;
}

// Everything the program instance on `home` has written to its log files so far.
export function programLog(home) {
  const dir = join(home, ".local", "share", "roz.erirerar.ode", "logs");
  if (!existsSync(dir)) return "";
  return readdirSync(dir).filter((f) => f.endsWith(".log")).sort()
    .map((f) => readFileSync(join(dir, f), "utf8")).join("");
}

// Runs `body`; a failure carries the program log's last lines that match `pattern`, so that a
// run on a CI machine says what the program did.
export async function withLogOnFailure(home, pattern, body, lines = 14) {
  try {
    return await body();
  } catch (e) {
    const tail = programLog(home).split("\n").filter((l) => pattern.test(l)).slice(-lines)
      .map((l) => l.replace(/^\[[^\]]*\]\[([^\]]*)\]\[[^\]]*\]/, "$1"));
    if (tail.length) e.message += `\nprogram log:\n${tail.join("\n")}`;
    throw e;
  }
}

// The fake desktop services (tests/support/fake_desktop.cpp) on a bus: JSON events it prints
// are collected in `events`; `send("click Quit")` clicks a tray menu entry.
export async function startFakeDesktop(address, flags) {
  const proc = spawn(join(SUPPORT_BIN, "fake_desktop"), flags, {
    env: { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: address, TAMO_TEST_OWNER: OWNER },
    stdio: ["pipe", "pipe", "inherit"],
  });
  track(proc);
  const events = [];
  let buf = "";
  proc.stdout.on("data", (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf("\n")) >= 0) {
      events.push(JSON.parse(buf.slice(0, nl)));
      buf = buf.slice(nl + 1);
    }
  });
  const fake = {
    events,
    send: (line) => proc.stdin.write(line + "\n"),
    next: (pred, what) => waitFor(() => events.find(pred), what).then(() => events.find(pred)),
    stop: () => proc.kill("SIGTERM"),
  };
  await fake.next((e) => e.event === "ready", "the fake desktop");
  return fake;
}

export function binaryExists() {
  return existsSync(BINARY);
}

// A web module as the pages get it, bundled by the same Vite that builds them, as an IIFE that
// defines the global `name` when evaluated in a page. Bundled once per test run for the same
// entry text and web sources (an entry names its modules by absolute path).
export async function bundlePageModule(entry, name) {
  const web = join(ROOT, "web");
  const hash = recipeHash(readFileSync(entry, "utf8"), name, webSourcesPrint(web));
  return cachedText("bundle", hash, async () => {
    const { build } = await import(pathToFileURL(join(web, "node_modules/vite/dist/node/index.js")).href);
    const out = await build({
      root: web,
      configFile: false,
      logLevel: "silent",
      // As in the pages' build: vendored sources are imported by a bare name.
      resolve: { alias: [{ find: /^@vendor\/(.*)$/, replacement: join(web, "vendor/$1") }] },
      build: { write: false, minify: false, lib: { entry, formats: ["iife"], name } },
    });
    return (Array.isArray(out) ? out[0] : out).output[0].code;
  });
}

// Runs fn with a program started on `home`, and ends the program, keeping the HOME.
export async function withProgram(home, fn) {
  const app = await launch({ home });
  try {
    await fn(app.driver);
  } finally {
    await app.close({ keepHome: true });
  }
}

// Forgets every playlist: local storage and the store file's copy, from a page that holds no
// playlist state of its own (a page that does could write its copy back).
export async function clearPlaylists(driver) {
  await driver.go(`${ORIGIN}/receiver`);
  await driver.exec("localStorage.clear(); sessionStorage.clear();");
  const rid = (await driver.invoke("store:load", { path: ".xtream.creds.json" })).ok;
  await driver.invoke("store:delete", { rid, key: "xt_playlists" });
  await driver.invoke("store:save", { rid });
}

// Two playlists, the first active, added through the page's playlist store (bundled under
// the global `store`): an unreachable Xtream account and an M3U list with an emoji mark.
export async function addTwoPlaylists(driver, store) {
  const added = await driver.execAsync(`
    const one = await ${store}.playlistStore.addEntry({ type: "xtream", title: "First TV", serverUrl: "http://127.0.0.1:9/", username: "u1", password: "p1" });
    const two = await ${store}.playlistStore.addEntry({ type: "m3u", title: "Second list", url: "http://127.0.0.1:9/list.m3u", emoji: "🎬" });
    await ${store}.playlistStore.selectEntry(one._id);
    return [one._id, two._id];`);
  if (!added.ok) throw new Error(`playlists not added: ${added.err}`);
  return added.ok;
}

// The path of a page module by its file name: base names are unique under web/modules, so a
// test names a module without knowing which feature folder holds it.
let moduleIndex = null;
export function moduleFile(name) {
  if (!moduleIndex) {
    moduleIndex = new Map();
    const walk = (dir) => {
      for (const e of readdirSync(dir, { withFileTypes: true })) {
        const p = join(dir, e.name);
        if (e.isDirectory()) walk(p);
        else moduleIndex.set(e.name, [...(moduleIndex.get(e.name) ?? []), p]);
      }
    };
    walk(join(ROOT, "web", "modules"));
  }
  const found = moduleIndex.get(name) ?? [];
  if (found.length !== 1) throw new Error(`${found.length ? "several" : "no"} page modules named ${name}`);
  return found[0];
}

// Everything a page module exports, bundled for a page under the global `name`; the module is
// named by its file name (see moduleFile).
export async function bundleModuleExports(fileName, name) {
  const dir = mkdtempSync(join(runFolder(), "bundle-entry-"));
  try {
    const entry = join(dir, "entry.ts");
    writeFileSync(entry, `export * from ${JSON.stringify(moduleFile(fileName))};\n`);
    return await bundlePageModule(entry, name);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Adds `entry` to the program's playlist store and makes it the active playlist, from the
// receiver page (which loads no playlist of its own); answers the new entry's id. The store stays
// loaded on that page as `XtStore`.
let storeBundle;
export async function addActivePlaylist(driver, entry) {
  storeBundle ??= await bundleModuleExports("playlist-store.ts", "XtStore");
  await driver.go(`${ORIGIN}/receiver`);
  await driver.exec(`(0, eval)(arguments[0]);`, [storeBundle]);
  const added = await driver.execAsync(`const e = await XtStore.playlistStore.addEntry(a[0]); await XtStore.playlistStore.selectEntry(e._id); return e._id;`, [entry]);
  if (!added.ok) throw new Error(`the playlist was not added: ${added.err}`);
  return added.ok;
}

// What a crash of the program or its web process left in `home`: the program log's word on it
// and the crashing thread's frames from each core (the cores are removed: they are large).
export function crashReport(home) {
  const out = programLog(home).split("\n").filter((l) => /the web process of .* (crashed|ran out|was ended)/.test(l)).slice(-3);
  let cores = [];
  try {
    cores = readdirSync(home).filter((f) => /^core(\.\d+)?$/.test(f)).map((f) => join(home, f));
  } catch {}
  for (const core of cores) {
    try {
      const gdb = (...a) => execFileSync("gdb", ["-batch", "-nx", ...a], { encoding: "utf8", timeout: 120000, stdio: ["ignore", "pipe", "pipe"] });
      const exe = gdb("-c", core).match(/Core was generated by `([^ `']+)/)?.[1];
      const text = gdb("-ex", "bt 25", ...(exe ? [exe] : []), core);
      const frames = text.split("\n").filter((l) => /^#\d+ |^Core was generated|^Program terminated/.test(l)).slice(0, 28);
      out.push(`core ${core}:`, ...frames);
    } catch (e) {
      out.push(`core ${core}: unread (${e.message.split("\n")[0]})`);
    }
    rmSync(core, { force: true });
  }
  return out.length ? `\n${out.join("\n")}` : "";
}

// The web view's media pipeline now and then wedges or loses its web process on a loaded
// machine; a test that plays media runs `attempt` once more (on a fresh program it starts
// itself) when the first run met that, and notes it.
export const WEDGED = /no answer in \d+ s|invalid session id|page crash or hang|Could not parse script result/;
export async function onceMoreIfWedged(t, attempt) {
  try {
    return await attempt();
  } catch (e) {
    if (!WEDGED.test(e.message)) throw e;
    t.diagnostic(`web process wedged or lost (${e.message}); again on a fresh program`);
    return attempt();
  }
}

// One program that a file's tests share, on a HOME of its own. A test that loses the web process
// (the media stack's crash deletes the driver's session) gets the program started again on the
// same HOME, so what earlier tests stored stays, and runs once more; that is noted. `onStart`
// hears each program started.
export function sharedProgram({ onStart, ...options } = {}) {
  const home = makeHome();
  let app = null;
  const self = {
    home,
    get app() {
      return app;
    },
    async start() {
      app = await launch({ ...options, home });
      await onStart?.(app);
      return app;
    },
    async close() {
      await app?.close().catch(() => {});
      await removeHome(home).catch(() => {});
    },
    async again(t, body) {
      try {
        return await body();
      } catch (e) {
        // A call made while the web process went down can fail with a bare "unknown error"; the
        // session then answers nothing more.
        const lost = WEDGED.test(e.message) ||
          (await app.driver.url().then(() => false, (x) => /invalid session id/.test(x.message)));
        if (!lost) throw e;
        t.diagnostic(`web process wedged or lost (${e.message.split("\n")[0]}); again on a restarted program${crashReport(home)}`);
        await app.close().catch(() => {});
        await self.start();
        return body();
      }
    },
  };
  return self;
}

// Types a path into the program's save dialog on `env.DISPLAY` and confirms it.
export async function answerSaveDialog(env, path) {
  const xdo = (...args) => execFileSync("xdotool", args, { env, encoding: "utf8" }).trim();
  let win = "";
  await waitFor(() => (win = xdo("search", "--onlyvisible", "--name", "^Save$").split("\n")[0]), "the save dialog", 30000);
  xdo("windowfocus", "--sync", win);
  xdo("key", "--clearmodifiers", "ctrl+a");
  xdo("type", "--delay", "15", path);
  xdo("key", "Return");
}
