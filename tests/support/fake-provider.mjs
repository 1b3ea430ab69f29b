// A fake Xtream Codes provider on loopback for tests: player API, get.php, xmltv.php, stream
// paths with small real media, per-instance fault switches and a request log. Several
// instances stand for a primary server and its mirrors.
//
//   const fake = await startFakeProvider({ username, password, timezone, now, xmltvGzip });
//   fake.url, fake.apiUrl("get_vod_info", { vod_id: 202 }), fake.streamUrl("movie", 202, "mkv")
//   await fake.setFault("refuse" | "reset" | "error" | "hang" | "slow" | "wrong-type" | "oversize")
//   await fake.setFault({ kind: "error", status: 503, path: "/player_api.php", action: "get_series", times: 1 })
//   await fake.setFault({ kind: "cut", path, bytes: 50000 })   a live feed that ends after 50,000 bytes
//   await fake.setFault({ kind: "hold", path }); …; fake.release()   answered only when released
//   await fake.setFault({ kind: "respond", path, action, status, headers, body, hold })   this answer instead
//       (with `hold`, sent only when released)
//   await fake.setFault({ kind: "stall", path, bytes: 150000, openRange: true, times: 1 })
//       a file that stops after 150,000 bytes while the connection stays open (until release);
//       `openRange` leaves requests for a closed byte range alone (a player's probes)
//   await fake.setFault({ kind: "ignore-range", path })   a file answered 200 in full to a Range
//   await fake.setFault({ kind: "range-from-zero", path })   a 206 that starts at byte 0 whatever was asked
//   await fake.setFault({ kind: "short", path, bytes })   the length is sent, the connection drops after `bytes`
//   fake.timeshiftAnswers["rest/ts"] = 404 | "ok" | "live-long.ts" | "stream"   how each timeshift
//       variant ("rest/m3u8", "rest/ts", "legacy") answers: a status, the short archive ("ok") or
//       another media file, or a 200 that ignores the range and streams until the client goes
//       (fake.timeshiftStreams: {bytes, closed} of each), or {pace}: ten minutes of archive sent
//       at `pace` times its own bit rate (so a seek far ahead lands outside what the player has),
//       or "hls": the same ten minutes as an HLS playlist of ten-second segments
//   fake.shortEpgTitle = (title) => `Kurz: ${title}`   the short guide's titles told apart from xmltv.php's
//   await fake.clearFaults();  fake.log (entries {method, path, query, headers, time}), fake.log.clear()
//   const { primary, mirrors, close } = await startFakeProviders({ mirrors: 2 });
import { createServer } from "node:http";
import { createHash } from "node:crypto";
import { gzipSync } from "node:zlib";
import { Readable } from "node:stream";
import { readFileSync } from "node:fs";
import { makeCatalogue, findEpisode, programmesFor, epgListing, panelTime, xmltv, m3u } from "./fake-catalogue.mjs";
import { ensureMedia, serveFile, ARCHIVE_SECONDS, CONTENT_TYPES } from "./fake-media.mjs";

export { makeCatalogue } from "./fake-catalogue.mjs";
export { ensureMedia } from "./fake-media.mjs";

export const HOST = "127.0.0.1";
export const MIB = 1048576;
export const REJECTION = { user_info: { auth: 0 } };
export const FAULTS = ["refuse", "reset", "error", "hang", "slow", "wrong-type", "oversize", "respond", "cut", "hold", "stall",
  "ignore-range", "range-from-zero", "short"];
const SIMPLE_TABLE_ACTIONS = ["get_simple_data_table", "get_simple_date_table"];
const CONTAINER_FILE = { mp4: "movie.mp4", mkv: "movie.mkv", avi: "movie.avi" };

function withBase(value, base) {
  if (typeof value === "string") return value.replaceAll("{BASE}", base);
  if (Array.isArray(value)) return value.map((v) => withBase(v, base));
  if (value && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, withBase(v, base)]));
  }
  return value;
}

function makeLog() {
  const log = [];
  Object.defineProperty(log, "clear", { value: () => void (log.length = 0) });
  // "GET /player_api.php?action=get_live_streams" style lines, handy for sequence asserts.
  Object.defineProperty(log, "lines", {
    value: () => log.map((e) => `${e.method} ${e.path}${e.query.action !== undefined ? `?action=${e.query.action}` : ""}`),
  });
  return log;
}

function checkFault(f) {
  if (!FAULTS.includes(f.kind)) throw new Error(`unknown fault ${f.kind}`);
  if (f.kind === "refuse" && (f.path || f.action)) throw new Error("refuse applies to the whole instance");
}

// Writes the first `bytes` of a body (a buffer or a stream) with back-pressure, then lets the
// rest of the source go.
async function writeFirst(res, body, bytes) {
  let left = bytes;
  const source = body instanceof Readable ? body : Readable.from([body]);
  for await (const chunk of source) {
    if (res.destroyed || left <= 0) break;
    const part = chunk.subarray(0, left);
    left -= part.length;
    if (!res.write(part)) await new Promise((r) => res.once("drain", r));
  }
  source.destroy?.();
}

export async function startFakeProvider(options = {}) {
  const {
    username = "alice",
    password = "s3cret!",
    catalogue = makeCatalogue(),
    timezone = "Europe/Berlin",
    now = () => Date.now(),
    xmltvGzip = false,
    xmltvContentType = xmltvGzip ? "application/octet-stream" : "application/xml; charset=utf-8",
    simpleTableActions = SIMPLE_TABLE_ACTIONS,
    name = "provider",
    port: wantedPort = 0,
  } = options;
  const media = await ensureMedia();
  const logo = readFileSync(media.files["logo.png"]);
  const log = makeLog();
  const startedAt = now();
  const account = {
    username,
    password,
    message: "Willkommen – Testanbieter",
    auth: 1,
    status: "Active",
    exp_date: String(Math.floor(startedAt / 1000) + 30 * 86400),
    is_trial: "0",
    active_cons: 0,
    created_at: "1700000000",
    max_connections: "2",
    allowed_output_formats: ["m3u8", "ts", "rtmp"],
    ...options.account,
  };

  const timeshiftAnswers = {};
  const timeshiftStreams = [];
  let instanceFault = null;
  let pathFaults = [];
  let refused = false;
  // Answers held by a "hold" fault wait for this gate; `release` opens it and sets a new one.
  let openGate;
  let gate = new Promise((r) => (openGate = r));
  const server = createServer((req, res) => handle(req, res).catch((e) => {
    if (!res.headersSent) res.writeHead(500, { "content-type": "text/plain" });
    res.end(String(e?.stack || e));
  }));
  await new Promise((r, j) => { server.once("error", j); server.listen(wantedPort, HOST, () => { server.off("error", j); r(); }); });
  const port = server.address().port;
  const url = `http://${HOST}:${port}`;

  const authed = (u, p) => u === account.username && p === account.password;

  function takeFault(path, query, headers) {
    const open = /^bytes=\d+-$/.test(headers.range ?? "bytes=0-");
    const hit = pathFaults.find((f) => f.path === path && f.action !== undefined && f.action === (query.action ?? ""))
      ?? pathFaults.find((f) => f.path === path && f.action === undefined && (!f.openRange || open))
      ?? pathFaults.find((f) => f.path === undefined && f.action !== undefined && f.action === (query.action ?? ""))
      ?? instanceFault;
    if (hit && hit.times !== undefined && --hit.times <= 0) {
      if (hit === instanceFault) instanceFault = null;
      else pathFaults = pathFaults.filter((f) => f !== hit);
    }
    return hit;
  }

  // Every answer goes through here so that body faults apply to API, playlist, guide and media alike.
  async function send(req, res, fault, status, headers, body) {
    const h = { ...headers };
    if (fault?.kind === "wrong-type") h["content-type"] = fault.contentType ?? "text/html; charset=utf-8";
    if (fault?.kind === "oversize") {
      // A rejection padded with blanks: valid JSON, one byte over the 1 MiB cap.
      const text = JSON.stringify(REJECTION);
      body = Buffer.from(text + " ".repeat(MIB + 1 - text.length));
      h["content-type"] = fault.contentType ?? "application/json";
      delete h["content-range"];
      h["content-length"] = String(body.length);
      if (fault.chunked) delete h["content-length"];
      status = 200;
    }
    if (body !== null && body !== undefined && !(body instanceof Readable)) {
      body = Buffer.from(body);
      if (h["content-length"] === undefined && !(fault?.kind === "oversize" && fault.chunked)) h["content-length"] = String(body.length);
    }
    if (req.method === "HEAD" || body === undefined) body = null;
    if (fault?.kind === "hold") await gate;
    if (fault?.kind === "cut" && body) {
      // As a live feed: no length, and the connection ends after the given bytes.
      delete h["content-length"];
      delete h["content-range"];
      if (status === 206) status = 200;
      res.writeHead(status, h);
      await writeFirst(res, body, fault.bytes ?? 0);
      return res.end();
    }
    if (fault?.kind === "short" && body) {
      // The head promises the whole length; the connection drops part way.
      res.writeHead(status, h);
      await writeFirst(res, body, fault.bytes ?? 0);
      return res.destroy();
    }
    if (fault?.kind === "stall" && body) {
      res.writeHead(status, h);
      await writeFirst(res, body, fault.bytes ?? 0);
      // The length said more is coming; nothing comes until the test lets go.
      await gate;
      return res.destroy();
    }
    if (fault?.kind === "slow" && body) {
      const buf = Buffer.isBuffer(body) ? body : Buffer.concat(await body.toArray());
      res.writeHead(status, h);
      const step = fault.chunkBytes ?? 16;
      const interval = fault.intervalMs ?? 100;
      for (let off = 0; off < buf.length && !res.destroyed; off += step) {
        res.write(buf.subarray(off, off + step));
        await new Promise((r) => setTimeout(r, interval));
      }
      return res.end();
    }
    res.writeHead(status, h);
    if (body instanceof Readable) body.pipe(res);
    else res.end(body ?? undefined);
  }

  const json = (req, res, fault, value, status = 200) =>
    send(req, res, fault, status, { "content-type": "application/json" }, JSON.stringify(withBase(value, url)));
  const text = (req, res, fault, status, body, type = "text/plain; charset=utf-8") =>
    send(req, res, fault, status, { "content-type": type }, body);
  const file = (req, res, fault, path, type) => {
    // The range faults answer as if no range was asked, then (for "range-from-zero") call the
    // whole file a range from byte 0.
    const misplaced = fault?.kind === "ignore-range" || fault?.kind === "range-from-zero";
    const asked = misplaced ? { method: req.method, headers: { ...req.headers, range: undefined } } : req;
    return serveFile(asked, path, type, (status, headers, body) => {
      if (fault?.kind === "range-from-zero" && status === 200) {
        const size = Number(headers["content-length"]);
        return send(req, res, fault, 206, { ...headers, "content-range": `bytes 0-${size - 1}/${size}` }, body);
      }
      return send(req, res, fault, status, headers, body);
    });
  };

  async function handle(req, res) {
    const u = new URL(req.url, url);
    const path = u.pathname;
    const query = Object.fromEntries(u.searchParams);
    log.push({ instance: name, method: req.method, path, query, headers: { ...req.headers }, url: req.url, time: Date.now() });
    const fault = takeFault(path, query, req.headers);
    switch (fault?.kind) {
      case "reset": return req.socket.resetAndDestroy();
      case "hang": return; // answered never; close() drops the socket
      case "error": return text(req, res, null, fault.status ?? 500, `<html><body><h1>${fault.status ?? 500} Internal Server Error</h1></body></html>`, "text/html");
      case "respond":
        if (fault.hold) await gate;
        return send(req, res, null, fault.status ?? 200, fault.headers ?? {}, fault.body ?? "");
    }
    if (req.method !== "GET" && req.method !== "HEAD") return text(req, res, fault, 405, "method not allowed");
    if (path === "/player_api.php") return playerApi(req, res, fault, query);
    if (path === "/get.php") return getPhp(req, res, fault, query);
    if (path === "/xmltv.php") return xmltvPhp(req, res, fault, query);
    if (path === "/streaming/timeshift.php") {
      return timeshift(req, res, fault, query.username, query.password, query.duration, query.start, query.stream, "ts", "legacy");
    }
    if (/^\/images\/[\w-]+\.png$/.test(path)) return send(req, res, fault, 200, { "content-type": "image/png" }, logo);
    let segs;
    try {
      segs = path.split("/").slice(1).map(decodeURIComponent);
    } catch {
      return text(req, res, fault, 400, "bad path");
    }
    const [kind, user, pass, ...rest] = segs;
    const last = (rest.at(-1) ?? "").match(/^([^.]+)\.(\w+)$/);
    if (["live", "movie", "series", "hls"].includes(kind) && rest.length >= 1) {
      if (!authed(user, pass)) return text(req, res, fault, 401, "");
      if (kind === "hls" && rest.length === 2) return hlsSegment(req, res, fault, rest[0], rest[1]);
      if (rest.length === 1 && last) return stream(req, res, fault, kind, last[1], last[2].toLowerCase());
    }
    if (kind === "timeshift" && rest.length === 2 && rest[0] === "archive") {
      if (!authed(user, pass)) return text(req, res, fault, 401, "");
      const m = /^seg(\d+)\.ts$/.exec(rest[1]);
      const seg = m ? media.archiveHls.segments[Number(m[1])] : undefined;
      return seg ? file(req, res, fault, seg, CONTENT_TYPES.ts) : text(req, res, fault, 404, "no such segment");
    }
    if (kind === "timeshift" && rest.length === 3 && last) {
      return timeshift(req, res, fault, user, pass, rest[0], rest[1], last[1], last[2].toLowerCase(), `rest/${last[2].toLowerCase()}`);
    }
    return text(req, res, fault, 404, "not found");
  }

  const channel = (id) => catalogue.live.streams.find((c) => String(c.stream_id) === String(id));
  const byCategory = (list, q) => (q.category_id === undefined ? list : list.filter((x) => String(x.category_id) === String(q.category_id)));

  function accountInfo() {
    const t = now();
    return {
      user_info: { ...account },
      server_info: {
        xui: true,
        version: "1.5.13",
        revision: null,
        url: HOST,
        port: String(port),
        https_port: "8443",
        server_protocol: "http",
        rtmp_port: "8880",
        timezone,
        timestamp_now: Math.floor(t / 1000),
        time_now: panelTime(t, timezone),
      },
    };
  }

  // The short guide's titles, told apart from the XMLTV guide's when a test sets `shortEpgTitle`.
  const shortTitled = (p) => (fake.shortEpgTitle ? { ...p, title: fake.shortEpgTitle(p.title) } : p);

  function playerApi(req, res, fault, q) {
    // Panels answer a wrong login with 200 and auth 0, whatever the action.
    if (!authed(q.username, q.password)) return json(req, res, fault, REJECTION);
    const c = catalogue;
    const t = now();
    switch (q.action ?? "") {
      case "get_live_categories": return json(req, res, fault, c.live.categories);
      case "get_vod_categories": return json(req, res, fault, c.vod.categories);
      case "get_series_categories": return json(req, res, fault, c.series.categories);
      case "get_live_streams": return json(req, res, fault, byCategory(c.live.streams, q));
      case "get_vod_streams": return json(req, res, fault, byCategory(c.vod.streams, q));
      case "get_series": return json(req, res, fault, byCategory(c.series.list, q));
      case "get_vod_info": {
        const info = c.vod.info[String(q.vod_id)];
        return json(req, res, fault, info ?? { info: [], movie_data: [] });
      }
      case "get_series_info": {
        const info = c.series.info[String(q.series_id)];
        return json(req, res, fault, info ?? { seasons: [], info: { name: null }, episodes: {} });
      }
      case "get_short_epg": {
        const ch = channel(q.stream_id);
        const limit = Math.max(1, parseInt(q.limit ?? "4", 10) || 4);
        const rows = ch ? programmesFor(ch, t).filter((p) => p.stop > t).slice(0, limit).map((p) => epgListing(ch, shortTitled(p), t, timezone, false)) : [];
        return json(req, res, fault, { epg_listings: rows });
      }
      default:
        if (SIMPLE_TABLE_ACTIONS.includes(q.action) && simpleTableActions.includes(q.action)) {
          const ch = channel(q.stream_id);
          const rows = ch ? programmesFor(ch, t).map((p) => epgListing(ch, shortTitled(p), t, timezone, true)) : [];
          return json(req, res, fault, { epg_listings: rows });
        }
        // No action, "get_account_info" and any action a panel does not know: the account.
        return json(req, res, fault, accountInfo());
    }
  }

  function getPhp(req, res, fault, q) {
    if (!authed(q.username, q.password)) return text(req, res, fault, 401, "");
    const output = (q.output ?? "ts").toLowerCase();
    const ext = output === "m3u8" || output === "hls" ? "m3u8" : "ts";
    const body = m3u(catalogue, { base: url, user: q.username, pass: q.password, ext, plus: q.type === "m3u_plus" });
    return send(req, res, fault, 200, {
      "content-type": "audio/x-mpegurl; charset=utf-8",
      "content-disposition": 'attachment; filename="playlist.m3u"',
    }, body);
  }

  // The guide only changes on the hour. Built once per hour: a large one takes seconds of this
  // process's only thread, and every other answer (logos, streams) would wait behind it.
  let guide = null;
  function guideOfHour(t) {
    const hour = Math.floor(t / 3600000);
    const channels = catalogue.live.streams.length;
    if (guide?.hour !== hour || guide.channels !== channels) {
      const xml = xmltv(catalogue, t, timezone, url);
      guide = {
        hour,
        channels,
        body: xmltvGzip ? gzipSync(xml) : Buffer.from(xml),
        etag: `"${createHash("sha1").update(xml).digest("hex").slice(0, 16)}"`,
      };
    }
    return guide;
  }

  function xmltvPhp(req, res, fault, q) {
    if (!authed(q.username, q.password)) return text(req, res, fault, 401, "");
    const t = now();
    const { body, etag } = guideOfHour(t);
    const lastModified = new Date(Math.floor(t / 3600000) * 3600000).toUTCString();
    const inm = req.headers["if-none-match"];
    const ims = Date.parse(req.headers["if-modified-since"] ?? "");
    const fresh = inm !== undefined ? inm.split(/\s*,\s*/).includes(etag) : ims >= Date.parse(lastModified);
    const headers = { etag, "last-modified": lastModified };
    if (fresh) return send(req, res, fault, 304, headers, null);
    return send(req, res, fault, 200, { ...headers, "content-type": xmltvContentType }, body);
  }

  function stream(req, res, fault, kind, id, ext) {
    if (kind === "live") {
      if (!channel(id)) return text(req, res, fault, 404, "no such channel");
      if (ext === "ts") return file(req, res, fault, media.files["live.ts"], CONTENT_TYPES.ts);
      if (ext !== "m3u8") return text(req, res, fault, 404, "unknown container");
      const u = encodeURIComponent(account.username);
      const p = encodeURIComponent(account.password);
      const list = media.hls.playlist.replace(/^seg(\d+)\.ts$/gm, (_, n) => `/hls/${u}/${p}/${id}/seg${n}.ts`);
      return send(req, res, fault, 200, { "content-type": CONTENT_TYPES.m3u8 }, list);
    }
    // Movies and episodes answer only under their own container extension.
    const item = kind === "movie"
      ? catalogue.vod.streams.find((m) => String(m.stream_id) === id)
      : findEpisode(catalogue, id);
    if (!item) return text(req, res, fault, 404, `no such ${kind}`);
    // A playback movie names its file per extension (an ".avi" may have an ".mp4" sibling).
    if (item.files) {
      const name = item.files[ext];
      return name && media.files[name] ? file(req, res, fault, media.files[name], CONTENT_TYPES[ext]) : text(req, res, fault, 404, "no such file");
    }
    if (String(item.container_extension).toLowerCase() !== ext || !CONTAINER_FILE[ext]) {
      return text(req, res, fault, 404, "wrong container");
    }
    return file(req, res, fault, media.files[CONTAINER_FILE[ext]], CONTENT_TYPES[ext]);
  }

  function hlsSegment(req, res, fault, id, seg) {
    const m = /^seg(\d+)\.ts$/.exec(seg);
    const path = m && channel(id) ? media.hls.segments[Number(m[1])] : undefined;
    if (!path) return text(req, res, fault, 404, "no such segment");
    return file(req, res, fault, path, CONTENT_TYPES.ts);
  }

  // Start text "YYYY-MM-DD:HH-MM" in the provider's clock, duration in minutes.
  function timeshift(req, res, fault, user, pass, duration, start, id, ext, variant) {
    if (!authed(user, pass)) return text(req, res, fault, 401, "");
    const ch = channel(id);
    if (!ch || !ch.tv_archive) return text(req, res, fault, 404, "no archive for this channel");
    if (!/^\d+$/.test(duration ?? "") || !/^\d{4}-\d{2}-\d{2}:\d{2}-\d{2}$/.test(start ?? "")) {
      return text(req, res, fault, 400, "bad timeshift request");
    }
    const answer = timeshiftAnswers[variant] ?? (ext === "ts" ? "ok" : 400);
    if (typeof answer === "number") return text(req, res, fault, answer, "timeshift variant refused");
    if (answer === "stream") return endlessArchive(req, res);
    if (typeof answer === "object") return pacedArchive(req, res, fault, answer.pace);
    if (answer === "hls") {
      const list = media.archiveHls.playlist.replace(/^archive(\d+)\.ts$/gm, (_, n) => `/timeshift/${encodeURIComponent(user)}/${encodeURIComponent(pass)}/archive/seg${n}.ts`);
      return send(req, res, fault, 200, { "content-type": CONTENT_TYPES.m3u8 }, list);
    }
    return file(req, res, fault, media.files[answer === "ok" ? "live.ts" : answer], CONTENT_TYPES.ts);
  }

  // The archive at `pace` times its bit rate, as a far provider would send it: a probe's range
  // answers at once.
  function pacedArchive(req, res, fault, pace) {
    const path = media.files["archive-long.ts"];
    if (req.headers.range === "bytes=0-1") return file(req, res, fault, path, CONTENT_TYPES.ts);
    const body = readFileSync(path);
    const perSecond = (body.length / ARCHIVE_SECONDS) * pace;
    const tickMs = 100;
    const step = Math.max(188, Math.round((perSecond * tickMs) / 1000));
    res.writeHead(200, { "content-type": CONTENT_TYPES.ts, "content-length": String(body.length) });
    let off = 0;
    const timer = setInterval(() => {
      if (res.destroyed || off >= body.length) {
        clearInterval(timer);
        return void res.end();
      }
      res.write(body.subarray(off, off + step));
      off += step;
    }, tickMs);
    res.on("close", () => clearInterval(timer));
  }

  // A server that ignores the range and streams the archive for as long as the client reads.
  function endlessArchive(req, res) {
    const chunk = readFileSync(media.files["live.ts"]);
    const entry = { bytes: 0, closed: false };
    timeshiftStreams.push(entry);
    res.writeHead(200, { "content-type": CONTENT_TYPES.ts });
    const pump = () => {
      while (!entry.closed && entry.bytes < 64 * MIB) {
        entry.bytes += chunk.length;
        if (!res.write(chunk)) return void res.once("drain", pump);
      }
      res.end();
    };
    res.on("close", () => { entry.closed = true; });
    pump();
  }

  async function listen() {
    await new Promise((r, j) => { server.once("error", j); server.listen(port, HOST, () => { server.off("error", j); r(); }); });
  }
  async function stop() {
    const closed = new Promise((r) => server.close(() => r()));
    server.closeAllConnections();
    await closed;
  }

  let closed = false;
  const fake = {
    name,
    url,
    host: HOST,
    port,
    // The live login: tests may change `account` (status, exp_date, active_cons, credentials).
    get username() { return account.username; },
    get password() { return account.password; },
    account,
    timeshiftAnswers,
    timeshiftStreams,
    // (title) => the title the short guide ("get_short_epg" and the simple tables) sends, or null.
    shortEpgTitle: null,
    catalogue,
    log,
    media,
    // Instance-wide when no path/action is given, else for that path (and action) only; the
    // path one wins. `times` limits it to the next n matching requests. null clears the
    // instance-wide fault.
    async setFault(fault, params = {}) {
      const f = typeof fault === "string" ? { kind: fault, ...params } : fault && { ...fault };
      if (f) checkFault(f);
      if (f && (f.path !== undefined || f.action !== undefined)) {
        pathFaults = pathFaults.filter((x) => x.path !== f.path || x.action !== f.action);
        pathFaults.unshift(f);
        return;
      }
      instanceFault = f;
      if (f?.kind === "refuse" && !refused) {
        refused = true;
        await stop();
      } else if (f?.kind !== "refuse" && refused && !closed) {
        refused = false;
        await listen();
      }
    },
    async clearFaults() {
      pathFaults = [];
      fake.release();
      await fake.setFault(null);
    },
    // Answers every request a "hold" fault keeps waiting.
    release() {
      openGate();
      gate = new Promise((r) => (openGate = r));
    },
    // Stream and API URLs for tests that do not build their own.
    apiUrl(action, params = {}) {
      const q = new URLSearchParams({ username: account.username, password: account.password });
      if (action) q.set("action", action);
      for (const [k, v] of Object.entries(params)) q.set(k, String(v));
      return `${url}/player_api.php?${q}`;
    },
    streamUrl(kind, id, ext) {
      return `${url}/${kind}/${encodeURIComponent(account.username)}/${encodeURIComponent(account.password)}/${id}.${ext}`;
    },
    async close() {
      if (closed) return;
      closed = true;
      if (!refused) await stop();
    },
  };
  return fake;
}

// A primary and `mirrors` backup servers, each with its own credentials; the catalogue is one
// shared object unless `shareCatalogue` is false.
export async function startFakeProviders({ mirrors = 2, shareCatalogue = true, ...options } = {}) {
  const catalogue = options.catalogue ?? makeCatalogue();
  const all = [];
  for (let i = 0; i <= mirrors; i++) {
    all.push(await startFakeProvider({
      ...options,
      name: i === 0 ? "primary" : `mirror${i}`,
      username: i === 0 ? options.username ?? "alice" : `alice-m${i}`,
      password: i === 0 ? options.password ?? "s3cret!" : `m${i}-pass`,
      catalogue: shareCatalogue ? catalogue : makeCatalogue(),
    }));
  }
  return {
    primary: all[0],
    mirrors: all.slice(1),
    all,
    clearLogs: () => all.forEach((f) => f.log.clear()),
    close: () => Promise.all(all.map((f) => f.close())),
  };
}

