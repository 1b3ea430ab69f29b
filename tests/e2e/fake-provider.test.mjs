// The fake provider answers like an Xtream panel (checked with an independent npm client),
// serves media that ffprobe reads, honours ranges, and its fault switches and log behave.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { pathToFileURL } from "node:url";
import { gunzipSync } from "node:zlib";
import { promisify } from "node:util";
import { ROOT } from "../support/harness.mjs";
import { startFakeProvider, startFakeProviders, MIB, REJECTION } from "../support/fake-provider.mjs";

const run = promisify(execFile);
const b64 = (s) => Buffer.from(s, "base64").toString("utf8");

let fake;
before(async () => {
  fake = await startFakeProvider();
});
after(() => fake?.close());

async function get(url, init) {
  const r = await fetch(url, init);
  const body = Buffer.from(await r.arrayBuffer());
  return { status: r.status, type: r.headers.get("content-type") ?? "", headers: r.headers, body, text: body.toString("utf8") };
}

describe("answers", () => {
  const p = () => ({ u: encodeURIComponent(fake.username), pw: encodeURIComponent(fake.password) });
  // [name, url builder, status, content type prefix, check(response)]
  const cases = [
    ["account info without action", () => fake.apiUrl(""), 200, "application/json", (r) => {
      const { user_info: ui, server_info: si } = JSON.parse(r.text);
      assert.equal(ui.auth, 1);
      assert.equal(ui.status, "Active");
      assert.ok(Number(ui.exp_date) * 1000 > Date.now());
      assert.deepEqual(ui.allowed_output_formats, ["m3u8", "ts", "rtmp"]);
      assert.equal(si.port, String(fake.port));
      assert.match(si.time_now, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
      assert.equal(typeof si.timestamp_now, "number");
    }],
    ["get_account_info is the account", () => fake.apiUrl("get_account_info"), 200, "application/json",
      (r) => assert.equal(JSON.parse(r.text).user_info.status, "Active")],
    ["wrong password is the rejection", () => fake.apiUrl("get_live_streams").replace(/password=[^&]*/, "password=nope"), 200, "application/json",
      (r) => assert.deepEqual(JSON.parse(r.text), REJECTION)],
    ["no credentials is the rejection", () => `${fake.url}/player_api.php`, 200, "application/json",
      (r) => assert.deepEqual(JSON.parse(r.text), REJECTION)],
    ["live categories", () => fake.apiUrl("get_live_categories"), 200, "application/json", (r) => {
      const cats = JSON.parse(r.text);
      assert.equal(cats.length, 3);
      for (const c of cats) assert.equal(typeof c.category_id, "string");
    }],
    ["vod categories", () => fake.apiUrl("get_vod_categories"), 200, "application/json", (r) => assert.equal(JSON.parse(r.text).length, 2)],
    ["series categories", () => fake.apiUrl("get_series_categories"), 200, "application/json", (r) => assert.equal(JSON.parse(r.text).length, 2)],
    ["live streams", () => fake.apiUrl("get_live_streams"), 200, "application/json", (r) => {
      const list = JSON.parse(r.text);
      assert.equal(list.length, 8);
      assert.ok(list.every((c) => c.epg_channel_id));
      assert.deepEqual(list.filter((c) => c.tv_archive === 1).map((c) => c.stream_id), [103]);
      assert.ok(list.some((c) => c.name === "<b>News</b>"));
      assert.ok(list[0].stream_icon.startsWith(`${fake.url}/images/`));
    }],
    ["live streams of one category", () => fake.apiUrl("get_live_streams", { category_id: 2 }), 200, "application/json", (r) => {
      const list = JSON.parse(r.text);
      assert.deepEqual(list.map((c) => c.stream_id), [103, 104, 107]);
    }],
    ["vod streams mix containers", () => fake.apiUrl("get_vod_streams"), 200, "application/json", (r) => {
      const list = JSON.parse(r.text);
      assert.equal(list.length, 5);
      assert.deepEqual([...new Set(list.map((m) => m.container_extension))].sort(), ["avi", "mkv", "mp4"]);
    }],
    ["series", () => fake.apiUrl("get_series"), 200, "application/json", (r) => assert.equal(JSON.parse(r.text).length, 2)],
    ["vod info", () => fake.apiUrl("get_vod_info", { vod_id: 202 }), 200, "application/json", (r) => {
      const v = JSON.parse(r.text);
      assert.equal(v.movie_data.stream_id, 202);
      assert.equal(v.movie_data.container_extension, "mkv");
      assert.equal(v.info.name, "Das Boot");
    }],
    ["vod info of an unknown id", () => fake.apiUrl("get_vod_info", { vod_id: 9 }), 200, "application/json",
      (r) => assert.deepEqual(JSON.parse(r.text).info, [])],
    ["series info", () => fake.apiUrl("get_series_info", { series_id: 301, series: 301 }), 200, "application/json", (r) => {
      const s = JSON.parse(r.text);
      assert.equal(s.seasons.length, 2);
      assert.deepEqual(Object.keys(s.episodes), ["1", "2"]);
      assert.deepEqual(s.episodes["2"].map((e) => e.id), ["4004", "4005"]);
    }],
    ["short EPG, base64 texts, current programme first", () => fake.apiUrl("get_short_epg", { stream_id: 101, limit: 3 }), 200, "application/json", (r) => {
      const rows = JSON.parse(r.text).epg_listings;
      assert.equal(rows.length, 3);
      const now = Date.now() / 1000;
      assert.ok(Number(rows[0].start_timestamp) <= now && now < Number(rows[0].stop_timestamp));
      assert.ok(b64(rows[0].title).length > 0);
      assert.match(b64(rows[0].description), /Sendung/);
    }],
    ["short EPG of an unknown channel", () => fake.apiUrl("get_short_epg", { stream_id: 9, limit: 3 }), 200, "application/json",
      (r) => assert.deepEqual(JSON.parse(r.text), { epg_listings: [] })],
    ...["get_simple_data_table", "get_simple_date_table"].map((action) => [
      `${action} lists the archive`, () => fake.apiUrl(action, { stream_id: 103 }), 200, "application/json", (r) => {
        const rows = JSON.parse(r.text).epg_listings;
        assert.equal(rows.filter((x) => x.now_playing === 1).length, 1);
        assert.ok(rows.filter((x) => x.has_archive === 1).length >= 71);
      }]),
    ["m3u_plus playlist", () => `${fake.url}/get.php?username=${p().u}&password=${p().pw}&type=m3u_plus&output=ts`, 200, "audio/x-mpegurl", (r) => {
      const lines = r.text.trim().split("\n");
      assert.match(lines[0], /^#EXTM3U url-tvg="http:\/\/127\.0\.0\.1:\d+\/xmltv\.php\?/);
      const inf = lines.filter((l) => l.startsWith("#EXTINF"));
      assert.equal(inf.length, 8);
      assert.match(inf[0], /^#EXTINF:-1 tvg-id="daserste\.de" tvg-name="Das Erste HD" tvg-logo="http[^"]+" group-title="Deutschland – Öffentlich",Das Erste HD$/);
      assert.match(inf[2], /catchup="xc" catchup-days="3"/);
      assert.equal(lines[2], fake.streamUrl("live", 101, "ts"));
    }],
    ["m3u8 output", () => `${fake.url}/get.php?username=${p().u}&password=${p().pw}&type=m3u_plus&output=m3u8`, 200, "audio/x-mpegurl",
      (r) => assert.ok(r.text.includes(fake.streamUrl("live", 108, "m3u8")))],
    ["plain m3u playlist", () => `${fake.url}/get.php?username=${p().u}&password=${p().pw}&type=m3u&output=hls`, 200, "audio/x-mpegurl", (r) => {
      const lines = r.text.trim().split("\n");
      assert.deepEqual(lines.slice(0, 3), ["#EXTM3U", "#EXTINF:-1,Das Erste HD", fake.streamUrl("live", 101, "m3u8")]);
    }],
    ["playlist with wrong credentials", () => `${fake.url}/get.php?username=x&password=y&type=m3u_plus`, 401, "", () => {}],
    ["xmltv", () => `${fake.url}/xmltv.php?username=${p().u}&password=${p().pw}`, 200, "application/xml", (r) => {
      assert.match(r.text, /<tv generator-info-name=/);
      assert.equal(r.text.match(/<channel /g).length, 8);
      assert.match(r.text, /<title lang="de">&lt;b&gt;News&lt;\/b&gt;<\/title>/);
      assert.match(r.text, /<programme start="\d{14} [+-]\d{4}" stop="\d{14} [+-]\d{4}" channel="arte\.fr" catchup-id="\d+">/);
    }],
    ["live ts", () => fake.streamUrl("live", 101, "ts"), 200, "video/mp2t", (r) => assert.equal(r.body[0], 0x47)],
    ["live m3u8 points at segments", () => fake.streamUrl("live", 101, "m3u8"), 200, "application/vnd.apple.mpegurl",
      (r) => assert.match(r.text, new RegExp(`^/hls/${p().u}/${p().pw}/101/seg0\\.ts$`, "m"))],
    ["unknown channel", () => fake.streamUrl("live", 999, "ts"), 404, "", () => {}],
    ["movie in its container", () => fake.streamUrl("movie", 201, "mp4"), 200, "video/mp4", () => {}],
    ["movie under another container", () => fake.streamUrl("movie", 201, "mkv"), 404, "", () => {}],
    ["avi movie", () => fake.streamUrl("movie", 203, "avi"), 200, "video/x-msvideo", () => {}],
    ["episode", () => fake.streamUrl("series", 4002, "mkv"), 200, "video/x-matroska", () => {}],
    ["stream with wrong credentials", () => `${fake.url}/movie/alice/nope/201.mp4`, 401, "", () => {}],
    ["timeshift path form", () => `${fake.url}/timeshift/${p().u}/${p().pw}/60/2026-12-15:10-00/103.ts`, 200, "video/mp2t", () => {}],
    ["timeshift query form", () => `${fake.url}/streaming/timeshift.php?username=${p().u}&password=${p().pw}&stream=103&start=2026-12-15%3A10-00&duration=60`, 200, "video/mp2t", () => {}],
    ["timeshift of a channel without archive", () => `${fake.url}/timeshift/${p().u}/${p().pw}/60/2026-12-15:10-00/101.ts`, 404, "", () => {}],
    ["timeshift with a malformed start", () => `${fake.url}/timeshift/${p().u}/${p().pw}/60/2026-12-15T10:00/103.ts`, 400, "", () => {}],
    ["logo", () => `${fake.url}/images/live-101.png`, 200, "image/png", (r) => assert.equal(r.body.subarray(1, 4).toString(), "PNG")],
  ];
  for (const [name, url, status, type, check] of cases) {
    test(name, async () => {
      const r = await get(url());
      assert.equal(r.status, status, r.text.slice(0, 200));
      assert.ok(r.type.startsWith(type), r.type);
      check(r);
    });
  }

  test("clock and zone drive server time and listings", async () => {
    const now = Date.UTC(2024, 0, 1, 12, 30);
    const f = await startFakeProvider({ now: () => now, timezone: "Europe/Berlin" });
    try {
      const si = JSON.parse((await get(f.apiUrl(""))).text).server_info;
      assert.equal(si.timestamp_now, now / 1000);
      assert.equal(si.time_now, "2024-01-01 13:30:00");
      const [row] = JSON.parse((await get(f.apiUrl("get_short_epg", { stream_id: 101, limit: 1 }))).text).epg_listings;
      assert.equal(row.start, "2024-01-01 13:00:00");
      assert.equal(row.start_timestamp, String(Date.UTC(2024, 0, 1, 12) / 1000));
      const xml = (await get(`${f.url}/xmltv.php?username=${f.username}&password=${encodeURIComponent(f.password)}`)).text;
      assert.match(xml, /start="20240101130000 \+0100" stop="20240101140000 \+0100" channel="daserste\.de"/);
    } finally {
      await f.close();
    }
  });
});

describe("independent Xtream client", () => {
  let Xtream;
  let standardizedSerializer;
  before(async () => {
    const require = createRequire(join(ROOT, "web", "package.json"));
    const dist = dirname(require.resolve("@iptv/xtream-api"));
    ({ Xtream } = await import(pathToFileURL(join(dist, "index.js"))));
    ({ standardizedSerializer } = await import(pathToFileURL(join(dist, "standardized.js"))));
  });

  test("parses account, categories, streams and details as sent", async () => {
    const x = new Xtream({ url: fake.url, username: fake.username, password: fake.password, preferredFormat: "m3u8" });
    const profile = await x.getProfile();
    assert.equal(profile.status, "Active");
    assert.equal((await x.getServerInfo()).timezone, "Europe/Berlin");
    assert.equal((await x.getChannelCategories()).length, 3);
    const channels = await x.getChannels({ categoryId: 3 });
    assert.deepEqual(channels.map((c) => c.stream_id), [105, 106, 108]);
    assert.equal(channels[0].url, fake.streamUrl("live", 105, "m3u8"));
    const movies = await x.getMovies();
    const movie = await x.getMovie({ movieId: movies[1].stream_id });
    assert.equal(movie.url, fake.streamUrl("movie", 202, "mkv"));
    await assert.rejects(x.getMovie({ movieId: 9 }), /Movie Not Found/);
    const show = await x.getShow({ showId: 301 });
    assert.equal(show.episodes["1"][1].url, fake.streamUrl("series", 4002, "mkv"));
    await assert.rejects(x.getShow({ showId: 9 }), /Show Not Found/);
    const epg = await x.getFullEPG({ channelId: 103 });
    assert.ok(epg.epg_listings.length > 0);
  });

  test("its standardized serializer accepts every answer", async () => {
    const x = new Xtream({ url: fake.url, username: fake.username, password: fake.password, serializer: standardizedSerializer });
    const profile = await x.getProfile();
    assert.equal(profile.maxConnections, 2);
    assert.ok(profile.expiresAt.getTime() > Date.now());
    assert.ok(!Number.isNaN((await x.getServerInfo()).timeNow.getTime()));
    assert.deepEqual((await x.getMovieCategories()).map((c) => c.id), ["11", "12"]);
    assert.equal((await x.getShowCategories()).length, 2);
    const channels = await x.getChannels();
    assert.equal(channels.length, 8);
    assert.deepEqual(channels.find((c) => c.id === "103"), { ...channels.find((c) => c.id === "103"), tvArchive: true, tvArchiveDuration: 3, epgId: "arte.fr", categoryIds: ["2"] });
    const movies = await x.getMovies();
    assert.equal(movies.length, 5);
    for (const m of movies) {
      const detail = await x.getMovie({ movieId: m.id });
      assert.equal(detail.id, m.id);
      assert.ok(detail.cover.startsWith(fake.url));
      assert.equal((await fetch(detail.url, { method: "HEAD" })).status, 200, detail.url);
    }
    for (const s of await x.getShows()) {
      const show = await x.getShow({ showId: s.id });
      assert.ok(show.seasons.length > 0);
      for (const season of show.seasons) {
        assert.equal(season.episodes.length, season.episodeCount);
        for (const e of season.episodes) assert.equal((await fetch(e.url, { method: "HEAD" })).status, 200, e.url);
      }
    }
    const [now] = await x.getShortEPG({ channelId: 108, limit: 1 });
    assert.equal(now.channelId, "news.example");
    assert.ok(!Number.isNaN(now.start.getTime()));
  });
});

describe("faults", () => {
  const api = (action = "get_live_categories") => fake.apiUrl(action);

  test("refuse closes the port and reopens it on clear", async () => {
    await fake.setFault("refuse");
    await assert.rejects(fetch(api()), (e) => e.cause?.code === "ECONNREFUSED");
    await fake.clearFaults();
    assert.equal((await fetch(api())).status, 200);
  });

  test("reset drops the connection after the request is logged", async () => {
    fake.log.clear();
    await fake.setFault("reset");
    await assert.rejects(fetch(api()));
    await fake.clearFaults();
    assert.deepEqual(fake.log.lines(), ["GET /player_api.php?action=get_live_categories"]);
  });

  test("error answers a status with an HTML body", async () => {
    for (const status of [500, 503]) {
      await fake.setFault("error", { status });
      const r = await get(api());
      assert.equal(r.status, status);
      assert.ok(r.type.startsWith("text/html"));
    }
    await fake.clearFaults();
  });

  test("hang never answers", async () => {
    await fake.setFault("hang");
    await assert.rejects(fetch(api(), { signal: AbortSignal.timeout(300) }), (e) => e.name === "TimeoutError");
    await fake.clearFaults();
  });

  test("slow trickles the same body in many chunks", async () => {
    const whole = (await get(api())).text;
    await fake.setFault("slow", { chunkBytes: 40, intervalMs: 2 });
    const r = await fetch(api());
    let chunks = 0;
    let text = "";
    const dec = new TextDecoder();
    for await (const c of r.body) {
      chunks++;
      text += dec.decode(c, { stream: true });
    }
    await fake.clearFaults();
    assert.equal(text, whole);
    assert.ok(chunks >= Math.floor(Buffer.byteLength(whole) / 40) - 1, `${chunks} chunks`);
  });

  test("wrong type keeps the body and changes the content type", async () => {
    await fake.setFault("wrong-type");
    const r = await get(api());
    await fake.clearFaults();
    assert.ok(r.type.startsWith("text/html"));
    assert.equal(JSON.parse(r.text).length, 3);
  });

  for (const chunked of [false, true]) {
    test(`oversize sends a rejection one byte over 1 MiB${chunked ? " without a length" : ""}`, async () => {
      await fake.setFault("oversize", { chunked });
      const r = await get(api());
      await fake.clearFaults();
      assert.equal(r.status, 200);
      assert.equal(r.body.length, MIB + 1);
      assert.equal(r.headers.get("content-length"), chunked ? null : String(MIB + 1));
      assert.deepEqual(JSON.parse(r.text), REJECTION);
    });
  }

  test("a path or action fault wins over the instance fault, and times runs out", async () => {
    await fake.setFault("hang");
    await fake.setFault({ kind: "error", path: "/player_api.php", status: 502 });
    await fake.setFault({ kind: "respond", path: "/player_api.php", action: "get_vod_categories", status: 200, headers: { "content-type": "application/json" }, body: '{"user_info":{"auth":"0"}}' });
    assert.equal((await get(api("get_live_categories"))).status, 502);
    assert.equal((await get(api("get_vod_categories"))).text, '{"user_info":{"auth":"0"}}');
    await assert.rejects(fetch(`${fake.url}/get.php`, { signal: AbortSignal.timeout(200) }));
    await fake.clearFaults();
    await fake.setFault("error", { times: 2 });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await fetch(api())).status);
    assert.deepEqual(statuses, [500, 500, 200]);
  });

  test("faults apply to media too", async () => {
    await fake.setFault({ kind: "error", path: "/movie/alice/s3cret!/201.mp4" });
    assert.equal((await fetch(fake.streamUrl("movie", 201, "mp4"))).status, 500);
    assert.equal((await fetch(fake.streamUrl("movie", 205, "mkv"))).status, 200);
    await fake.clearFaults();
  });

  test("cut sends a stream without a length and ends it after the bytes", async () => {
    const url = fake.streamUrl("live", 101, "ts");
    const whole = (await get(url)).body;
    await fake.setFault({ kind: "cut", path: new URL(url).pathname, bytes: 1000 });
    const r = await get(url);
    await fake.clearFaults();
    assert.equal(r.status, 200);
    assert.equal(r.headers.get("content-length"), null);
    assert.deepEqual(r.body, whole.subarray(0, 1000));
  });

  test("hold keeps the answer until released", async () => {
    await fake.setFault({ kind: "hold", path: "/xmltv.php" });
    fake.log.clear();
    let settled = false;
    const pending = get(`${fake.url}/xmltv.php?username=${fake.username}&password=${encodeURIComponent(fake.password)}`).then((r) => {
      settled = true;
      return r;
    });
    while (!fake.log.some((e) => e.path === "/xmltv.php")) await new Promise((r) => setImmediate(r));
    // The guide is built and held once the request is in: nothing goes out until the release.
    await new Promise((r) => setImmediate(r));
    assert.equal(settled, false);
    fake.release();
    assert.equal((await pending).status, 200);
    await fake.clearFaults();
  });

  test("unknown faults are refused", async () => {
    await assert.rejects(fake.setFault("explode"), /unknown fault/);
    await assert.rejects(fake.setFault({ kind: "refuse", path: "/get.php" }), /whole instance/);
  });
});

test("the log holds each request with its query and headers, in order", async () => {
  fake.log.clear();
  const auth = `Basic ${Buffer.from("alice:s3cret!").toString("base64")}`;
  await fetch(fake.apiUrl("get_vod_info", { vod_id: 202 }), { headers: { "user-agent": "TestAgent/1", authorization: auth } });
  await fetch(fake.streamUrl("movie", 202, "mkv"), { method: "HEAD" });
  await fetch(fake.apiUrl(""));
  assert.deepEqual(fake.log.lines(), [
    "GET /player_api.php?action=get_vod_info",
    "HEAD /movie/alice/s3cret!/202.mkv",
    "GET /player_api.php",
  ]);
  const [first] = fake.log;
  assert.deepEqual(first.query, { username: "alice", password: "s3cret!", action: "get_vod_info", vod_id: "202" });
  assert.equal(first.headers["user-agent"], "TestAgent/1");
  assert.equal(first.headers.authorization, auth);
  assert.equal(typeof first.time, "number");
  fake.log.clear();
  assert.equal(fake.log.length, 0);
});

describe("ranges", () => {
  const url = () => fake.streamUrl("movie", 202, "mkv");
  const bytes = () => readFileSync(fake.media.files["movie.mkv"]);
  // [Range header, status, content-range (size → text), body (file → expected bytes)]
  const cases = [
    ["bytes=0-0", 206, (n) => `bytes 0-0/${n}`, (b) => b.subarray(0, 1)],
    ["bytes=100-199", 206, (n) => `bytes 100-199/${n}`, (b) => b.subarray(100, 200)],
    ["bytes=1000-", 206, (n) => `bytes 1000-${n - 1}/${n}`, (b) => b.subarray(1000)],
    ["bytes=-64", 206, (n) => `bytes ${n - 64}-${n - 1}/${n}`, (b) => b.subarray(b.length - 64)],
    ["bytes=0-99999999", 206, (n) => `bytes 0-${n - 1}/${n}`, (b) => b],
    [(n) => `bytes=${n}-`, 416, (n) => `bytes */${n}`, () => Buffer.alloc(0)],
    ["bytes=0-1,5-9", 200, () => null, (b) => b],
    ["bytes=9-5", 200, () => null, (b) => b],
  ];
  for (const [range, status, contentRange, expected] of cases) {
    test(`Range ${typeof range === "string" ? range : "past the end"}`, async () => {
      const file = bytes();
      const r = await get(url(), { headers: { range: typeof range === "string" ? range : range(file.length) } });
      assert.equal(r.status, status);
      assert.equal(r.headers.get("content-range"), contentRange(file.length));
      assert.ok(r.body.equals(expected(file)));
    });
  }

  test("HEAD gives the headers of GET without a body", async () => {
    const size = bytes().length;
    for (const [headers, status, length] of [[{}, 200, size], [{ range: "bytes=0-0" }, 206, 1]]) {
      const r = await get(url(), { method: "HEAD", headers });
      assert.equal(r.status, status);
      assert.equal(r.headers.get("content-length"), String(length));
      assert.equal(r.headers.get("accept-ranges"), "bytes");
      assert.equal(r.body.length, 0);
    }
  });
});

describe("primary and mirrors", () => {
  test("each instance takes its own credentials only", async () => {
    const set = await startFakeProviders({ mirrors: 2 });
    try {
      for (const f of set.all) {
        for (const other of set.all) {
          const body = JSON.parse((await get(other.apiUrl("").replace(other.url, f.url))).text);
          assert.equal(body.user_info.auth, f === other ? 1 : 0, `${other.name} creds on ${f.name}`);
        }
        assert.equal(f.log.length, 3);
      }
    } finally {
      await set.close();
    }
  });

  test("credentials with reserved characters work in every URL form", async () => {
    const f = await startFakeProvider({ username: "jo ë", password: "p/ss?#&+" });
    try {
      assert.equal(JSON.parse((await get(f.apiUrl(""))).text).user_info.auth, 1);
      assert.equal((await get(f.streamUrl("movie", 201, "mp4"), { method: "HEAD" })).status, 200);
      const q = new URLSearchParams({ username: f.username, password: f.password, type: "m3u_plus" });
      const list = (await get(`${f.url}/get.php?${q}`)).text;
      const live = list.split("\n")[2];
      assert.equal(live, f.streamUrl("live", 101, "ts"));
      assert.equal((await get(live, { method: "HEAD" })).status, 200);
    } finally {
      await f.close();
    }
  });

  for (const shareCatalogue of [true, false]) {
    test(`catalogue ${shareCatalogue ? "shared" : "separate"}`, async () => {
      const set = await startFakeProviders({ mirrors: 1, shareCatalogue });
      try {
        set.primary.catalogue.live.streams.pop();
        const n = JSON.parse((await get(set.mirrors[0].apiUrl("get_live_streams"))).text).length;
        assert.equal(n, shareCatalogue ? 7 : 8);
      } finally {
        await set.close();
      }
    });
  }

  test("a closed primary refuses while a mirror answers", async () => {
    const set = await startFakeProviders({ mirrors: 1 });
    await set.primary.close();
    try {
      await assert.rejects(fetch(set.primary.apiUrl("")), (e) => e.cause?.code === "ECONNREFUSED");
      assert.equal((await fetch(set.mirrors[0].apiUrl(""))).status, 200);
    } finally {
      await set.close();
    }
  });
});

describe("xmltv gzip", () => {
  let gz;
  before(async () => {
    gz = await startFakeProvider({ xmltvGzip: true });
  });
  after(() => gz?.close());
  const url = () => `${gz.url}/xmltv.php?username=${gz.username}&password=${encodeURIComponent(gz.password)}`;

  test("the body is gzip and decodes to the guide", async () => {
    const r = await get(url());
    assert.equal(r.status, 200);
    assert.deepEqual([...r.body.subarray(0, 2)], [0x1f, 0x8b]);
    assert.equal(r.headers.get("content-encoding"), null);
    const xml = gunzipSync(r.body).toString("utf8");
    assert.match(xml, /^<\?xml version="1\.0" encoding="UTF-8"\?>/);
    assert.ok(xml.match(/<programme /g).length > 100);
  });

  test("conditional requests get 304", async () => {
    const first = await get(url());
    for (const headers of [{ "if-none-match": first.headers.get("etag") }, { "if-modified-since": first.headers.get("last-modified") }]) {
      const r = await get(url(), { headers });
      assert.equal(r.status, 304);
      assert.equal(r.body.length, 0);
    }
    assert.equal((await get(url(), { headers: { "if-none-match": '"other"' } })).status, 200);
  });
});

describe("media", () => {
  async function probe(target) {
    const { stdout } = await run("ffprobe", ["-v", "error", "-show_entries", "format=format_name,duration:stream=codec_type,codec_name:stream_tags=language", "-of", "json", target]);
    const j = JSON.parse(stdout);
    return { format: j.format.format_name, duration: Number(j.format.duration), streams: j.streams.map((s) => `${s.codec_type}:${s.codec_name}${s.tags?.language && s.tags.language !== "und" ? `:${s.tags.language}` : ""}`) };
  }
  // [label, URL builder, format, streams]
  const cases = [
    ["H.264/AAC MP4", () => fake.streamUrl("movie", 201, "mp4"), /mp4/, ["video:h264", "audio:aac"]],
    ["Matroska with AAC and AC-3", () => fake.streamUrl("movie", 202, "mkv"), /matroska/, ["video:h264", "audio:aac:eng", "audio:ac3:fra"]],
    ["AVI", () => fake.streamUrl("movie", 203, "avi"), /avi/, ["video:mpeg4", "audio:mp3"]],
    ["MPEG-TS live", () => fake.streamUrl("live", 101, "ts"), /mpegts/, ["video:h264", "audio:aac"]],
    ["HLS live", () => fake.streamUrl("live", 101, "m3u8"), /hls/, ["video:h264", "audio:aac"]],
    ["timeshift", () => `${fake.url}/timeshift/${fake.username}/${encodeURIComponent(fake.password)}/60/2026-12-15:10-00/103.ts`, /mpegts/, ["video:h264", "audio:aac"]],
  ];
  for (const [label, url, format, streams] of cases) {
    test(`${label} probes over HTTP`, async () => {
      const p = await probe(url());
      assert.match(p.format, format);
      assert.deepEqual(p.streams.filter((s) => !s.startsWith("data")), streams);
      assert.ok(p.duration > 2 && p.duration < 4, String(p.duration));
    });
  }
});
