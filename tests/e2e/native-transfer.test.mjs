// The http module's body reaching the page, through the page extension's shared memory and
// through the program's loopback endpoint (the path without the extension): a 50 MB body byte
// for byte, a cut-off body that fails, an abort or a cancel that ends the sending on the server,
// and a one-time token or URL nobody else uses.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { BIG_BODY_BYTES, bigBodyDigest, bodyBlock, sendBigBody } from "../support/big-body.mjs";
import { binaryExists, bundleModuleExports, launch, waitFor, ORIGIN } from "../support/harness.mjs";

const skip = !binaryExists() && "build the program first (make native)";
let app, server, port, bundle;
const closed = new Set();  // paths whose connection the server saw close before its end

before(async () => {
  if (skip) return;
  bundle = await bundleModuleExports("native-http.ts", "XtHttp");
  server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    if (path === "/big") {
      sendBigBody(res);
    } else if (path === "/endless") {
      // Sends until the reader goes away.
      res.writeHead(200, { "content-type": "application/octet-stream" });
      let i = 0;
      const pump = () => {
        while (!res.destroyed) if (!res.write(bodyBlock(i++))) return res.once("drain", pump);
      };
      res.on("close", () => closed.add(req.url));
      pump();
    } else if (path === "/short") {
      // Promises a megabyte, sends a tenth of it and drops the connection.
      res.writeHead(200, { "content-type": "application/octet-stream", "content-length": 1 << 20 });
      res.write(bodyBlock(0));
      res.write(bodyBlock(1), () => res.destroy());
    } else if (path === "/probe-frame") {
      res.writeHead(200, { "content-type": "text/html" });
      res.end(`<script>addEventListener("message", () => parent.postMessage(typeof window.__XT_BODY__, "*"));</script>`);
    } else if (path === "/frame") {
      res.writeHead(200, { "content-type": "text/html" });
      res.end(`<script>addEventListener("message", (e) => fetch(e.data).then(
        async (r) => parent.postMessage("read " + r.status + " " + (await r.text()), "*"),
        () => parent.postMessage("refused", "*")));</script>`);
    } else {
      res.writeHead(200, { "content-type": "text/plain" });
      res.end("hello");
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  port = server.address().port;
  app = await launch({});
  await app.driver.go(`${ORIGIN}/receiver`);
  await app.driver.exec(`(0, eval)(arguments[0]); window.__ring = window.__XT_BODY__;`, [bundle]);
});

// The page fetch takes the shared memory while the page has the extension's object.
const PATHS = ["shared memory", "loopback"];
const usePath = (path) =>
  app.driver.exec(`window.__XT_BODY__ = arguments[0] === "shared memory" ? window.__ring : undefined;`, [path]);

after(async () => {
  await app?.close();
  server?.close();
});

for (const path of PATHS) {
test(`${path}: a 50 MB body arrives byte for byte`, { skip }, async () => {
  await usePath(path);
  const r = await app.driver.execAsync(
    `const res = await XtHttp.fetch(a[0]);
     const all = new Uint8Array(await res.arrayBuffer());
     const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", all));
     return { status: res.status, type: res.headers.get("content-type"), total: all.length,
              digest: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("") };`,
    [`http://127.0.0.1:${port}/big`],
    300000,
  );
  assert.deepEqual(r, { ok: {
    status: 200,
    type: "application/octet-stream",
    total: BIG_BODY_BYTES,
    digest: bigBodyDigest(),
  } });
});

test(`${path}: a body cut off by the server fails on the page instead of ending short`, { skip }, async () => {
  await usePath(path);
  const r = await app.driver.execAsync(
    `const res = await XtHttp.fetch(a[0]);
     return await res.arrayBuffer().then((b) => "ended with " + b.byteLength, () => "failed");`,
    [`http://127.0.0.1:${port}/short`],
  );
  assert.equal(r.ok, "failed");
});

test(`${path}: an abort mid-body ends the server's sending`, { skip }, async () => {
  await usePath(path);
  const url = `http://127.0.0.1:${port}/endless?abort-${path.replace(" ", "-")}`;
  const r = await app.driver.execAsync(
    `const ctl = new AbortController();
     const res = await XtHttp.fetch(a[0], { signal: ctl.signal });
     const reader = res.body.getReader();
     let got = 0;
     while (got < 4 * 1024 * 1024) got += (await reader.read()).value.length;
     ctl.abort();
     const end = await reader.read().then(() => "resolved", (e) => e.name);
     return { got: got >= 4 * 1024 * 1024, end };`,
    [url],
  );
  assert.deepEqual(r.ok, { got: true, end: "AbortError" });
  await waitFor(() => closed.has(new URL(url).pathname + new URL(url).search), "the server to see the connection close", 60000);
});

test(`${path}: a cancelled body stream ends the server's sending; a piece read moves to another realm`, { skip }, async () => {
  await usePath(path);
  const url = `http://127.0.0.1:${port}/endless?cancel-${path.replace(" ", "-")}`;
  const r = await app.driver.execAsync(
    `const res = await XtHttp.fetch(a[0]);
     const reader = res.body.getReader();
     const first = await reader.read();
     await reader.cancel();
     // A piece can go on to a worker (transferred, not copied).
     const moved = structuredClone(first.value.buffer, { transfer: [first.value.buffer] });
     return { got: moved.byteLength > 0, detached: first.value.buffer.byteLength === 0 };`,
    [url],
  );
  assert.deepEqual(r.ok, { got: true, detached: true });
  await waitFor(() => closed.has(new URL(url).pathname + new URL(url).search), "the server to see the connection close", 60000);
});
}

test("the body URL serves once, and only for its own token", { skip }, async () => {
  const r = await app.driver.execAsync(
    `const inv = window.__XT_NATIVE__.invoke;
     const rid = await inv("http:fetch", { clientConfig: { url: a[0] } });
     const head = await inv("http:fetch_send", { rid });
     const path = new URL(head.body);
     const wrong = path.href.replace(/[0-9a-f]$/, (c) => (c === "0" ? "1" : "0"));
     const status = async (u) => (await fetch(u, { cache: "no-store" })).status;
     const out = { host: path.hostname, wrong: await status(wrong), unknown: await status(path.origin + "/body/999999/" + "0".repeat(32)) };
     const first = await fetch(path.href, { cache: "no-store" });
     out.first = [first.status, await first.text()];
     out.end = await inv("http:fetch_body_end", { rid }).then(() => "ok", (e) => e);
     out.second = await status(path.href);
     return out;`,
    [`http://127.0.0.1:${port}/hello`],
  );
  assert.deepEqual(r.ok, { host: "127.0.0.1", wrong: 404, unknown: 404, first: [200, "hello"], end: "ok", second: 404 });
});

test("a frame of another origin cannot read a body URL", { skip }, async () => {
  const r = await app.driver.execAsync(
    `const inv = window.__XT_NATIVE__.invoke;
     const rid = await inv("http:fetch", { clientConfig: { url: a[0] } });
     const path = (await inv("http:fetch_send", { rid })).body;
     const frame = document.createElement("iframe");
     frame.src = a[1];
     document.body.append(frame);
     await new Promise((ok) => frame.addEventListener("load", ok, { once: true }));
     const foreign = await new Promise((ok) => {
       addEventListener("message", (e) => ok(e.data), { once: true });
       frame.contentWindow.postMessage(path, "*");
     });
     frame.remove();
     // Still unspent for the page it was made for.
     const own = await (await fetch(path, { cache: "no-store" })).text();
     return { foreign, own };`,
    [`http://127.0.0.1:${port}/hello`, `http://127.0.0.1:${port}/frame`],
  );
  assert.deepEqual(r.ok, { foreign: "refused", own: "hello" });
});

test("the shared memory opens once, and only for its own token", { skip }, async () => {
  const r = await app.driver.execAsync(
    `const inv = window.__XT_NATIVE__.invoke, ring = window.__ring;
     const open = (rid, token) => new Promise((ok) => ring.open(rid, token, (h, why) => ok(h >= 0 ? h : "refused: " + why)));
     const rid = await inv("http:fetch", { clientConfig: { url: a[0] } });
     const head = await inv("http:fetch_send", { rid });
     const wrong = head.token.replace(/[0-9a-f]$/, (c) => (c === "0" ? "1" : "0"));
     const out = { wrong: await open(rid, wrong), unknown: await open(999999, head.token) };
     const h = await open(rid, head.token);
     let text = "";
     for (;;) {
       const n = ring.available(h);
       if (n < 0) break;
       if (n === 0) { await new Promise((w) => ring.wait(h, w)); continue; }
       const b = new ArrayBuffer(n);
       text += new TextDecoder().decode(new Uint8Array(b, 0, ring.take(h, b)));
     }
     ring.close(h);
     out.first = text;
     out.end = await inv("http:fetch_body_end", { rid }).then(() => "ok", (e) => e);
     out.second = await open(rid, head.token);
     return out;`,
    [`http://127.0.0.1:${port}/hello`],
  );
  assert.deepEqual(r.ok, {
    wrong: "refused: no such body",
    unknown: "refused: no such body",
    first: "hello",
    end: "ok",
    second: "refused: no such body",
  });
});

test("only the program's own top frame has the shared-memory reader", { skip }, async () => {
  const r = await app.driver.execAsync(
    `const frame = document.createElement("iframe");
     frame.src = a[0];
     document.body.append(frame);
     await new Promise((ok) => frame.addEventListener("load", ok, { once: true }));
     const inFrame = await new Promise((ok) => {
       addEventListener("message", (e) => ok(e.data), { once: true });
       frame.contentWindow.postMessage("probe", "*");
     });
     frame.remove();
     return { top: typeof window.__ring?.open, inFrame };`,
    [`http://127.0.0.1:${port}/probe-frame`],
  );
  assert.deepEqual(r.ok, { top: "function", inFrame: "undefined" });
});

test("the shared memory is asked for at the first read, not for a body nobody reads", { skip }, async () => {
  await usePath("shared memory");
  const r = await app.driver.execAsync(
    `let opens = 0;
     const ring = window.__ring;
     window.__XT_BODY__ = { ...ring, open: (...args) => (opens++, ring.open(...args)) };
     try {
       const res = await XtHttp.fetch(a[0]);
       const before = opens;
       const text = await res.text();
       return { before, after: opens, text };
     } finally {
       window.__XT_BODY__ = ring;
     }`,
    [`http://127.0.0.1:${port}/hello`],
  );
  assert.deepEqual(r.ok, { before: 0, after: 1, text: "hello" });
});
