// The program starts, serves its pages from the internal origin, answers commands through the
// bridge, refuses frames that do not hold the bridge token, and keeps one instance per user.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { launch, makeHome, startXvfb, envFor, waitFor, BINARY, ORIGIN } from "../support/harness.mjs";

let app;
let frameServer;
let framePort;

// The iframe page looks for the bridge and tries its message handler directly, without the token.
const FRAME_PAGE = `<!doctype html><script>
  const report = (r) => parent.postMessage(r, "*");
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.xtBridge;
  const out = { hasGlobal: typeof window.__XT_NATIVE__ !== "undefined", hasHandler: !!h };
  try { out.parentGlobal = typeof parent.__XT_NATIVE__; } catch (e) { out.parentGlobal = "blocked"; }
  if (!h) report(out);
  else h.postMessage(JSON.stringify({ cmd: "resolve_explorer_path", args: { path: "/x" } }))
    .then((t) => { out.answer = JSON.parse(t); report(out); }, (e) => { out.error = String(e); report(out); });
</script>`;

before(async () => {
  frameServer = createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html" });
    res.end(FRAME_PAGE);
  });
  await new Promise((r) => frameServer.listen(0, "127.0.0.1", r));
  framePort = frameServer.address().port;
  app = await launch();
});

after(async () => {
  await app?.close();
  frameServer?.close();
});

test("the main window maps at 1300x850 and shows the home page from the internal origin", async () => {
  const { driver } = app;
  assert.equal(await driver.url(), `${ORIGIN}/index.html`);
  assert.equal(await driver.title(), "Tamo VURU App");
  const rect = await driver.rect();
  assert.equal(rect.width, 1300);
  assert.equal(rect.height, 850);
  const version = await driver.exec(`return document.querySelector('meta[name="x-app-version"]').content`);
  assert.equal(version, "1.0.8");
});

test("unknown routes fall back to the home page", async () => {
  const { driver } = app;
  await driver.go(`${ORIGIN}/no/such/route?x=1#y`);
  assert.equal(await driver.title(), "Tamo VURU App");
  await driver.go(`${ORIGIN}/`);
});

test("resolve_explorer_path hands its argument back unchanged", async () => {
  for (const path of ["/home/u/Videos", "", "/tmp/ä ö/😀"]) {
    assert.deepEqual(await app.driver.invoke("resolve_explorer_path", { path }), { ok: path });
  }
});

test("call failures reject with the layer's exact texts", async () => {
  const cases = [
    ["no_such_command", {}, "Command no_such_command not found"],
    ["Resolve_explorer_path", { path: "/" }, "Command Resolve_explorer_path not found"],
    ["resolve_explorer_path", {}, "invalid args `path` for command `resolve_explorer_path`: command resolve_explorer_path missing required key path"],
    ["resolve_explorer_path", { path: null }, "invalid args `path` for command `resolve_explorer_path`: command resolve_explorer_path missing required key path"],
    ["sniff_report", { candidatesJson: "[]", generation: 1 }, "Command sniff_report not allowed by ACL"],
  ];
  for (const [cmd, args, err] of cases) {
    assert.deepEqual(await app.driver.invoke(cmd, args), { err }, cmd);
  }
  const wrongType = await app.driver.invoke("resolve_explorer_path", { path: 5 });
  assert.match(wrongType.err, /^invalid args `path` for command `resolve_explorer_path`: invalid type/);
});

test("an iframe from a loopback server cannot reach the bridge", async () => {
  const result = await app.driver.execAsync(
    `return await new Promise((res) => {
       window.addEventListener("message", (e) => res(e.data), { once: true });
       const f = document.createElement("iframe");
       f.src = a[0];
       document.body.appendChild(f);
     });`,
    [`http://127.0.0.1:${framePort}/frame`],
  );
  const r = result.ok;
  // The handler lives in the bridge's own script world of the top frame: a frame cannot even
  // post to it, let alone get an answer.
  assert.deepEqual(r, { hasGlobal: false, hasHandler: false, parentGlobal: "blocked" });
});

test("a second start leaves the running instance alone and exits 0", async () => {
  const child = spawn(BINARY, [], { env: app.env, stdio: "ignore" });
  const code = await new Promise((res) => child.once("exit", (c) => res(c)));
  assert.equal(code, 0);
  assert.ok(existsSync(join(app.home, ".local/share/roz.erirerar.ode/instance.lock")));
  // The first instance still serves commands.
  assert.deepEqual(await app.driver.invoke("resolve_explorer_path", { path: "/still" }), { ok: "/still" });
});

test("local storage survives a restart of the program", async () => {
  const home = makeHome();
  const first = await launch({ home });
  await first.driver.exec(`localStorage.setItem("xt_e2e_probe", "kept")`);
  await first.close({ keepHome: true });
  const second = await launch({ home });
  try {
    assert.equal(await second.driver.exec(`return localStorage.getItem("xt_e2e_probe")`), "kept");
  } finally {
    await second.close();
  }
});

test("SIGTERM, SIGINT and SIGHUP end the program through its normal exit", async () => {
  const xvfb = await startXvfb();
  try {
    for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
      const home = makeHome();
      const child = spawn(BINARY, [], { env: envFor(xvfb.display, home), stdio: "ignore" });
      const exited = new Promise((res) => child.once("exit", (code, sig) => res({ code, sig })));
      // The instance socket appears once the set-up step has run.
      await waitFor(() => existsSync(join(home, ".local/share/roz.erirerar.ode/instance.sock")), "set-up");
      child.kill(signal);
      assert.deepEqual(await exited, { code: 0, sig: null }, signal);
    }
  } finally {
    xvfb.stop();
  }
});
