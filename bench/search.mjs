#!/usr/bin/env node
// Search per keystroke in the real web view: the search page's own matching over 100,000
// channels, 150,000 movies, 30,000 series and 5,000 programmes, against a bare substring scan
// of the same folded texts in the same run. Run by hand after the native build:
//   node bench/search.mjs
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bundlePageModule, launch, makeHome, removeHome, moduleFile } from "../tests/support/harness.mjs";

const KEYSTROKES = ["s", "st", "sta", "star", "star ", "star w", "star wa", "star war", "star wars"];
const dir = mkdtempSync(join(tmpdir(), "xt-bench-"));
const entry = join(dir, "page.ts");
writeFileSync(entry, `export * from ${JSON.stringify(moduleFile("search-index.ts"))};\n`);
const pageCode = await bundlePageModule(entry, "XtSearch");

const IN_PAGE = `
const [keystrokes] = a;
const S = XtSearch;
const words = ["star", "wars", "trek", "news", "sport", "night", "day", "love", "war", "city", "last", "first",
  "king", "queen", "road", "river", "dark", "light", "blue", "red", "home", "alone", "space", "time"];
let seed = 11;
const rnd = (n) => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n);
const title = () => words[rnd(words.length)] + " " + words[rnd(words.length)] + " " + rnd(1000);
const entries = [];
for (let i = 0; i < 100000; i++) entries.push(S.channelEntry({ id: i, name: title() + " HD", category: "Cat " + rnd(40), chno: i }));
for (let i = 0; i < 150000; i++) entries.push(S.titleEntry("vod", { id: i, name: title(), year: String(1950 + rnd(70)), category: "Genre " + rnd(30) }));
for (let i = 0; i < 30000; i++) entries.push(S.titleEntry("series", { id: i, name: title(), year: "2010", category: "Genre " + rnd(30) }));
const progs = new Map();
const now = Date.now();
const chans = [];
for (let c = 0; c < 100; c++) {
  chans.push({ id: c, name: "Channel " + c, tvgId: "c" + c });
  progs.set("c" + c, Array.from({ length: 50 }, (_, k) => ({ start: now + k * 1800000, stop: now + (k + 1) * 1800000, title: title() })));
}
entries.push(...S.guideEntries(chans, progs, now));
const texts = entries.map((e) => e.text);
// The reference is a function too, so both are compiled alike by the engine.
function bareScan(texts, tokens) {
  let n = 0;
  for (let i = 0; i < texts.length; i++) {
    let all = true;
    for (const tk of tokens) if (texts[i].indexOf(tk) < 0) { all = false; break; }
    if (all) n++;
  }
  return n;
}
for (let w = 0; w < 3; w++) { bareScan(texts, ["star"]); S.matchEntries(entries, "star"); }
const median = (xs) => xs.slice().sort((x, y) => x - y)[Math.floor(xs.length / 2)];
const rows = [];
for (const q of keystrokes) {
  const ours = [], bare = [];
  let kept = 0, found = 0;
  for (let r = 0; r < 7; r++) {
    let t0 = performance.now();
    const n = bareScan(texts, S.queryTokens(q));
    bare.push(performance.now() - t0);
    found = n;
    t0 = performance.now();
    const res = S.matchEntries(entries, q);
    ours.push(performance.now() - t0);
    kept = res.counts.all;
  }
  rows.push({ q, ours: median(ours), bare: median(bare), matches: kept, bareMatches: found });
}
return { entries: entries.length, rows };
`;

const home = makeHome();
const app = await launch({ home });
try {
  await app.driver.exec(`(0, eval)(arguments[0]);`, [pageCode]);
  await app.driver.request("POST", app.driver.s("/timeouts"), { script: 600000 });
  const r = await app.driver.execAsync(IN_PAGE, [KEYSTROKES]);
  if (r.err) throw new Error(r.err);
  console.log(`${r.ok.entries} entries`);
  for (const row of r.ok.rows) {
    const ratio = (row.ours / Math.max(0.01, row.bare)).toFixed(2);
    console.log(`  ${JSON.stringify(row.q).padEnd(12)} search ${row.ours.toFixed(1).padStart(7)} ms  bare scan ${row.bare.toFixed(1).padStart(7)} ms  ${ratio}x  (${row.matches} matches${row.matches === row.bareMatches ? "" : `, scan found ${row.bareMatches}`})`);
  }
} finally {
  await app.close();
  await removeHome(home).catch(() => {});
  rmSync(dir, { recursive: true, force: true });
}
