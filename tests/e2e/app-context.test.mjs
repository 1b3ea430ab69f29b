// The layer's modules in the real program: the gate's refusals, the http module streaming a
// loopback download, the key-value store on disk, and local files through the asset protocol.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, mkdirSync, readdirSync, statSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BIG_BODY_BYTES, bigBodyDigest, sendBigBody } from "../support/big-body.mjs";
import { launch, makeHome, waitFor } from "../support/harness.mjs";

let app, server, port, home, seen;

before(async () => {
  seen = [];
  server = createServer((req, res) => {
    seen.push({ url: req.url, auth: req.headers.authorization, ua: req.headers["user-agent"] });
    if (req.url === "/big") {
      sendBigBody(res);
    } else if (req.url === "/elsewhere") {
      res.writeHead(200, { "content-type": "text/html" });
      res.end("<title>remote</title>");
    } else if (req.url === "/slow") {
      res.writeHead(200, { "content-type": "text/plain" });
      res.write("first");
      // Never ends: the page cancels it.
    } else {
      res.writeHead(200, { "content-type": "text/plain", "x-probe": "1" });
      res.end("hello");
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  port = server.address().port;

  home = makeHome();
  const downloads = join(home, "Downloads");
  mkdirSync(join(downloads, ".hidden"), { recursive: true });
  writeFileSync(join(downloads, "thousand.bin"), Buffer.alloc(1000, 7));
  writeFileSync(join(downloads, ".hidden", "x.bin"), "x");
  app = await launch({ home });
});

after(async () => {
  await app?.close();
  server?.close();
});

test("grants: the calls a local page of the main window may and may not make", async () => {
  const d = app.driver;
  for (const cmd of ["window:unminimize", "window:show", "window:set_focus"]) {
    assert.deepEqual(await d.invoke(cmd, {}), { ok: null }, cmd);
  }
  for (const cmd of ["window:hide", "window:set_title", "clipboard-manager:read_text", "fs:rename"]) {
    assert.deepEqual(await d.invoke(cmd, {}), { err: `Command ${cmd} not allowed by ACL` }, cmd);
  }
  // Granted but served by nobody.
  assert.deepEqual(await d.invoke("window:theme", {}), { err: "Command window:theme not found" });
  assert.deepEqual(await d.invoke("app:name", {}), { ok: "Tamo VURU" });
  assert.deepEqual(await d.invoke("app:version", {}), { ok: "1.0.8" });
  assert.deepEqual(await d.invoke("clipboard-manager:write_text", { text: "x" }), { ok: null });
  const size = await d.invoke("window:inner_size", {});
  assert.deepEqual(size, { ok: { width: 1300, height: 850 } });
});

test("scopes: refusal texts of the http, file and opener modules", async () => {
  const d = app.driver;
  assert.deepEqual(await d.invoke("http:fetch", { clientConfig: { url: "ftp://127.0.0.1/x" } }),
    { err: "url not allowed on the configured scope: ftp://127.0.0.1/x" });
  const hidden = join(home, "Downloads", ".hidden", "x.bin");
  assert.deepEqual(await d.invoke("fs:read_text_file", { path: hidden }), { err: `forbidden path: ${hidden}` });
  assert.deepEqual(await d.invoke("fs:read_text_file", { path: "/etc/passwd" }), { err: "forbidden path: /etc/passwd" });
  assert.deepEqual(await d.invoke("opener:open_url", { url: "mailto:a@b.c" }), { err: "Not allowed to open url mailto:a@b.c" });
  assert.deepEqual(await d.invoke("opener:open_path", { path: "/etc" }), { err: "Not allowed to open path /etc" });
  const dl = join(home, "Downloads", "thousand.bin");
  assert.deepEqual(await d.invoke("opener:reveal_item_in_dir", { path: dl }), { err: `Not allowed to open path ${dl}` });
  // Inside the scope, bytes come back whole.
  const meta = join(home, "Downloads", ".xtream-meta");
  assert.deepEqual(await d.invoke("fs:mkdir", { path: meta, options: { recursive: true } }), { ok: null });
  assert.deepEqual(await d.invoke("fs:write_text_file", { path: join(meta, "m.json"), data: "{\"a\":1}" }), { ok: null });
  assert.deepEqual(await d.invoke("fs:read_text_file", { path: join(meta, "m.json") }), { ok: "{\"a\":1}" });
});

test("http: a 50 MB loopback download streams to the page byte for byte", async () => {
  const r = await app.driver.execAsync(
    `const inv = window.__XT_NATIVE__.invoke;
     const rid = await inv("http:fetch", { clientConfig: { url: a[0] } });
     const head = await inv("http:fetch_send", { rid });
     const parts = [];
     let total = 0;
     for (;;) {
       const p = await inv("http:fetch_read_body", { rid: head.rid });
       if (p.done) break;
       const s = atob(p.data);
       const u = new Uint8Array(s.length);
       for (let i = 0; i < s.length; i++) u[i] = s.charCodeAt(i);
       parts.push(u);
       total += u.length;
     }
     const all = new Uint8Array(total);
     let o = 0;
     for (const p of parts) { all.set(p, o); o += p.length; }
     const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", all));
     return { status: head.status, total, digest: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("") };`,
    [`http://127.0.0.1:${port}/big`],
  );
  assert.deepEqual(r.ok, { status: 200, total: BIG_BODY_BYTES, digest: bigBodyDigest() });
});

test("http: URL credentials become Basic authorization, the default user agent is a browser's", async () => {
  const r = await app.driver.execAsync(
    `const inv = window.__XT_NATIVE__.invoke;
     const rid = await inv("http:fetch", { clientConfig: { url: a[0] } });
     const head = await inv("http:fetch_send", { rid });
     const p = await inv("http:fetch_read_body", { rid });
     return { status: head.status, url: head.url, probe: head.headers.find(([k]) => k.toLowerCase() === "x-probe")?.[1], body: atob(p.data) };`,
    [`http://us%40er:p%3Ass@127.0.0.1:${port}/auth?x=1`],
  );
  assert.deepEqual(r.ok, { status: 200, url: `http://127.0.0.1:${port}/auth?x=1`, probe: "1", body: "hello" });
  const hit = seen.find((s) => s.url === "/auth?x=1");
  assert.equal(hit.auth, `Basic ${Buffer.from("us@er:p:ss").toString("base64")}`);
  assert.match(hit.ua, /^Mozilla\/5\.0 \(X11; Linux x86_64\)/);
});

test("http: cancelling a body that never ends settles the pending read", async () => {
  const r = await app.driver.execAsync(
    `const inv = window.__XT_NATIVE__.invoke;
     const rid = await inv("http:fetch", { clientConfig: { url: a[0] } });
     await inv("http:fetch_send", { rid });
     const first = await inv("http:fetch_read_body", { rid });
     const pending = inv("http:fetch_read_body", { rid }).then((v) => ["resolved", v], (e) => ["rejected", e]);
     await inv("http:fetch_cancel_body", { rid });
     return { first: atob(first.data), pending: await pending };`,
    [`http://127.0.0.1:${port}/slow`],
  );
  assert.deepEqual(r.ok, { first: "first", pending: ["rejected", "request cancelled"] });
});

test("store: values persist in a private file, one instance per path", async () => {
  const d = app.driver;
  const r = await d.execAsync(
    `const inv = window.__XT_NATIVE__.invoke;
     const rid = await inv("store:load", { path: ".xtream.creds.json" });
     const again = await inv("store:load", { path: ".xtream.creds.json" });
     await inv("store:set", { rid, key: "xt_prefs", value: { lang: "de" } });
     const got = await inv("store:get", { rid: again, key: "xt_prefs" });
     const missing = await inv("store:get", { rid, key: "nope" });
     await inv("store:save", { rid });
     const outside = await inv("store:load", { path: "../../escape.json" }).catch((e) => e);
     return { same: rid === again, got, missing, outside };`,
  );
  assert.deepEqual(r.ok, { same: true, got: [{ lang: "de" }, true], missing: [null, false],
    outside: "invalid store path ../../escape.json: a store is a plain file name ending in \".json\"" });
  const file = join(home, ".local/share/roz.erirerar.ode/.xtream.creds.json");
  assert.equal(statSync(file).mode & 0o777, 0o600);
  // The page's own playlist store shares this file and may have written its keys beside ours.
  assert.deepEqual(JSON.parse(readFileSync(file, "utf8")).xt_prefs, { lang: "de" });
});

test("files and stores: the home folder, a tree with hidden folders and the program's own files stay whole", async () => {
  const d = app.driver;
  writeFileSync(join(home, "keep.txt"), "keep");
  assert.deepEqual(await d.invoke("fs:remove", { path: home, options: { recursive: true } }),
    { err: `forbidden path: ${home}` });
  assert.equal(readFileSync(join(home, "keep.txt"), "utf8"), "keep");

  const tree = join(home, "Downloads", "tree");
  mkdirSync(join(tree, ".git"), { recursive: true });
  writeFileSync(join(tree, "a.mp4"), "x");
  writeFileSync(join(tree, ".git", "config"), "x");
  assert.deepEqual(await d.invoke("fs:remove", { path: tree, options: { recursive: true } }),
    { err: `failed to remove path: ${tree} with error: ${join(tree, ".git")} is a hidden folder the scope does not name; nothing was removed` });
  assert.ok(existsSync(join(tree, "a.mp4")) && existsSync(join(tree, ".git", "config")));

  const downloads = join(home, "Downloads");
  assert.deepEqual(await d.invoke("fs:read_text_file", { path: downloads }),
    { err: `failed to read file at path: ${downloads} with error: it is a directory, not a file` });

  const data = join(home, ".local/share/roz.erirerar.ode");
  for (const name of ["instance.lock", "instance.sock", "logs"]) {
    assert.deepEqual(await d.invoke("store:load", { path: name }),
      { err: `invalid store path ${name}: a store is a plain file name ending in ".json"` }, name);
  }
  assert.ok(statSync(join(data, "instance.lock")).isFile());
  assert.ok(statSync(join(data, "logs")).isDirectory());
});

test("log: a stored password is masked in a page's line wherever it stands", async () => {
  const r = await app.driver.execAsync(
    `const inv = window.__XT_NATIVE__.invoke;
     const rid = await inv("store:load", { path: ".xtream.creds.json" });
     await inv("store:set", { rid, key: "xt_e2e_secret", value: { entries: [{ username: "holdout", password: "p@ss:w/rd" }] } });
     await inv("log:log", { level: 4, message: "login failed for holdout with p@ss:w/rd (p@ss:w/rd)" });
     await inv("store:delete", { rid, key: "xt_e2e_secret" });
     return true;`,
  );
  assert.equal(r.ok, true);
  const logs = join(home, ".local/share/roz.erirerar.ode/logs");
  const text = () => readdirSync(logs).map((f) => readFileSync(join(logs, f), "utf8")).join("");
  await waitFor(() => text().includes("login failed for holdout"), "the page's line in the log");
  assert.match(text(), /\[WARN\] login failed for holdout with \*\*\* \(\*\*\*\)\n/);
  assert.ok(!text().includes("p@ss:w/rd"));
});

const asset = (p) => `tamo-asset://localhost${p.split("/").map(encodeURIComponent).join("/")}`;

test("asset protocol: ranges and refusals as the page sees them", async () => {
  const r = await app.driver.execAsync(
    `const out = {};
     const whole = await fetch(a[0]);
     out.whole = [whole.status, (await whole.arrayBuffer()).byteLength];
     const part = await fetch(a[0], { headers: { Range: "bytes=0-99" } });
     out.part = [part.status, part.headers.get("content-range"), (await part.arrayBuffer()).byteLength];
     out.hidden = (await fetch(a[1])).status;
     out.outside = (await fetch(a[2])).status;
     out.missing = (await fetch(a[3])).status;
     return out;`,
    [asset(join(home, "Downloads", "thousand.bin")), asset(join(home, "Downloads", ".hidden", "x.bin")),
      asset("/etc/passwd"), asset(join(home, "Downloads", "none.bin"))],
  );
  assert.deepEqual(r.ok, { whole: [200, 1000], part: [206, "bytes 0-99/1000", 100], hidden: 403, outside: 403, missing: 404 });
});

test("an external link in the main window does not leave the internal origin", async () => {
  const d = app.driver;
  const before = await d.url();
  await d.exec(`location.href = arguments[0];`, [`http://127.0.0.1:${port}/elsewhere`]);
  await waitFor(() => seen.some((s) => s.url === "/elsewhere"), "the external request");
  // The remote page is refused at its answer: the internal one that asked for it stays.
  await waitFor(async () => (await d.url()) === before, "the page to stay internal");
  assert.deepEqual(await d.invoke("app:name", {}), { ok: "Tamo VURU" });
});

test("window:resized reaches the page after the inner size changes", async () => {
  const d = app.driver;
  await d.execAsync(`window.__sizes = []; await window.__XT_NATIVE__.listen("window:resized", (s) => window.__sizes.push(s));`);
  await d.request("POST", d.s("/window/rect"), { width: 1400, height: 900 });
  await waitFor(async () => (await d.exec(`return window.__sizes.length`)) > 0, "a resize event");
  const last = await d.exec(`return window.__sizes[window.__sizes.length - 1]`);
  assert.deepEqual(await d.invoke("window:inner_size", {}), { ok: last });
  assert.equal(last.width, 1400);
});
