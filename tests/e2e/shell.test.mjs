// The native shell in the real program: the log file with its banner and the page logger's
// redacted lines, the tray against a fake StatusNotifierWatcher on a private session bus,
// close-to-tray with and without a tray host, notifications, the rendering mode and its trial prompt.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, readlinkSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { build } from "../../web/node_modules/esbuild/lib/main.js";
import {
  moduleFile,
  launch, makeHome, startXvfb, envFor, waitFor, startBus, startFakeDesktop, BINARY, ROOT, SUPPORT_BIN, ORIGIN,
} from "../support/harness.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";

const ID = "roz.erirerar.ode";
const logDir = (home) => join(home, ".local/share", ID, "logs");
function today() {
  const d = new Date();
  const p = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}
const logText = (home) => {
  const f = join(logDir(home), `app-${today()}.log`);
  return existsSync(f) ? readFileSync(f, "utf8") : "";
};
const closeWindow = (display) =>
  execFileSync(join(SUPPORT_BIN, "x11_close"), ["Tamo VURU"], { env: { ...process.env, DISPLAY: display } });

// The program instance whose environment holds this HOME (WebKitWebDriver is its parent).
function pidFor(home) {
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== BINARY) continue;
      const env = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
      if (env.includes(`HOME=${home}`)) return { pid: Number(pid), env };
    } catch {}
  }
  return null;
}

let bus;
before(async () => {
  bus = await startBus();
});
after(() => bus?.stop());

test("tray, close-to-tray, page log lines and notifications with a tray host", async () => {
  const fake = await startFakeDesktop(bus.address, ["--watcher", "--notifications"]);
  const app = await launch({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  const { driver, home, display } = app;
  try {
    await fake.next((e) => e.event === "registered", "the tray item to register");

    const banner = new RegExp(
      String.raw`^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d\]\[app_lib\]\[INFO\] \[session\] ` +
        String.raw`Tamo VURU 1\.0\.8 start on linux x86_64 \(release build\), logs at ${logDir(home)}$`, "m");
    assert.match(logText(home), banner);

    // The real page logger, bundled from its source, in the real engine.
    const bundle = await build({
      entryPoints: [moduleFile("log.ts")], bundle: true, format: "iife", globalName: "XtLog", write: false,
    });
    await driver.exec(`${bundle.outputFiles[0].text}; window.XtLog = XtLog;`);
    await driver.exec(`(function pageCaller() {
      XtLog.log.info("[xt:e2e] login http://bob:pw1@h.example/player_api.php?username=bob&password=s3cret");
    })();`);
    await waitFor(() => logText(home).includes("[xt:e2e] login"), "the page line");
    const line = logText(home).split("\n").find((l) => l.includes("[xt:e2e] login"));
    assert.match(line, /\]\[webview:pageCaller@[^\]]*\]\[INFO\] \[xt:e2e\] login /);
    assert.ok(line.endsWith("http://***@h.example/player_api.php?username=***&password=***"), line);
    assert.ok(!logText(home).includes("s3cret") && !logText(home).includes("pw1"));

    await driver.execAsync(`window.__seen = [];
      await window.__XT_NATIVE__.listen("xt:tray:hidden-to-tray", (p) => window.__seen.push(["hidden", p]));
      await window.__XT_NATIVE__.listen("xt:tray:navigate", (p) => window.__seen.push(["navigate", p]));`);
    const seen = () => driver.exec(`return window.__seen`);
    const visibility = () => driver.exec(`return document.visibilityState`);

    closeWindow(display);
    await waitFor(async () => (await seen()).length === 1, "the hidden-to-tray event");
    assert.deepEqual(await seen(), [["hidden", null]]);
    await waitFor(async () => (await visibility()) === "hidden", "the page to be hidden");
    // The desktop shell tells the user once where the window went.
    const notice = await fake.next((e) => e.event === "notify", "the hidden-to-tray notice");
    assert.equal(notice.title, "Still running in the tray");
    assert.equal(notice.body, "Tamo VURU App keeps running in the system tray. Click the tray icon to open it again, or right-click for Quit.");

    // The desktop shell follows the tray's route, so the page that saw the event is replaced
    // by the Live TV page.
    fake.send("click Live TV");
    await waitFor(async () => (await driver.url()).startsWith(`${ORIGIN}/livetv`), "the Live TV page");
    await waitFor(async () => (await visibility()) === "visible", "the window to come back");
    await expectVisible(driver, '.rail-item[href^="/livetv"]', { uncovered: true });
    await screenshot(app, "shell-back-from-tray");

    assert.deepEqual(await driver.invoke("set_close_to_tray", { enabled: "no" }), {
      err: "invalid args `enabled` for command `set_close_to_tray`: invalid type: string \"no\", expected a boolean",
    });

    assert.deepEqual(await driver.invoke("notification:notify", { title: "Download finished", body: "Film", id: 0 }), {
      ok: null,
    });
    const n = await fake.next((e) => e.event === "notify" && e.title !== notice.title, "the notification");
    assert.equal(n.title, "Download finished");
    assert.equal(n.body, "Film");
    assert.equal(n.app, "Tamo VURU");
  } finally {
    await app.close();
    fake.stop();
  }
});

async function spawnDirect(xvfb, home, extra = {}) {
  const child = spawn(BINARY, [], {
    env: { ...envFor(xvfb.display, home), DBUS_SESSION_BUS_ADDRESS: bus.address, ...extra },
    stdio: "ignore",
  });
  const exited = new Promise((res) => child.once("exit", (code, sig) => res({ code, sig })));
  await waitFor(() => existsSync(join(home, ".local/share", ID, "instance.sock")), "set-up");
  return { child, exited };
}

test("Quit in the tray menu exits 0 while close-to-tray is on", async () => {
  const xvfb = await startXvfb();
  const fake = await startFakeDesktop(bus.address, ["--watcher"]);
  const home = makeHome();
  try {
    const { exited } = await spawnDirect(xvfb, home);
    await fake.next((e) => e.event === "registered", "the tray item");
    fake.send("click Quit");
    assert.deepEqual(await exited, { code: 0, sig: null });
  } finally {
    fake.stop();
    xvfb.stop();
  }
});

test("without a tray host closing the window quits, with the warning logged", async () => {
  const xvfb = await startXvfb();
  const home = makeHome();
  try {
    const { exited } = await spawnDirect(xvfb, home);
    await waitFor(() => { closeWindow(xvfb.display); return true; }, "the window");
    assert.deepEqual(await exited, { code: 0, sig: null });
    assert.match(logText(home), /\[app_lib::tray\]\[WARN\] \[tray\] tray icon unavailable, close-to-tray disabled: no StatusNotifierWatcher on the session bus/);
  } finally {
    xvfb.stop();
  }
});

const DETECTIONS = [null, "raspberry-pi", "nvidia", "vm"];

test("compositing_state reflects the flag and the environment overrides", async () => {
  const cases = [
    { args: ["--safe-rendering"], env: {}, want: { active: "safe", envOverride: false, setting: "safe" } },
    { args: [], env: { WEBKIT_DISABLE_DMABUF_RENDERER: " FALSE " }, want: { active: "fast", envOverride: true, setting: "auto" } },
    { args: ["--safe-rendering"], env: { WEBKIT_DMABUF_RENDERER_FORCE_SHM: "0" }, want: { active: "fast", envOverride: true, setting: "safe" } },
    { args: [], env: { WEBKIT_DMABUF_RENDERER_FORCE_SHM: "yes" }, want: { active: "safe", envOverride: true, setting: "auto" } },
  ];
  for (const c of cases) {
    const app = await launch({ args: c.args, env: c.env });
    try {
      const { ok } = await app.driver.invoke("compositing_state", {});
      assert.ok(DETECTIONS.includes(ok.detection), JSON.stringify(ok));
      assert.deepEqual(ok, { ...c.want, detection: ok.detection, platformSupported: true, trialActive: false }, JSON.stringify(c));
    } finally {
      await app.close();
    }
  }
});

// The restarted image keeps the pid but is no child of the driver any more: end it ourselves.
async function endRestarted(pid) {
  try {
    process.kill(pid, "SIGTERM");
  } catch {}
  await waitFor(() => !existsSync(`/proc/${pid}`) || readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z "), "the restarted run to end");
}

function trialHome(setting) {
  const home = makeHome();
  const cfg = join(home, ".config", ID);
  mkdirSync(cfg, { recursive: true });
  writeFileSync(join(cfg, "compositing.json"), `{"setting":"${setting}"}`);
  return { home, file: join(cfg, "compositing.json") };
}

test("a fast trial survives its restart and does not inherit the variable of the safe run", async () => {
  const { home, file } = trialHome("safe");
  const app = await launch({ home });
  let pid;
  try {
    const { driver } = app;
    assert.equal((await driver.invoke("compositing_state", {})).ok.active, "safe");
    assert.deepEqual(await driver.invoke("compositing_set", { setting: "Fast" }), {
      err: "OTHER:invalid compositing setting 'Fast'",
    });
    assert.deepEqual(await driver.invoke("compositing_set", { setting: "fast-trial" }), { ok: null });
    pid = pidFor(home).pid;
    // The answer may never come back: the program is replaced while the driver waits.
    await driver.exec(`window.__XT_NATIVE__.invoke("process:restart", {}); return 1;`).catch(() => {});
    await waitFor(() => (logText(home).match(/\[session\]/g) || []).length === 2, "the restarted run's banner");
    // The restarted image is the same process; its environment is the snapshot from the start.
    const env = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
    const rendering = env.filter((e) => /^WEBKIT_(DISABLE_DMABUF_RENDERER|DMABUF_RENDERER_FORCE_SHM)=/.test(e));
    assert.deepEqual(rendering, []);
    await waitFor(() => readFileSync(file, "utf8") === `{"setting":"auto"}`, "the trial to be taken");
  } finally {
    await app.close();
    if (pid) await endRestarted(pid);
  }
});

test("the trial prompt: Keep stores fast, Switch back stores safe and restarts", async () => {
  const { home, file } = trialHome("fast-trial");
  const app = await launch({ home });
  let pid;
  try {
    const { driver } = app;
    const setting = () => readFileSync(file, "utf8");
    const dialogOpen = () => driver.exec(`return !!document.getElementById("xt-compositing-trial-dialog")?.open`);
    await waitFor(dialogOpen, "the trial prompt");
    assert.equal(setting(), `{"setting":"auto"}`);
    assert.equal(await driver.exec(`return document.getElementById("xt-compositing-trial-dialog-title").textContent`),
      "Keep faster rendering?");
    for (const part of ["#xt-compositing-trial-dialog-title", "[data-trial-switch-back]", "[data-trial-keep]"]) {
      await expectVisible(driver, `#xt-compositing-trial-dialog ${part}`, { uncovered: true });
    }
    await screenshot(app, "shell-trial-prompt");
    await driver.click("#xt-compositing-trial-dialog [data-trial-keep]");
    await waitFor(() => setting() === `{"setting":"fast"}`, "fast to be stored");
    await waitFor(() => driver.exec(`return [...document.querySelectorAll(".xt-toast__title")].some((t) => t.textContent === "Faster rendering kept.")`),
      "the kept toast");
    await expectVisible(driver, ".xt-toast__title");
    await screenshot(app, "shell-trial-kept");
    assert.equal(await driver.exec(`return document.getElementById("xt-compositing-trial-dialog")`), null);

    // This run stays the trial, so the next page asks again.
    await driver.go(`${ORIGIN}/livetv`);
    await waitFor(dialogOpen, "the prompt on the next page");
    pid = pidFor(home).pid;
    await expectVisible(driver, "#xt-compositing-trial-dialog [data-trial-switch-back]", { uncovered: true });
    await screenshot(app, "shell-trial-prompt-livetv");
    await driver.click("#xt-compositing-trial-dialog [data-trial-switch-back]").catch(() => {});
    await waitFor(() => setting() === `{"setting":"safe"}`, "safe to be stored");
    await waitFor(() => (logText(home).match(/\[session\]/g) || []).length === 2, "the restarted run's banner");
  } finally {
    await app.close();
    if (pid) await endRestarted(pid);
  }
});

test("window size and position come back at the next start", async () => {
  const home = makeHome();
  const first = await launch({ home });
  await first.driver.request("POST", first.driver.s("/window/rect"), { width: 1400, height: 900, x: 40, y: 30 });
  await waitFor(async () => (await first.driver.rect()).width === 1400, "the resize");
  const file = join(home, ".config", ID, ".window-state.json");
  // Written once the change settles: the driver ends the program without an exit event.
  await waitFor(() => existsSync(file) && JSON.parse(readFileSync(file, "utf8")).main.width === 1400, "the saved state");
  await first.close({ keepHome: true });
  const state = JSON.parse(readFileSync(file, "utf8"));
  assert.equal(state.main.width, 1400);
  assert.equal(state.main.height, 900);
  const second = await launch({ home });
  try {
    const rect = await second.driver.rect();
    assert.deepEqual([rect.width, rect.height], [1400, 900]);
  } finally {
    await second.close();
  }
});
