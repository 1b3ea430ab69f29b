#!/usr/bin/env node
// Catalogue filter and search latency in the real web view: the program under Xvfb, the page's
// own filter rules and the filter worker, over generated catalogues of 50k, 100k and 200k
// records; and the time to ingest a provider's JSON list, per MB. Run by hand after
// `make native`:  node bench/catalog-filter.mjs [sizes...]
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { moduleFile, bundlePageModule, launch, makeHome, removeHome, ROOT } from "../tests/support/harness.mjs";

const WEB = join(ROOT, "web");
const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
const SIZES = sizes.length ? sizes : [50_000, 100_000, 200_000];
// What a user types, one keystroke at a time, and a category pick with a sort.
const KEYSTROKES = ["s", "st", "sta", "star", "star ", "star w", "star wa", "star war", "star wars"];

const dir = mkdtempSync(join(tmpdir(), "xt-bench-"));
const pageEntry = join(dir, "page.ts");
writeFileSync(
  pageEntry,
  `export { filterIndexes, searchIndexes } from ${JSON.stringify(moduleFile("catalog-filter.ts"))};
export { createFilterClient } from ${JSON.stringify(moduleFile("catalog-filter-client.ts"))};
export { normalizeVodStreams, categoryMap } from ${JSON.stringify(moduleFile("catalog-records.ts"))};\n`,
);
const workerEntry = join(dir, "worker.ts");
writeFileSync(workerEntry, `import ${JSON.stringify(moduleFile("catalog-filter-worker.ts"))};\n`);
const pageCode = await bundlePageModule(pageEntry, "XtBench");
const workerCode = await bundlePageModule(workerEntry, "XtWorker");

// Runs in the page: times every step with performance.now().
const IN_PAGE = `
const [sizes, keystrokes, workerCode] = a;
const B = XtBench;
const words = ["star", "wars", "trek", "news", "sport", "night", "day", "love", "war", "city", "last", "first",
  "king", "queen", "road", "river", "dark", "light", "blue", "red", "home", "alone", "space", "time"];
let seed = 7;
const rnd = (n) => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n);
function rawList(n) {
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const name = words[rnd(24)] + " " + words[rnd(24)] + " " + (1950 + rnd(75)) + (rnd(3) ? "" : " HD");
    out[i] = { num: i + 1, name, stream_id: 100000 + i, stream_icon: "http://img.example/p/" + i + ".jpg",
      rating: String(rnd(100) / 10), rating_5based: rnd(5), added: String(1600000000 + rnd(100000000)),
      category_id: String(1 + rnd(40)), container_extension: "mkv", year: String(1950 + rnd(75)), tmdb: String(rnd(90000)) };
  }
  return out;
}
const cats = Array.from({ length: 40 }, (_, i) => ({ category_id: String(i + 1), category_name: "Category " + (i + 1) }));
const pct = (xs, p) => { const s = [...xs].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
const stat = (xs) => ({ p50: +pct(xs, 0.5).toFixed(2), p95: +pct(xs, 0.95).toFixed(2), max: +Math.max(...xs).toFixed(2) });
async function time(fn) { const t = performance.now(); await fn(); return performance.now() - t; }
const workerUrl = URL.createObjectURL(new Blob([workerCode], { type: "text/javascript" }));
const results = [];
for (const n of sizes) {
  const raw = rawList(n);
  const text = JSON.stringify(raw);
  const mb = text.length / 1048576;
  let list;
  const ingest = await time(() => { list = B.normalizeVodStreams(JSON.parse(text), B.categoryMap(cats)); });
  const row = { records: n, jsonMB: +mb.toFixed(1), ingestMsPerMB: +(ingest / mb).toFixed(1) };

  // Reference: a bare substring scan of the search texts for the last keystroke.
  const ref = [];
  for (let r = 0; r < 5; r++) ref.push(await time(() => { let k = 0; for (const x of list) if (x.norm.includes("star wars")) k++; }));
  row.referenceScanMs = stat(ref).p50;

  // Page path, one filter per keystroke; the first pass is cold (fresh list), the second warm.
  for (const pass of ["cold", "warm"]) {
    const ts = [];
    for (const q of keystrokes) ts.push(await time(() => B.filterIndexes(list, { query: q, sort: "default" })));
    row["pageFilter_" + pass] = stat(ts);
  }
  const sorted = [];
  for (const sort of ["added", "rating", "az"]) sorted.push(await time(() => B.filterIndexes(list, { category: "Category 3", sort })));
  row.pageCategorySort = stat(sorted);
  const search = [];
  for (const q of keystrokes) search.push(await time(() => B.searchIndexes(list, q, 30)));
  row.pageSearch = stat(search);

  // Worker path through the page's client: cold includes handing the list over.
  const client = B.createFilterClient({ makeWorker: () => new Worker(workerUrl), useWorker: () => true });
  const t0 = performance.now();
  const firstAnswer = client.filterCatalog("bench", list, { state: { query: "s" } });
  row.workerHandoverMainThreadMs = +(performance.now() - t0).toFixed(1);
  await firstAnswer;
  const first = performance.now() - t0;
  const ws = [];
  for (const q of keystrokes) ws.push(await time(() => client.filterCatalog("bench", list, { state: { query: q } })));
  const wsearch = [];
  for (const q of keystrokes) wsearch.push(await time(() => client.searchCatalog("bench", list, q, 30)));
  row.workerFirstRequestMs = +first.toFixed(1);
  row.workerFilter_warm = stat(ws);
  row.workerSearch_warm = stat(wsearch);
  // Main-thread time while the worker answers: what the keystroke costs the page itself.
  const busy = [];
  for (const q of keystrokes) {
    const t = performance.now();
    const p = client.filterCatalog("bench", list, { state: { query: q + "x" } });
    busy.push(performance.now() - t);
    await p;
  }
  row.workerMainThreadMs = stat(busy);
  client.terminate();
  results.push(row);
}
return results;
`;

const home = makeHome();
const app = await launch({ home });
try {
  await app.driver.exec(`(0, eval)(arguments[0]);`, [pageCode]);
  await app.driver.request("POST", app.driver.s("/timeouts"), { script: 600000 });
  const r = await app.driver.execAsync(IN_PAGE, [SIZES, KEYSTROKES, workerCode]);
  if (r.err) throw new Error(r.err);
  const ua = await app.driver.exec(`return navigator.userAgent;`);
  console.log(`web view: ${ua}`);
  for (const row of r.ok) {
    console.log(`\n${row.records} records (${row.jsonMB} MB of JSON)`);
    console.log(`  ingest (JSON.parse + normalise):  ${row.ingestMsPerMB} ms/MB`);
    console.log(`  reference substring scan:         ${row.referenceScanMs} ms`);
    for (const k of ["pageFilter_cold", "pageFilter_warm", "pageCategorySort", "pageSearch", "workerFilter_warm", "workerSearch_warm", "workerMainThreadMs"]) {
      const s = row[k];
      const ratio = (s.p50 / Math.max(0.01, row.referenceScanMs)).toFixed(1);
      console.log(`  ${k.padEnd(32)}  p50 ${String(s.p50).padStart(7)} ms  p95 ${String(s.p95).padStart(7)} ms  (${ratio}x reference)`);
    }
    console.log(`  worker first request (list handed over): ${row.workerFirstRequestMs} ms, of it on the page's thread ${row.workerHandoverMainThreadMs} ms`);
  }
} finally {
  await app.close();
  await removeHome(home).catch(() => {});
  rmSync(dir, { recursive: true, force: true });
}
