// The stream sniffer against a loopback site in the real program: a page that plays an HLS
// stream made by ffmpeg through hls.js, asks for a DASH manifest and for encrypted media is
// opened in the hidden sniffer window; the main page hears each manifest once, the DRM request,
// and the end of the session with the page's icon. The sniffer window is a cage: its page can
// call only the two report commands, through its own channel, never gets an event, saves no
// download, and a new session replaces it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readdirSync, readFileSync } from "node:fs";
import { join, extname } from "node:path";
import { launch, makeHome, waitFor, programLog, withLogOnFailure, ROOT } from "../support/harness.mjs";
import { ensureMedia, CONTENT_TYPES } from "../support/fake-media.mjs";

let app, server, port, home, media;
const beacons = [];
const requests = [];

const HLS_JS = join(ROOT, "web/node_modules/hls.js/dist/hls.min.js");
const MASTER = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=320x240", "index.m3u8", ""]
  .join("\n");

// The page that the sniffer opens. `n` names the page in its beacons.
const WATCH_PAGE = (n) => `<!doctype html><html><head><title>watch ${n}</title>
<link rel="stylesheet" href="/static/site.css"><link rel="icon" href="/static/icon.png">
<script src="/static/hls.min.js"></script></head><body>
<video id="v" muted playsinline></video>
<a id="dl" href="/files/file.bin" download="file.bin">download</a>
<script>
  const n = ${JSON.stringify(n)};
  const beacon = (what, data) => fetch("/beacon", { method: "POST", body: JSON.stringify({ n, what, data }) }).catch(() => {});
  // Anything of the program's events that reaches this page is recorded.
  document.addEventListener("xt-bridge:event", (e) => beacon("event", String(e.detail)));
  for (const name of ["__XT_BRIDGE__", "__XT_NATIVE__"]) {
    try {
      Object.defineProperty(window, name, { configurable: true, value: new Proxy({}, {
        get: (t, key) => (...args) => beacon("event", name + "." + String(key) + " " + JSON.stringify(args).slice(0, 200)),
      }) });
    } catch (e) { beacon("trap-failed", name); }
  }
  setInterval(() => beacon("alive"), 250);
  // The program's own schemes do not exist in this window's context.
  for (const [key, src] of [["internal", "tamo://localhost/favicon-32.png"], ["asset", "tamo-asset://localhost/%2Fetc%2Fhostname"]]) {
    const img = new Image();
    img.onload = () => beacon("scheme", { key, result: "load" });
    img.onerror = () => beacon("scheme", { key, result: "error" });
    img.src = src;
  }

  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.xtSniffReport;
  beacon("handlers", { bridge: !!(handlers && handlers.xtBridge), channel: !!channel });
  (async () => {
    const answers = {};
    for (const cmd of ["cancel_sniff", "sniff_page", "probe_manifest", "warmup_status", "app:version", "fs:read_dir", "nonsense"]) {
      try { answers[cmd] = JSON.parse(await channel.postMessage(JSON.stringify({ cmd, args: { path: "/", url: location.href, timeoutMs: 1000 } }))); }
      catch (e) { answers[cmd] = "threw " + e; }
    }
    beacon("answers", answers);
  })();

  // The player: hls.js loads the master and its media playlist; the page itself asks for the
  // master once more (one report all the same) and for a DASH manifest.
  const master = "/media/master.m3u8?token=abc";
  if (window.Hls && Hls.isSupported()) {
    const hls = new Hls();
    hls.loadSource(master);
    hls.attachMedia(document.getElementById("v"));
  } else {
    fetch(master).then(() => fetch("/media/index.m3u8"));
  }
  (async () => {
    await fetch(master).then((r) => r.text());
    await new Promise((resolve) => {
      const x = new XMLHttpRequest();
      x.open("GET", "/media/dash/manifest.mpd");
      x.onloadend = resolve;
      x.send();
    });
    await fetch(master).then((r) => r.text(), () => {});
    await fetch("/media/seg0.ts").then((r) => r.arrayBuffer(), () => {});
    beacon("requests-done");
    try {
      await navigator.requestMediaKeySystemAccess("org.w3.clearkey", [{ initDataTypes: ["cenc"],
        videoCapabilities: [{ contentType: 'video/mp4; codecs="avc1.42E01E"' }] }]);
      beacon("drm", "granted");
    } catch (e) { beacon("drm", String(e && e.name)); }
    document.getElementById("dl").click();
    // In a frame, so that its load does not cut the link's download short.
    const frame = document.createElement("iframe");
    frame.src = "/files/attach.bin";
    document.body.appendChild(frame);
  })();
</script></body></html>`;

before(async () => {
  media = await ensureMedia();
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      const url = new URL(req.url, "http://127.0.0.1");
      requests.push(url.pathname);
      if (url.pathname === "/beacon") {
        beacons.push({ ...JSON.parse(body), at: Date.now() });
        return res.writeHead(204).end();
      }
      if (url.pathname === "/watch") return res.writeHead(200, { "content-type": "text/html" }).end(WATCH_PAGE(url.searchParams.get("n")));
      if (url.pathname === "/static/hls.min.js") return res.writeHead(200, { "content-type": "text/javascript" }).end(readFileSync(HLS_JS));
      if (url.pathname === "/static/site.css") return res.writeHead(200, { "content-type": "text/css" }).end("body{margin:0}");
      if (url.pathname === "/static/icon.png") return res.writeHead(200, { "content-type": "image/png" }).end(Buffer.alloc(8));
      if (url.pathname === "/files/file.bin") return res.writeHead(200, { "content-type": "application/octet-stream" }).end(Buffer.alloc(4096, 7));
      if (url.pathname === "/files/attach.bin")
        return res.writeHead(200, { "content-type": "text/plain", "content-disposition": 'attachment; filename="attach.bin"' }).end("secret");
      if (url.pathname === "/media/master.m3u8") return res.writeHead(200, { "content-type": CONTENT_TYPES.m3u8 }).end(MASTER);
      if (url.pathname.startsWith("/media/")) {
        const path = join(media.dir, url.pathname.slice("/media/".length));
        try {
          const data = readFileSync(path);
          const type = { ".m3u8": CONTENT_TYPES.m3u8, ".mpd": "application/dash+xml", ".ts": "video/mp2t", ".m4s": "video/iso.segment" }[extname(path)];
          return res.writeHead(200, { "content-type": type || "application/octet-stream" }).end(data);
        } catch {}
      }
      res.writeHead(404).end();
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  port = server.address().port;
  home = makeHome();
  app = await launch({ home });
  // The main page hears the sniffer's events from here on.
  await app.driver.execAsync(`window.__sn = { candidates: [], drm: 0, done: [] };
    await window.__XT_NATIVE__.listen("xt:sniff-candidate", (p) => window.__sn.candidates.push(p));
    await window.__XT_NATIVE__.listen("xt:sniff-drm", (p) => { window.__sn.drm++; window.__sn.drmPayload = p; });
    await window.__XT_NATIVE__.listen("xt:sniff-done", (p) => window.__sn.done.push(p));`);
});

after(async () => {
  await app?.close();
  server?.close();
});

const site = (path) => `http://127.0.0.1:${port}${path}`;
const events = () => app.driver.exec(`return JSON.parse(JSON.stringify(window.__sn))`);
const reset = () => app.driver.exec(`window.__sn.candidates = []; window.__sn.drm = 0; window.__sn.done = [];`);
const from = (n, what) => beacons.filter((b) => b.n === n && b.what === what);
const invoke = (cmd, args) => app.driver.invoke(cmd, args);

// Every file below the program's HOME whose name is one of `names`.
function filesNamed(dir, names, found = []) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) filesNamed(p, names, found);
    else if (names.some((n) => e.name.includes(n))) found.push(p);
  }
  return found;
}

test("a page's manifests, DRM request and icon reach the main page, each manifest once", async () => {
  await reset();
  assert.deepEqual(await invoke("sniff_page", { url: site("/watch?n=a"), timeoutMs: 120000 }), { ok: null });
  const expected = [site("/media/master.m3u8?token=abc"), site("/media/index.m3u8"), site("/media/dash/manifest.mpd")];
  await waitFor(async () => {
    const e = await events();
    return expected.every((u) => e.candidates.some((c) => c.url === u)) && e.drm > 0 && from("a", "requests-done").length > 0;
  }, "the candidates and the DRM report");
  // One round trip of the page's own after its last request: a late duplicate would be in by now.
  await waitFor(() => from("a", "drm").length > 0, "the page's key-system answer");
  const e = await events();
  assert.deepEqual(e.candidates.map((c) => c.url).sort(), [...expected].sort(), "each manifest once, no segment");
  for (const c of e.candidates) {
    assert.equal(c.referer, site("/watch?n=a"));
    assert.match(c.userAgent, /AppleWebKit/);
  }
  assert.equal(e.drmPayload, null);
  assert.deepEqual(e.done, []);
  // The page's own key-system request still got the engine's answer.
  assert.notEqual(from("a", "drm")[0].data, undefined);

  assert.deepEqual(await invoke("cancel_sniff", {}), { ok: null });
  await waitFor(async () => (await events()).done.length > 0, "xt:sniff-done");
  assert.deepEqual((await events()).done, [{ favicon: site("/static/icon.png") }]);
});

test("the sniffer page can call only the report commands, through its own channel, and gets no event", async () => {
  await reset();
  await invoke("sniff_page", { url: site("/watch?n=b"), timeoutMs: 120000 });
  await waitFor(() => from("b", "answers").length > 0 && from("b", "handlers").length > 0, "the page's calls");
  assert.deepEqual(from("b", "handlers")[0].data, { bridge: false, channel: true }, "no command bridge in that window");
  await waitFor(() => from("b", "scheme").length === 2, "the scheme probes");
  assert.deepEqual(from("b", "scheme").map((b) => b.data).sort((x, y) => x.key.localeCompare(y.key)),
    [{ key: "asset", result: "error" }, { key: "internal", result: "error" }]);
  const answers = from("b", "answers")[0].data;
  for (const cmd of ["cancel_sniff", "sniff_page", "probe_manifest", "warmup_status", "app:version", "fs:read_dir", "nonsense"])
    assert.deepEqual(answers[cmd], { err: `Command ${cmd} not allowed by ACL` }, cmd);
  // Events of every kind while the page is there: the sniffer's own, one to all windows and one
  // addressed to the sniffer window by name.
  await waitFor(async () => (await events()).candidates.length >= 3, "the candidates");
  assert.deepEqual(await invoke("event:emit", { event: "xt:probe-all", payload: { x: 1 } }), { ok: null });
  assert.deepEqual(await invoke("event:emit_to", { target: "sniffer", event: "xt:probe-one", payload: { x: 2 } }), { ok: null });
  await waitFor(() => from("b", "alive").some((b) => b.at > Date.now() - 200), "a beacon sent after the events");
  const lastAlive = from("b", "alive").length;
  await waitFor(() => from("b", "alive").length >= lastAlive + 3, "the page to go on for a while");
  assert.deepEqual(from("b", "event"), [], "no event reached the sniffer page");
  assert.deepEqual(from(null, "trap-failed").concat(from("b", "trap-failed")), []);
  // The main page still calls as before: sniff_report stays refused to it.
  assert.deepEqual(await invoke("sniff_report", { generation: 1, candidatesJson: "[]" }),
    { err: "Command sniff_report not allowed by ACL" });
  await invoke("cancel_sniff", {});
});

test("a download in the sniffer page saves nothing", async () => {
  await reset();
  await invoke("sniff_page", { url: site("/watch?n=c"), timeoutMs: 120000 });
  await withLogOnFailure(home, /window|download/, () => waitFor(() => {
    const log = programLog(home);
    return log.includes(`a download was refused: ${site("/files/file.bin")}`) &&
      log.includes(`a download was refused: ${site("/files/attach.bin")}`);
  }, "both downloads to be refused"));
  // The page stayed where it was and goes on.
  const alive = from("c", "alive").length;
  await waitFor(() => from("c", "alive").length > alive + 2, "the page to go on");
  await invoke("cancel_sniff", {});
  await waitFor(async () => (await events()).done.length > 0, "xt:sniff-done");
  assert.deepEqual(filesNamed(home, ["file.bin", "attach.bin"]), []);
});

test("a second session replaces the first window, and the first one's time-out then sends nothing", async () => {
  await reset();
  const started = Date.now();
  await invoke("sniff_page", { url: site("/watch?n=d1"), timeoutMs: 4000 });
  await invoke("sniff_page", { url: site("/watch?n=d2"), timeoutMs: 12000 });
  // The second page runs on; the first one, if it ran at all, stops.
  await waitFor(() => from("d2", "alive").length >= 2, "the second page");
  const firstAlive = from("d1", "alive").length;
  const secondAlive = from("d2", "alive").length;
  await waitFor(() => from("d2", "alive").length >= secondAlive + 6, "the second page to go on");
  assert.equal(from("d1", "alive").length, firstAlive, "the first window is gone");
  // The second session ends by its time-out, long after the first one's would have fired.
  await waitFor(async () => (await events()).done.length > 0, "the second session's time-out", 60000);
  assert.ok(Date.now() - started >= 12000);
  const e = await events();
  assert.deepEqual(e.done, [{ favicon: site("/static/icon.png") }], "one end, the second session's");
  // The second session reports its manifests anew, whatever the first one sent.
  assert.ok(e.candidates.some((c) => c.url === site("/media/dash/manifest.mpd") && c.referer === site("/watch?n=d2")));
});

test("a short time-out is at least one second; only http and https pages are sniffed", async () => {
  await reset();
  const started = Date.now();
  await invoke("sniff_page", { url: site("/watch?n=e"), timeoutMs: 200 });
  await waitFor(async () => (await events()).done.length > 0, "the time-out");
  assert.ok(Date.now() - started >= 1000, `ended after ${Date.now() - started} ms`);
  assert.equal((await events()).done.length, 1);
  const refused = [
    ["file:///etc/passwd", "OTHER:url must be http or https"],
    ["tamo://localhost/index.html", "OTHER:url must be http or https"],
    ["javascript:alert(1)", "OTHER:"],
    ["not a url", "OTHER:"],
  ];
  for (const [url, err] of refused) {
    const r = await invoke("sniff_page", { url, timeoutMs: 1000 });
    assert.ok(r.err && r.err.startsWith(err), `${url}: ${JSON.stringify(r)}`);
  }
  // A cancel with no session running still ends with an answer.
  await reset();
  await invoke("cancel_sniff", {});
  await waitFor(async () => (await events()).done.length === 1, "xt:sniff-done");
});
