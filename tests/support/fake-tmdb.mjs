// A stand-in for the metadata web API (version 3) and its image host, at the addresses the
// program is configured with, answering the documented shapes for a few titles of the fake
// provider's catalogue: movie details with credits, videos, recommendations and images, a series
// whose provider seasons (10 and 8 episodes) map onto one service season of 22 through an episode
// group, person search and credits, a discover page of war films, and the 401 of a wrong key.
//
//   const meta = await startFakeTmdb({ apiBase, imageBase, key });
//   launch({ env: meta.env, wrap: meta.wrap });
//   meta.fail.set("/movie/387", { status: 429, headers: { "retry-after": "120" } });
//   meta.api(): the API requests so far, as { path, query, headers }
import { readFileSync } from "node:fs";
import { ensureMedia } from "./fake-media.mjs";
import { sendJson, startFakeHttpsHosts } from "./fake-https.mjs";

export const AMELIE = 194;
export const BOOT = 387;
export const DINER = 9421;
export const REVENANTS = 44305;
export const TAUTOU = 1503;
export const JEUNET = 2419;
export const EPISODE_GROUP = "5b11ba820e0a265ae6004a9e";

// The service's one season of the series: 22 episodes; the provider splits it 10 + 12.
export const chapter = (n) => `Chapitre ${n} – Le retour`;

const img = (name) => `/${name}.png`;

const MOVIES = {
  [AMELIE]: {
    id: AMELIE,
    title: "Die fabelhafte Welt der Amélie",
    original_title: "Le Fabuleux Destin d'Amélie Poulain",
    overview: "Amélie <b>Poulain</b> hilft den Menschen um sie herum – heimlich.",
    tagline: "Sie wird dein Leben verändern.",
    release_date: "2001-04-25",
    poster_path: img("amelie-poster"),
    backdrop_path: img("amelie-backdrop"),
    vote_average: 7.9,
    genres: [{ id: 35, name: "Komödie" }, { id: 10749, name: "Liebesfilm" }],
    credits: {
      cast: [
        { id: TAUTOU, name: "Audrey Tautou", character: "Amélie Poulain", profile_path: img("tautou") },
        { id: 1504, name: "Mathieu Kassovitz", character: "Nino Quincampoix", profile_path: null },
      ],
      crew: [
        { id: 999, name: "Claudie Ossard", job: "Producer" },
        { id: JEUNET, name: "Jean-Pierre Jeunet", job: "Director" },
      ],
    },
    videos: { results: [{ site: "YouTube", key: "HUECWi5pX7o", type: "Trailer", official: true }] },
    recommendations: { results: [{ id: DINER, title: "Le Dîner de cons", release_date: "1998-04-15" }] },
    images: { logos: [{ file_path: "/amelie-logo.svg", iso_639_1: "de" }, { file_path: img("amelie-logo"), iso_639_1: "en", vote_average: 5 }] },
  },
};

const SERIES = {
  [REVENANTS]: {
    id: REVENANTS,
    name: "Les Revenants",
    overview: "In einer Kleinstadt in den Alpen kehren Tote zurück.",
    first_air_date: "2012-11-26",
    poster_path: img("revenants-poster"),
    backdrop_path: img("revenants-backdrop"),
    vote_average: 7.4,
    genres: [{ id: 18, name: "Drama" }, { id: 10765, name: "Sci-Fi & Fantasy" }],
    credits: {
      cast: [{ id: 2001, name: "Anne Consigny", character: "Claire", profile_path: img("consigny") }],
      crew: [],
    },
    videos: { results: [] },
    recommendations: { results: [] },
    images: { logos: [] },
  },
};

const SEASONS = {
  [`${REVENANTS}/1`]: {
    season_number: 1,
    episodes: Array.from({ length: 22 }, (_, i) => ({
      episode_number: i + 1,
      name: chapter(i + 1),
      overview: `Folge ${i + 1} der ersten Staffel.`,
      still_path: img(`still-${i + 1}`),
    })),
  },
};

const EPISODE_GROUPS = {
  [REVENANTS]: { results: [{ id: "0000000000000000000000aa", group_count: 1 }, { id: EPISODE_GROUP, group_count: 2 }] },
};
const part = (order, from, to) => ({
  order,
  episodes: Array.from({ length: to - from + 1 }, (_, i) => ({ season_number: 1, episode_number: from + i })),
});
const GROUPS = { [EPISODE_GROUP]: { id: EPISODE_GROUP, groups: [part(1, 1, 10), part(2, 11, 22)] } };

// The discover listing of war films names one the provider has under no war genre.
const DISCOVER = { "movie/10752": [{ id: BOOT, title: "Das Boot", release_date: "1981-09-17", genre_ids: [10752, 18] }] };

const PEOPLE = [{ id: TAUTOU, name: "Audrey Tautou", profile_path: img("tautou"), popularity: 12, known_for: [{ title: "Amélie" }] }];
const CREDITS = {
  [TAUTOU]: {
    cast: [
      { id: AMELIE, media_type: "movie", title: "Amélie", original_title: "Le Fabuleux Destin d'Amélie Poulain", release_date: "2001-04-25" },
      { id: DINER, media_type: "movie", title: "Le Dîner de cons", release_date: "1998-04-15" },
      { id: REVENANTS, media_type: "tv", name: "Les Revenants", first_air_date: "2012-11-26" },
    ],
    crew: [],
  },
};

export async function startFakeTmdb({ apiBase, imageBase, key }) {
  const api = new URL(apiBase);
  const images = new URL(imageBase);
  const root = api.pathname.replace(/\/+$/, "");
  const png = readFileSync((await ensureMedia()).files["logo.png"]);
  /** path (below the API root) → { status, headers } answered instead of the document. */
  const fail = new Map();

  function document(path, q) {
    let m;
    if ((m = /^\/movie\/(\d+)$/.exec(path))) return MOVIES[m[1]];
    if ((m = /^\/tv\/(\d+)$/.exec(path))) return SERIES[m[1]];
    if ((m = /^\/tv\/(\d+)\/season\/(\d+)$/.exec(path))) return SEASONS[`${m[1]}/${m[2]}`];
    if ((m = /^\/tv\/(\d+)\/episode_groups$/.exec(path))) return EPISODE_GROUPS[m[1]] ?? { results: [] };
    if ((m = /^\/tv\/episode_group\/(\w+)$/.exec(path))) return GROUPS[m[1]];
    if ((m = /^\/person\/(\d+)\/combined_credits$/.exec(path))) return CREDITS[m[1]] ?? { cast: [], crew: [] };
    if (path === "/search/person") {
      const want = (q.get("query") ?? "").toLowerCase();
      return { page: 1, results: PEOPLE.filter((p) => p.name.toLowerCase().includes(want)), total_pages: 1 };
    }
    if (path === "/search/movie" || path === "/search/tv") return { page: 1, results: [], total_pages: 1, total_results: 0 };
    if ((m = /^\/discover\/(movie|tv)$/.exec(path))) {
      const results = DISCOVER[`${m[1]}/${q.get("with_genres")}`] ?? [];
      return { page: Number(q.get("page") ?? 1), results, total_pages: 1, total_results: results.length };
    }
    if (path === "/configuration") return { images: { secure_base_url: `${images.origin}/t/p/` } };
    return undefined;
  }

  const hosts = await startFakeHttpsHosts({
    [api.hostname]: (req, res) => {
      const url = new URL(req.url, api.origin);
      if (!url.pathname.startsWith(`${root}/`)) return sendJson(res, 404, { status_code: 34 });
      const path = url.pathname.slice(root.length);
      const given = url.searchParams.get("api_key") ?? (req.headers.authorization ?? "").replace(/^Bearer /, "");
      if (given !== key) return sendJson(res, 401, { status_code: 7, status_message: "Invalid API key: You must be granted a valid key." });
      const f = fail.get(path);
      if (f) return sendJson(res, f.status, { status_code: 25 }, f.headers);
      const doc = document(path, url.searchParams);
      if (doc === undefined) return sendJson(res, 404, { status_code: 34, status_message: "The resource you requested could not be found." });
      sendJson(res, 200, doc);
    },
    [images.hostname]: (req, res) => {
      if (!/^\/t\/p\/w\d+\/[\w-]+\.png$/.test(new URL(req.url, images.origin).pathname)) {
        res.writeHead(404, { "content-length": 0 });
        return res.end();
      }
      res.writeHead(200, { "content-type": "image/png", "content-length": png.length, "access-control-allow-origin": "*" });
      res.end(png);
    },
  });

  return Object.assign(hosts, {
    fail,
    api: () =>
      hosts.requests
        .filter((r) => r.host === api.hostname)
        .map((r) => {
          const u = new URL(r.path, api.origin);
          return { path: u.pathname.slice(root.length), query: u.searchParams, headers: r.headers };
        }),
    images: () => hosts.requests.filter((r) => r.host === images.hostname).map((r) => r.path),
  });
}
