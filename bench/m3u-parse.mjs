#!/usr/bin/env node
// Parses one generated 100,000-entry playlist with our M3U reader and with @iptv/playlist in the
// same run and prints the time ratio and each reader's peak memory. Run by hand:
//   node bench/m3u-parse.mjs [entries] [rounds]
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const web = join(here, "..", "web");
const require = createRequire(join(web, "package.json"));

async function loadOurs() {
  const { build } = require("esbuild");
  const out = await build({ entryPoints: [join(web, "modules", "playlists", "m3u-parser.ts")], bundle: true, format: "esm", write: false, platform: "neutral" });
  const dir = mkdtempSync(join(tmpdir(), "m3u-bench-"));
  const file = join(dir, "m3u-parser.mjs");
  writeFileSync(file, out.outputFiles[0].text);
  try {
    return (await import(pathToFileURL(file).href)).parseM3U;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function loadTheirs() {
  const entry = require.resolve("@iptv/playlist").replace(/playlist\.umd\.cjs$/, "playlist.js");
  return (await import(pathToFileURL(entry).href)).parseM3U;
}

// What provider lists look like: m3u_plus attributes on every entry, a few directives,
// some catch-up attributes, non-Latin names, the odd comma inside quotes.
function generate(n) {
  const names = ["Das Erste HD", "ZDF", "Arte Français", "ΕΡΤ1", "NHK ワールド", "Sport, Live", "Café & Kultur", "BBC World News"];
  const groups = ["DE | Allgemein", "FR | Culture", "GR | Ελληνικά", "Sport;Live", "News"];
  const lines = ['#EXTM3U x-tvg-url="http://epg.example/xmltv.php?username=u&password=p" catchup-days="3"'];
  for (let i = 0; i < n; i++) {
    const name = `${names[i % names.length]} ${i}`;
    let attrs = `tvg-id="ch${i}.example" tvg-name="${name}" tvg-logo="http://img.example/logos/${i}.png" group-title="${groups[i % groups.length]}"`;
    if (i % 3 === 0) attrs += ` tvg-chno="${i + 1}"`;
    if (i % 5 === 0) attrs += ' catchup="xc" catchup-days="7"';
    if (i % 11 === 0) attrs += ' catchup="default" catchup-source="http://arch.example/{utc}/{duration}.ts"';
    lines.push(`#EXTINF:-1 ${attrs},${name}`);
    if (i % 7 === 0) lines.push("#EXTVLCOPT:http-user-agent=Mozilla/5.0 (X11; Linux x86_64)");
    if (i % 13 === 0) lines.push("#EXTVLCOPT:http-referrer=http://ref.example/");
    lines.push(`http://line.example:8080/live/user/pass/${100000 + i}.ts`);
  }
  return lines.join("\n") + "\n";
}

// One parse in a fresh process: peak resident size and the heap the result keeps.
function child(which, file) {
  const load = which === "ours" ? loadOurs : loadTheirs;
  return load().then((parse) => {
    const text = readFileSync(file, "utf8");
    globalThis.gc?.();
    const rssBefore = process.resourceUsage().maxRSS;
    const heapBefore = process.memoryUsage().heapUsed;
    const result = parse(text);
    const count = (result.entries ?? result.channels).length;
    const peakRssKiB = process.resourceUsage().maxRSS;
    globalThis.gc?.();
    const retainedHeap = process.memoryUsage().heapUsed - heapBefore;
    process.stdout.write(JSON.stringify({ count, peakRssKiB, rssBeforeKiB: rssBefore, retainedHeap }));
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const n = Number(process.argv[2] ?? 100000);
  const rounds = Number(process.argv[3] ?? 7);
  const dir = mkdtempSync(join(tmpdir(), "m3u-bench-"));
  const file = join(dir, "list.m3u");
  const text = generate(n);
  writeFileSync(file, text);
  try {
    const ours = await loadOurs();
    const theirs = await loadTheirs();
    const a = ours(text).entries.length;
    const b = theirs(text).channels.length;
    if (a !== n || b !== n) throw new Error(`entry counts differ: ours ${a}, @iptv/playlist ${b}, wanted ${n}`);
    const times = { ours: [], theirs: [] };
    for (let r = 0; r < rounds; r++) {
      // Alternate so that neither side always runs on a warmer or more fragmented heap.
      for (const [key, parse] of r % 2 ? [["theirs", theirs], ["ours", ours]] : [["ours", ours], ["theirs", theirs]]) {
        const t0 = process.hrtime.bigint();
        parse(text);
        times[key].push(Number(process.hrtime.bigint() - t0) / 1e6);
      }
    }
    const mem = {};
    for (const which of ["ours", "theirs"]) {
      const r = spawnSync(process.execPath, ["--expose-gc", fileURLToPath(import.meta.url), "--child", which, file], { encoding: "utf8" });
      if (r.status !== 0) throw new Error(r.stderr);
      mem[which] = JSON.parse(r.stdout);
    }
    const mo = median(times.ours);
    const mt = median(times.theirs);
    const mib = (kib) => (kib / 1024).toFixed(1);
    console.log(`playlist: ${n} entries, ${(text.length / 1048576).toFixed(1)} MiB; ${rounds} rounds, medians`);
    console.log(`ours            ${mo.toFixed(1)} ms   peak RSS ${mib(mem.ours.peakRssKiB)} MiB (+${mib(mem.ours.peakRssKiB - mem.ours.rssBeforeKiB)} for the parse)   result heap ${(mem.ours.retainedHeap / 1048576).toFixed(1)} MiB`);
    console.log(`@iptv/playlist  ${mt.toFixed(1)} ms   peak RSS ${mib(mem.theirs.peakRssKiB)} MiB (+${mib(mem.theirs.peakRssKiB - mem.theirs.rssBeforeKiB)} for the parse)   result heap ${(mem.theirs.retainedHeap / 1048576).toFixed(1)} MiB`);
    console.log(`time ratio ours / @iptv/playlist: ${(mo / mt).toFixed(2)}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

if (process.argv[2] === "--child") await child(process.argv[3], process.argv[4]);
else await main();
