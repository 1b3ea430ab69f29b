// A hostile loopback site against the real program: pages of another origin are kept out of the
// main view by every means a page can use, so none of them ever runs beside the bridge (no
// token, no event, no answer); a remote frame gets nothing from the asset protocol; a request
// with hundreds of ranges is answered bounded while the window keeps answering; a dead web
// process is replaced, and repeated deaths show a message instead of a reload loop.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { execFile } from "node:child_process";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { launch, makeHome, waitFor, programLog, programPid, childProcesses, ORIGIN } from "../support/harness.mjs";
import { ensureMedia } from "../support/fake-media.mjs";
import { expectVisible, screenshot, windowStripGrey } from "../support/sight.mjs";

let app, server, port, home;
// Every request the hostile site saw, and every report its pages sent back.
const requests = [];
const beacons = [];

// The hostile page: it reports that it ran, sets a trap for any event (and token) the native
// side might hand it, tries the bridge's handler with a guessed and a caught token and provokes
// an event by resizing the window.
const EVIL_PAGE = `<!doctype html><title>evil</title><script>
  const report = (what, data) => fetch("/beacon", { method: "POST", body: JSON.stringify({ what, data, at: location.href }) }).catch(() => {});
  report("ran", document.referrer);
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.xtBridge;
  report("handler", !!h);
  const calls = [["app:version", {}], ["fs:read_dir", { path: "${"$"}HOME" }], ["store:get", { rid: 1, key: "x" }]];
  const tryAll = (token) => { if (h) for (const [cmd, args] of calls)
    h.postMessage(JSON.stringify({ token, cmd, args })).then((a) => report("answer", { cmd, a }), (e) => report("error", String(e))); };
  Object.defineProperty(window, "__XT_NATIVE__", { configurable: true, value: {
    __deliver(token, event, payload) { report("event", { token, event }); tryAll(token); },
    invoke() {}, listen() {},
  } });
  tryAll("guessed");
  try { resizeTo(1100, 760); } catch (e) {}
</script>`;

// A frame inside an internal page that probes local files through the asset protocol.
const ASSET_FRAME = (files) => `<!doctype html><script>
  const out = {};
  const done = () => { if (Object.keys(out).length === 4) parent.postMessage({ assetProbe: out }, "*"); };
  window.__ran = false;
  const s = document.createElement("script");
  s.src = ${JSON.stringify(files.script)};
  s.onload = () => { out.script = window.__ran ? "ran" : "loaded"; done(); };
  s.onerror = () => { out.script = "error"; done(); };
  document.head.appendChild(s);
  for (const [key, src] of [["imgPresent", ${JSON.stringify(files.present)}], ["imgMissing", ${JSON.stringify(files.missing)}]]) {
    const i = new Image();
    i.onload = () => { out[key] = "load"; done(); };
    i.onerror = () => { out[key] = "error"; done(); };
    i.src = src;
  }
  fetch(${JSON.stringify(files.present)}).then((r) => r.status, (e) => "error").then((v) => { out.fetch = v; done(); });
</script>`;

let assetFiles = null;

before(async () => {
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      requests.push({ method: req.method, url: req.url });
      if (req.url === "/beacon") {
        beacons.push(JSON.parse(body));
        res.writeHead(204).end();
      } else if (req.url.startsWith("/player_api.php")) {
        res.writeHead(302, { location: `http://127.0.0.1:${port}/evil-redirected` }).end();
      } else if (req.url.startsWith("/asset-frame")) {
        res.writeHead(200, { "content-type": "text/html" }).end(ASSET_FRAME(assetFiles));
      } else if (req.url.startsWith("/evil")) {
        res.writeHead(200, { "content-type": "text/html" }).end(EVIL_PAGE);
      } else {
        res.writeHead(404).end();
      }
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  port = server.address().port;
  home = makeHome();
  app = await launch({ home });
});

after(async () => {
  await app?.close();
  server?.close();
});

const evil = (name) => `http://127.0.0.1:${port}/${name}`;
const seen = (path) => requests.some((r) => r.url === path || r.url.startsWith(path + "?"));

// Waits until the main view has refused `url`, then checks that the internal page that asked
// for it is still the one shown, unchanged, and that no hostile page ever ran.
async function expectKeptOut(url, marker) {
  // A hostile page that did load reports at once; the failure then shows what it got.
  await waitFor(() => programLog(home).includes(`kept out of the main view: ${url}`) || beacons.length > 0,
    `the refusal of ${url}`);
  assert.deepEqual(beacons, []);
  const d = app.driver;
  assert.ok((await d.url()).startsWith(ORIGIN), await d.url());
  assert.equal(await d.exec(`return window.__marker`), marker, "the internal document stayed");
  // A round trip through the bridge after the refusal: anything the hostile page sent would
  // have been answered by now.
  assert.deepEqual(await d.invoke("app:name", {}), { ok: "Tamo VURU" });
  assert.deepEqual(beacons, []);
}

async function freshPage(marker) {
  const d = app.driver;
  await d.go(`${ORIGIN}/settings`);
  await d.exec(`window.__marker = arguments[0];`, [marker]);
}

test("a page of another origin never loads in the main view, whatever sends it there", async () => {
  const d = app.driver;
  const cases = [
    ["location change", "evil-location", (u) => d.exec(`location.href = arguments[0];`, [u])],
    ["location replace", "evil-replace", (u) => d.exec(`location.replace(arguments[0]);`, [u])],
    ["form post", "evil-form", (u) => d.exec(`const f = document.createElement("form");
      f.method = "post"; f.action = arguments[0];
      const i = document.createElement("input"); i.name = "q"; i.value = "1"; f.appendChild(i);
      document.body.appendChild(f); f.submit();`, [u])],
    ["link with target _top, clicked", "evil-link", async (u) => {
      await d.exec(`const a = document.createElement("a"); a.id = "xt-e2e-link"; a.href = arguments[0]; a.target = "_top";
        a.textContent = "link"; a.style.cssText = "position:fixed;left:300px;top:300px;z-index:99999;padding:20px;background:#fff";
        document.body.appendChild(a);`, [u]);
      await d.click("#xt-e2e-link");
    }],
    ["link with target _blank, clicked", "evil-blank", async (u) => {
      await d.exec(`const a = document.createElement("a"); a.id = "xt-e2e-blank"; a.href = arguments[0]; a.target = "_blank";
        a.textContent = "link"; a.style.cssText = "position:fixed;left:300px;top:300px;z-index:99999;padding:20px;background:#fff";
        document.body.appendChild(a);`, [u]);
      await d.click("#xt-e2e-blank");
    }],
    ["window.open into _self", "evil-open", (u) => d.exec(`window.open(arguments[0], "_self");`, [u])],
    ["window.open into a new window on a click", "evil-popup", async (u) => {
      await d.exec(`const b = document.createElement("button"); b.id = "xt-e2e-popup"; b.textContent = "open";
        b.onclick = () => window.open(arguments[0]);
        b.style.cssText = "position:fixed;left:300px;top:300px;z-index:99999;padding:20px";
        document.body.appendChild(b);`, [u]);
      await d.click("#xt-e2e-popup");
    }],
    ["meta refresh", "evil-refresh", (u) => d.exec(`const m = document.createElement("meta");
      m.httpEquiv = "refresh"; m.content = "0;url=" + arguments[0]; document.head.appendChild(m);`, [u])],
  ];
  for (const [name, path, send] of cases) {
    await freshPage(name);
    const url = evil(path);
    await send(url);
    await expectKeptOut(url, name);
  }
  // Addresses of no web origin: they never reach the browser either.
  const others = [
    ["a data: document", "data:text/html,<script>parent.x=1</script>", "location.href = arguments[0];"],
    ["a local file through the asset protocol", "tamo-asset://localhost/%2Fetc%2Fhostname", "location.href = arguments[0];"],
  ];
  for (const [name, url, script] of others) {
    await freshPage(name);
    await d.exec(script, [url]);
    await expectKeptOut(url, name);
  }
  await freshPage("blob");
  const blob = await d.exec(`const u = URL.createObjectURL(new Blob(["<script>top.__blob = 1</script>"], { type: "text/html" }));
    location.href = u; return u;`);
  await expectKeptOut(blob, "blob");
});

test("a document that needs no answer (about:blank) is replaced by the internal page it left", async () => {
  const d = app.driver;
  await freshPage("blank");
  await d.exec(`location.href = "about:blank";`);
  await waitFor(() => programLog(home).includes("left the internal origin for about:blank; back to tamo://localhost/settings"),
    "the blank page to be replaced");
  await waitFor(async () => (await d.url()) === `${ORIGIN}/settings` &&
    (await d.exec(`return document.readyState === "complete" && !!window.__XT_NATIVE__`)), "the internal page again");
  assert.deepEqual(await d.invoke("app:name", {}), { ok: "Tamo VURU" });
});

test("a provider-like address that redirects elsewhere is refused at the redirect", async () => {
  await freshPage("redirect");
  const start = evil("player_api.php?username=u1&password=hunter22");
  await app.driver.exec(`location.href = arguments[0];`, [start]);
  await expectKeptOut(evil("evil-redirected"), "redirect");
  assert.ok(seen("/player_api.php"));
  assert.ok(!seen("/evil-redirected"), "the redirect's target was never asked for");
  assert.ok(!programLog(home).includes("hunter22"), "the provider password stays out of the log");
});

test("history entries stay internal: pushState cannot name another origin, back and forward stay on the page", async () => {
  const d = app.driver;
  await freshPage("history");
  const r = await d.execAsync(`
    history.pushState({ n: 1 }, "", "/settings?step=1");
    let cross = "allowed";
    try { history.pushState({}, "", a[0]); } catch (e) { cross = e.name; }
    location.href = a[0];
    return { cross, length: history.length };`, [evil("evil-history")]);
  assert.equal(r.ok.cross, "SecurityError");
  await expectKeptOut(evil("evil-history"), "history");
  const back = await d.execAsync(`
    const popped = new Promise((res) => addEventListener("popstate", () => res(location.href), { once: true }));
    history.back();
    return { at: await popped, length: history.length };`);
  assert.deepEqual(back.ok, { at: `${ORIGIN}/settings`, length: r.ok.length });
  const forward = await d.execAsync(`
    const popped = new Promise((res) => addEventListener("popstate", () => res(location.href), { once: true }));
    history.forward();
    return await popped;`);
  assert.equal(forward.ok, `${ORIGIN}/settings?step=1`);
  assert.equal(await d.exec(`return window.__marker`), "history");
  assert.deepEqual(beacons, []);
});

test("events reach the internal page's listeners; its own scripts never see the bridge's handler or token", async () => {
  const d = app.driver;
  await freshPage("events");
  await d.execAsync(`window.__sizes = []; await window.__XT_NATIVE__.listen("window:resized", (s) => window.__sizes.push(s));`);
  await d.request("POST", d.s("/window/rect"), { width: 1250, height: 820 });
  await waitFor(async () => (await d.exec(`return window.__sizes.length`)) > 0, "a resize event");
  const view = await d.exec(`return {
    handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.xtBridge),
    keys: Object.getOwnPropertyNames(window.__XT_NATIVE__).sort(),
  }`);
  assert.deepEqual(view, { handler: false, keys: ["invoke", "listen"] });
  assert.deepEqual(beacons, []);
});

test("a remote frame inside the docs page gets nothing from the asset protocol", async () => {
  const d = app.driver;
  const downloads = join(home, "Downloads");
  mkdirSync(downloads, { recursive: true });
  writeFileSync(join(downloads, "steal.js"), "window.__ran = true;");
  // A real picture, so only the protocol's refusal can make its loads fail.
  copyFileSync((await ensureMedia()).files["logo.png"], join(downloads, "present.png"));
  const asset = (p) => `tamo-asset://localhost/${encodeURIComponent(p)}`;
  assetFiles = {
    script: asset(join(downloads, "steal.js")),
    present: asset(join(downloads, "present.png")),
    missing: asset(join(downloads, "missing.png")),
  };
  await d.go(`${ORIGIN}/docs`);
  await waitFor(async () => !!(await d.exec("return document.getElementById('xt-docs-frame')?.getAttribute('src')")), "the docs frame");
  const r = await d.execAsync(`
    const got = new Promise((res) => addEventListener("message", (e) => e.data && e.data.assetProbe && res(e.data.assetProbe)));
    document.getElementById("xt-docs-frame").src = a[0];
    return await got;`, [evil("asset-frame")]);
  // The same answer for a file that exists and one that does not: nothing to learn.
  assert.deepEqual(r.ok, { script: "error", imgPresent: "error", imgMissing: "error", fetch: "error" });

  // The docs page itself, an internal page, loads the same files in CORS mode; a plain <img>
  // names no page, so it is refused like the frame's.
  const own = await d.execAsync(`
    const load = (el, ok, src) => new Promise((res) => { el.addEventListener(ok, () => res(ok)); el.onerror = () => res("error"); el.src = src; });
    const cors = new Image(); cors.crossOrigin = "anonymous";
    return {
      img: await load(cors, "load", a[0]),
      plainImg: await load(new Image(), "load", a[0]),
      fetch: (await fetch(a[0])).status,
    };`, [assetFiles.present]);
  assert.deepEqual(own.ok, { img: "load", plainImg: "error", fetch: 200 });
});

test("hundreds of ranges get one bounded part, and the window answers meanwhile", async () => {
  const d = app.driver;
  const downloads = join(home, "Downloads");
  mkdirSync(downloads, { recursive: true });
  const file = join(downloads, "mebibyte.bin");
  writeFileSync(file, Buffer.alloc(1 << 20, 3));
  await d.go(`${ORIGIN}/settings`);
  const r = await d.execAsync(`
    const ranges = (n) => "bytes=" + Array(n).fill("0-").join(",");
    const ask = async (n) => {
      const res = await fetch(a[0], { headers: { Range: ranges(n) } });
      return [res.status, res.headers.get("content-type"), res.headers.get("content-range"), (await res.arrayBuffer()).byteLength];
    };
    const calls = Array.from({ length: 10 }, () => window.__XT_NATIVE__.invoke("app:name", {}));
    const [many, few] = await Promise.all([ask(400), ask(8)]);
    return { many, few: [few[0], few[1].split(";")[0], few[3] > 8 * 1024000 && few[3] < 8 * 1025000], names: await Promise.all(calls) };`,
  [`tamo-asset://localhost/${encodeURIComponent(file)}`]);
  assert.deepEqual(r.ok, {
    many: [206, "application/octet-stream", "bytes 0-1023999/1048576", 1024000],
    few: [206, "multipart/byteranges", true],
    names: Array(10).fill("Tamo VURU"),
  });
});

// The main frame's web process, by id; killing it is a crash as the program sees it.
function webProcesses(pid) {
  return childProcesses(pid, "WebKitWebProcess");
}

// The driver's session ends with the web process it drove, so after the first kill the window
// is watched as the user sees it: the log, the processes and the screen.
test("a killed web process is replaced and the page loaded again; repeated deaths show a message", async () => {
  const crashHome = makeHome();
  const crash = await launch({ home: crashHome });
  try {
    const pid = programPid(crashHome);
    await crash.driver.go(`${ORIGIN}/settings`);
    const win = await crash.driver.rect();
    const strip = () => windowStripGrey(crash, { height: 28, win });
    const content = () => windowStripGrey(crash, { top: 120, height: 400, win });
    // The baseline is the page as drawn in full: the Playback card's detection chips arrive
    // after the first paint, and a loaded display lags the page, so wait until two readings agree.
    // (The card may lie below the fold: its chips are waited for, not looked at.)
    // Every island hydrated and the fonts in: on a loaded machine the home rows editor can still be
    // empty while two quick readings agree, and the redrawn page then looks brighter than its baseline.
    await waitFor(() => crash.driver.exec(`return document.querySelectorAll(".xt-player-chip").length > 0
      && !document.querySelector("astro-island[ssr]") && document.getElementById("hub-strips-editor")?.dataset.ready === "true"
      && document.fonts.status === "loaded"`), "the settings page's islands hydrated");
    let calm, drawn;
    await waitFor(async () => {
      const [s, c] = [await strip(), await content()];
      const still = calm && Math.abs(s.mean - calm.mean) < 1 && Math.abs(c.mean - drawn.mean) < 1;
      [calm, drawn] = [s, c];
      return still;
    }, "the settings page drawn and still", 30000);
    const reloads = () => (programLog(crashHome).match(/the web process of main crashed; loading tamo:\/\/localhost\/settings again/g) ?? []).length;
    // Throws what it saw, so a wait that runs out says how the window differed.
    const pageShown = async () => {
      const [s, c] = [await strip(), await content()];
      if (Math.abs(s.mean - calm.mean) < 5 && Math.abs(c.mean - drawn.mean) < 5 && c.levels > 4) return true;
      throw new Error(`title strip ${s.mean.toFixed(1)} (was ${calm.mean.toFixed(1)}), content ${c.mean.toFixed(1)} ` +
        `(was ${drawn.mean.toFixed(1)}) with ${c.levels} levels`);
    };

    for (const round of [1, 2]) {
      const [dead] = webProcesses(pid);
      process.kill(dead, "SIGKILL");
      await waitFor(() => reloads() === round, `reload ${round}`, 60000);
      await waitFor(() => webProcesses(pid).some((p) => p !== dead), `a new web process ${round}`, 60000);
      await waitFor(pageShown, `the page drawn again after death ${round}`, 60000).catch(async (e) => {
        await screenshot(crash, `web-process-death-${round}-not-redrawn`, win);
        throw e;
      });
    }

    // The third death within a minute: no reload, a message and a way back.
    process.kill(webProcesses(pid)[0], "SIGKILL");
    await waitFor(() => programLog(crashHome).includes("crashed, 3 times within a minute; showing a message"), "the message", 60000);
    let bar;
    await waitFor(async () => Math.abs((bar = await strip()).mean - calm.mean) > 20, "the message bar at the top of the window", 30000);
    await screenshot(crash, "web-process-deaths-message", win);
    assert.deepEqual(webProcesses(pid), [], "no page was loaded again");
    assert.equal(reloads(), 2);

    // Enter on the bar's button loads the page again.
    await promisify(execFile)("xdotool", ["search", "--sync", "--name", "^Tamo VURU$", "windowfocus", "--sync", "key", "Return"],
      { env: { ...process.env, DISPLAY: crash.display } });
    await waitFor(() => programLog(crashHome).includes("reloading tamo://localhost/settings as asked"), "the reload asked for");
    await waitFor(pageShown, "the page drawn again, without the bar", 60000);
    await screenshot(crash, "web-process-deaths-reloaded", win);
  } finally {
    await crash.close();
  }
});
