// The fake provider's catalogue: a small, fixed set of categories, channels, movies and series in
// the shape Xtream panels send (ids and dates often as strings, arrays where panels send arrays),
// and a guide generated around a clock. Image URLs hold "{BASE}", replaced by the answering server.

const ADDED = 1700000000;
const day = 86400;

const b64 = (s) => Buffer.from(s, "utf8").toString("base64");

// Stream facts a panel reports from its own ffprobe run.
const VIDEO = { index: 0, codec_name: "h264", codec_type: "video", profile: "High", width: 160, height: 120, pix_fmt: "yuv420p", r_frame_rate: "10/1" };
const VIDEO_MPEG4 = { index: 0, codec_name: "mpeg4", codec_type: "video", profile: "Simple Profile", width: 160, height: 120, pix_fmt: "yuv420p", r_frame_rate: "10/1" };
const AUDIO = {
  mp4: { index: 1, codec_name: "aac", codec_type: "audio", sample_rate: "48000", channels: 1, tags: { language: "und" } },
  mkv: { index: 1, codec_name: "aac", codec_type: "audio", sample_rate: "48000", channels: 1, tags: { language: "eng" } },
  avi: { index: 1, codec_name: "mp3", codec_type: "audio", sample_rate: "48000", channels: 1, tags: {} },
};

const LIVE_CATEGORIES = [
  ["1", "Deutschland – Öffentlich"],
  ["2", "Français"],
  ["3", "Ελληνικά & 日本語"],
];

// [id, name, category, epg id, archive days]
const CHANNELS = [
  [101, "Das Erste HD", "1", "daserste.de", 0],
  [102, "ZDF HD", "1", "zdf.de", 0],
  [103, "Arte Français", "2", "arte.fr", 3],
  [104, "France 24", "2", "france24.fr", 0],
  [105, "ΕΡΤ1", "3", "ert1.gr", 0],
  [106, "NHK ワールド", "3", "nhkworld.jp", 0],
  [107, "TV5Monde Été", "2", "tv5monde.fr", 0],
  [108, "<b>News</b>", "3", "news.example", 0],
];

const VOD_CATEGORIES = [
  ["11", "Filme – Drama"],
  ["12", "Comédies françaises"],
];
const VARIANT_CATEGORY = ["13", "Varianten"];
const PLAYBACK_CATEGORY = ["14", "Wiedergabe"];

// [id, name, category, container, year, tmdb, rating]
const MOVIES = [
  [201, "Amélie", "12", "mp4", "2001", 194, "7.9"],
  [202, "Das Boot", "11", "mkv", "1981", 387, "8.1"],
  [203, "Ζορμπάς ο Έλληνας", "11", "avi", "1964", 10955, "7.6"],
  [204, "<b>News</b> – Der Film", "11", "mp4", "2020", 0, "5.2"],
  [205, "Le Dîner de cons", "12", "mkv", "1998", 9421, "7.7"],
];

// Movies that really play for a while, for the detail page and its player: [id, name, container,
// seconds, files by requested extension (the media file each answers with; a missing extension is a 404)].
const PLAYBACK_MOVIES = [
  [301, "Lange Testfahrt", "mp4", 90, { mp4: "movie-long.mp4" }],
  [302, "WebM – Unterwegs", "webm", 12, { webm: "movie.webm" }],
  [303, "Zwei Tonspuren", "mp4", 30, { mp4: "two-audio.mp4" }],
  [304, "AVI mit Geschwister", "avi", 90, { avi: "movie.avi", mp4: "movie-long.mp4" }],
  [305, "Matroska ohne Remux", "mkv", 3, { mkv: "movie.mkv" }],
  [306, "Verschwunden", "mp4", 90, {}],
  // Served once a test made it with ensureRemuxMedia (fake-media.mjs); a 404 before that.
  [307, "Lange Matroska", "mkv", 900, { mkv: "movie-remux.mkv" }],
  [308, "WebM mit zwei Tonspuren", "webm", 12, { webm: "two-audio.webm" }],
];

// Episodes that really play for a while under `playback`: episode id → [seconds, files by extension].
const PLAYBACK_EPISODES = new Map([
  ["4001", [90, { mp4: "movie-long.mp4" }]],
]);

const SERIES_CATEGORIES = [
  ["21", "Séries"],
  ["22", "Doku-Reihen"],
];

// [id, name, category, year, tmdb, seasons: [[episode id, title, container], ...] per season]
const SERIES = [
  [301, "Les Revenants", "21", "2012", 44305, [
    [["4001", "<i>Camille</i>", "mp4"], ["4002", "Simon", "mkv"], ["4003", "Julie", "mp4"]],
    [["4004", "L’Enfant", "mkv"], ["4005", "Milan", "mp4"]],
  ]],
  [302, "Planet Erde – Ökosysteme", "22", "2006", 1044, [
    [["4006", "Von Pol zu Pol", "mp4"], ["4007", "Gebirge", "mkv"]],
  ]],
];

const TITLES = ["Journal de 20 h", "Ειδήσεις της ημέρας", "<b>News</b>", "Café & Kultur", "ニュースウオッチ", "Wetter – Ausblick"];

const icon = (kind, id) => `{BASE}/images/${kind}-${id}.png`;

// `count` beyond the table repeats it with fresh ids, for guides the size of real providers'.
function liveRows(count) {
  const rows = [...CHANNELS];
  for (let i = rows.length; i < (count ?? 0); i++) {
    const [, name, cat, epg, archive] = CHANNELS[i % CHANNELS.length];
    rows.push([900000 + i, `${name} ${i}`, cat, epg ? `${epg}.${i}` : epg, archive]);
  }
  return rows;
}

function liveStreams(count) {
  return liveRows(count).map(([id, name, cat, epg, archive], i) => ({
    num: i + 1,
    name,
    stream_type: "live",
    stream_id: id,
    stream_icon: icon("live", id),
    epg_channel_id: epg,
    added: String(ADDED + i * day),
    is_adult: 0,
    category_id: cat,
    category_ids: [Number(cat)],
    custom_sid: "",
    tv_archive: archive ? 1 : 0,
    direct_source: "",
    tv_archive_duration: archive,
    thumbnail: "",
  }));
}

// Language and quality variants as providers list them, `count` titles from id 500000 on: every
// title in English with a year and a quality word, in German with the year only in its own field,
// every third also in French and every seventh twice in English; every fourth carries a tmdb id
// (on its English row only), ratings are left empty on every fifth.
export function variantRows(count) {
  const rows = [];
  for (let i = 0; i < (count ?? 0); i++) {
    const t = `Title ${String(i).padStart(4, "0")}`;
    const id = 500000 + i * 4;
    const tmdb = i % 4 === 0 ? 800000 + i : 0;
    const rating = i % 5 === 0 ? "" : String((i % 90) / 10 + 1);
    rows.push([id, `EN - ${t} (2014) 1080p`, "13", "mp4", "", tmdb, rating]);
    rows.push([id + 1, `DE - ${t}`, "13", "mkv", "2014", 0, rating]);
    if (i % 3 === 0) rows.push([id + 2, `FR - ${t} (2014)`, "13", "mp4", "", 0, rating]);
    if (i % 7 === 0) rows.push([id + 3, `EN - ${t} (2014) 1080p`, "13", "mp4", "", 0, rating]);
  }
  return rows;
}

function playbackRows(on) {
  return on ? PLAYBACK_MOVIES.map(([id, name, ext]) => [id, name, PLAYBACK_CATEGORY[0], ext, "2019", 0, "6.4"]) : [];
}

function vodStreams(variants, playback) {
  const extra = new Map(playback ? PLAYBACK_MOVIES.map(([id, , , seconds, files]) => [id, { seconds, files }]) : []);
  return [...MOVIES, ...variantRows(variants), ...playbackRows(playback)].map(([id, name, cat, ext, year, tmdb, rating], i) => ({
    ...(extra.has(id) ? { files: extra.get(id).files, seconds: extra.get(id).seconds } : {}),
    num: i + 1,
    name,
    title: name,
    year,
    stream_type: "movie",
    stream_id: id,
    stream_icon: icon("movie", id),
    rating,
    rating_5based: Math.round(Number(rating) * 5) / 10,
    tmdb: tmdb ? String(tmdb) : "",
    genre: cat === "12" ? "Comédie, Romance" : "Drama",
    added: String(ADDED + i * day),
    is_adult: 0,
    episode_run_time: 0,
    category_id: cat,
    category_ids: [Number(cat)],
    container_extension: ext,
    custom_sid: "",
    direct_source: "",
    release_date: `${year}-04-25`,
    cast: "Anna Müller, Jean Dupont",
    director: "Zoë Ørsted",
    plot: `${name}: ein kurzer Testfilm.`,
    youtube_trailer: "",
  }));
}

function vodInfo(movie) {
  const { stream_id, name, year, added, category_id, category_ids, container_extension, tmdb } = movie;
  return {
    info: {
      kinopoisk_url: "",
      tmdb_id: tmdb ? Number(tmdb) : 0,
      name,
      o_name: name,
      cover_big: icon("movie", stream_id),
      movie_image: icon("movie", stream_id),
      release_date: movie.release_date,
      releasedate: movie.release_date,
      episode_run_time: 0,
      youtube_trailer: "",
      director: movie.director,
      actors: movie.cast,
      cast: movie.cast,
      description: `${name} – Beschreibung mit Umlauten: äöü.`,
      plot: movie.plot,
      age: "12",
      mpaa_rating: "PG-13",
      rating_count_kinopoisk: 0,
      country: "France",
      genre: movie.genre,
      backdrop_path: [icon("backdrop", stream_id)],
      duration_secs: movie.seconds ?? 3,
      duration: `00:${String(Math.floor((movie.seconds ?? 3) / 60)).padStart(2, "0")}:${String((movie.seconds ?? 3) % 60).padStart(2, "0")}`,
      video: container_extension === "avi" ? VIDEO_MPEG4 : VIDEO,
      audio: AUDIO[container_extension],
      bitrate: 180,
      rating: Number(movie.rating),
      subtitles: [],
    },
    movie_data: {
      stream_id, name, title: name, year, added, category_id, category_ids, container_extension,
      custom_sid: "", direct_source: "",
    },
  };
}

function seriesList() {
  return SERIES.map(([id, name, cat, year, tmdb], i) => ({
    num: i + 1,
    name,
    title: name,
    year,
    stream_type: "series",
    series_id: id,
    cover: icon("series", id),
    plot: `${name}: eine kleine Testserie.`,
    cast: "Anna Müller, Jean Dupont",
    director: "Zoë Ørsted",
    genre: cat === "21" ? "Drame, Fantastique" : "Dokumentation",
    releaseDate: `${year}-11-26`,
    release_date: `${year}-11-26`,
    last_modified: String(ADDED + i * day),
    rating: "8",
    rating_5based: 4,
    backdrop_path: [icon("backdrop", id)],
    youtube_trailer: "",
    episode_run_time: "1",
    category_id: cat,
    category_ids: [Number(cat)],
    tmdb: String(tmdb),
  }));
}

function seriesInfo(listing, seasons, playback) {
  const episodes = {};
  seasons.forEach((eps, s) => {
    const season = s + 1;
    episodes[String(season)] = eps.map(([id, title, ext], e) => {
      const [seconds, files] = (playback && PLAYBACK_EPISODES.get(id)) || [3, null];
      return {
        ...(files ? { files } : {}),
        id,
        episode_num: e + 1,
        title,
        container_extension: ext,
        info: {
          release_date: `${listing.year}-0${season}-1${e}`,
          plot: `Folge ${e + 1} – ${title}.`,
          duration_secs: seconds,
          duration: `00:${String(Math.floor(seconds / 60)).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`,
          movie_image: icon("episode", id),
          cover_big: icon("episode", id),
          rating: 7.5,
          tmdb_id: Number(id),
          bitrate: 180,
          season,
          video: VIDEO,
          audio: AUDIO[ext],
        },
        custom_sid: "",
        added: listing.last_modified,
        season,
        direct_source: "",
        subtitles: [],
      };
    });
  });
  const { num, stream_type, series_id, tmdb, ...info } = listing;
  return {
    seasons: seasons.map((eps, s) => ({
      id: s + 1,
      name: `Saison ${s + 1}`,
      episode_count: eps.length,
      overview: "",
      air_date: `${listing.year}-0${s + 1}-10`,
      cover: icon("season", `${series_id}-${s + 1}`),
      cover_big: icon("season", `${series_id}-${s + 1}`),
      season_number: s + 1,
      vote_average: 7.5,
    })),
    info: { ...info, tmdb: listing.tmdb },
    episodes,
  };
}

const categories = (rows) => rows.map(([id, name]) => ({ category_id: id, category_name: name, parent_id: 0 }));

// A fresh catalogue; fakes given the same object share it (and see each other's edits).
export function makeCatalogue({ liveChannels, vodVariants, playback = false } = {}) {
  const vod = vodStreams(vodVariants, playback);
  const series = seriesList();
  return {
    live: { categories: categories(LIVE_CATEGORIES), streams: liveStreams(liveChannels) },
    vod: {
      categories: categories([...VOD_CATEGORIES, ...(vodVariants ? [VARIANT_CATEGORY] : []), ...(playback ? [PLAYBACK_CATEGORY] : [])]),
      streams: vod,
      info: Object.fromEntries(vod.map((m) => [String(m.stream_id), vodInfo(m)])),
    },
    series: {
      categories: categories(SERIES_CATEGORIES),
      list: series,
      info: Object.fromEntries(series.map((s, i) => [String(s.series_id), seriesInfo(s, SERIES[i][5], playback)])),
    },
  };
}

// Episode id → its record, over every series of the catalogue.
export function findEpisode(catalogue, id) {
  for (const info of Object.values(catalogue.series.info)) {
    for (const eps of Object.values(info.episodes)) {
      const hit = eps.find((e) => String(e.id) === String(id));
      if (hit) return hit;
    }
  }
  return null;
}

// ---- guide ----------------------------------------------------------------------------------

const HOUR = 3600000;
const FUTURE_HOURS = 24;
const PAST_HOURS = 6;

// One-hour programmes on whole UTC hours: from 6 hours back (the archive depth for archived
// channels) to 24 hours ahead. Titles depend on the channel and the hour only.
export function programmesFor(channel, nowMs) {
  const index = Number(channel.stream_id) % 100;
  const first = Math.floor(nowMs / HOUR) * HOUR - (channel.tv_archive ? Number(channel.tv_archive_duration) * 24 : PAST_HOURS) * HOUR;
  const last = Math.floor(nowMs / HOUR) * HOUR + FUTURE_HOURS * HOUR;
  const out = [];
  for (let start = first; start < last; start += HOUR) {
    const hour = start / HOUR;
    const title = TITLES[(index + hour) % TITLES.length];
    out.push({
      id: String(channel.stream_id * 1000000 + (hour % 1000000)),
      start,
      stop: start + HOUR,
      title,
      desc: `${title} – Sendung um ${new Date(start).getUTCHours()} Uhr (UTC), «${channel.name}».`,
    });
  }
  return out;
}

// Wall-clock fields of a moment in an IANA zone, and that zone's offset in minutes.
// Building a formatter costs far more than using one; guides of thousands of channels ask a lot.
const zoneFormats = new Map();
function zoneFormat(timeZone) {
  let f = zoneFormats.get(timeZone);
  if (!f) {
    f = new Intl.DateTimeFormat("en-CA", {
      timeZone, year: "numeric", month: "2-digit", day: "2-digit",
      hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23",
    });
    zoneFormats.set(timeZone, f);
  }
  return f;
}

export function zoneClock(ms, timeZone) {
  const parts = Object.fromEntries(zoneFormat(timeZone).formatToParts(new Date(ms)).map((p) => [p.type, p.value]));
  const asUtc = Date.UTC(+parts.year, +parts.month - 1, +parts.day, +parts.hour, +parts.minute, +parts.second);
  const offsetMin = Math.round((asUtc - Math.floor(ms / 1000) * 1000) / 60000);
  return { ...parts, offsetMin };
}

// "YYYY-MM-DD HH:MM:SS" in the zone, as panels write time_now and listing start/end.
export function panelTime(ms, timeZone) {
  const c = zoneClock(ms, timeZone);
  return `${c.year}-${c.month}-${c.day} ${c.hour}:${c.minute}:${c.second}`;
}

// Programmes start on the hour, so the same few hundred times recur across channels.
const xmltvTimes = new Map();
function xmltvTime(ms, timeZone) {
  const key = `${ms} ${timeZone}`;
  const hit = xmltvTimes.get(key);
  if (hit) return hit;
  if (xmltvTimes.size > 100000) xmltvTimes.clear();
  const text = zoneXmltvTime(ms, timeZone);
  xmltvTimes.set(key, text);
  return text;
}

function zoneXmltvTime(ms, timeZone) {
  const c = zoneClock(ms, timeZone);
  const sign = c.offsetMin < 0 ? "-" : "+";
  const abs = Math.abs(c.offsetMin);
  const off = `${sign}${String(Math.floor(abs / 60)).padStart(2, "0")}${String(abs % 60).padStart(2, "0")}`;
  return `${c.year}${c.month}${c.day}${c.hour}${c.minute}${c.second} ${off}`;
}

// A short-EPG or data-table listing; the table form adds now_playing and has_archive.
export function epgListing(channel, p, nowMs, timeZone, table) {
  const row = {
    id: p.id,
    epg_id: String(channel.stream_id),
    title: b64(p.title),
    lang: "de",
    start: panelTime(p.start, timeZone),
    end: panelTime(p.stop, timeZone),
    description: b64(p.desc),
    channel_id: channel.epg_channel_id,
    start_timestamp: String(p.start / 1000),
    stop_timestamp: String(p.stop / 1000),
  };
  if (!table) return { ...row, stop: row.end };
  return {
    ...row,
    now_playing: p.start <= nowMs && nowMs < p.stop ? 1 : 0,
    has_archive: channel.tv_archive && p.stop <= nowMs ? 1 : 0,
  };
}

const esc = (s) => String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

export function xmltv(catalogue, nowMs, timeZone, base) {
  const chans = catalogue.live.streams.filter((c) => c.epg_channel_id);
  const out = ['<?xml version="1.0" encoding="UTF-8"?>', '<!DOCTYPE tv SYSTEM "xmltv.dtd">', '<tv generator-info-name="fake-provider">'];
  for (const c of chans) {
    out.push(`  <channel id="${esc(c.epg_channel_id)}"><display-name>${esc(c.name)}</display-name><icon src="${esc(String(c.stream_icon).replaceAll("{BASE}", base))}"/></channel>`);
  }
  for (const c of chans) {
    for (const p of programmesFor(c, nowMs)) {
      const catchup = c.tv_archive ? ` catchup-id="${p.id}"` : "";
      out.push(`  <programme start="${xmltvTime(p.start, timeZone)}" stop="${xmltvTime(p.stop, timeZone)}" channel="${esc(c.epg_channel_id)}"${catchup}>` +
        `<title lang="de">${esc(p.title)}</title><desc lang="de">${esc(p.desc)}</desc></programme>`);
    }
  }
  out.push("</tv>", "");
  return out.join("\n");
}

// get.php output; `plus` adds the attributes of type m3u_plus.
export function m3u(catalogue, { base, user, pass, ext, plus }) {
  const u = encodeURIComponent(user);
  const p = encodeURIComponent(pass);
  const cats = new Map(catalogue.live.categories.map((c) => [String(c.category_id), c.category_name]));
  const lines = [plus ? `#EXTM3U url-tvg="${base}/xmltv.php?username=${u}&password=${p}" x-tvg-url="${base}/xmltv.php?username=${u}&password=${p}"` : "#EXTM3U"];
  for (const c of catalogue.live.streams) {
    if (plus) {
      const attrs = [
        `tvg-id="${c.epg_channel_id ?? ""}"`,
        `tvg-name="${c.name}"`,
        `tvg-logo="${String(c.stream_icon).replaceAll("{BASE}", base)}"`,
        `group-title="${cats.get(String(c.category_id)) ?? ""}"`,
      ];
      if (c.tv_archive) attrs.push(`catchup="xc"`, `catchup-days="${c.tv_archive_duration}"`);
      lines.push(`#EXTINF:-1 ${attrs.join(" ")},${c.name}`);
    } else {
      lines.push(`#EXTINF:-1,${c.name}`);
    }
    lines.push(`${base}/live/${u}/${p}/${c.stream_id}.${ext}`);
  }
  return lines.join("\n") + "\n";
}
