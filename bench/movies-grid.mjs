#!/usr/bin/env node
// The movie grid with a provider-sized catalogue in the real program: a fake provider listing
// 150,000 movies (language variants of about 60,000 titles, or the count given), the real
// "/movies/" page, and three measures, each also as a ratio to a bare normalisation pass over the
// same names in the same page (the least any grid must do with every title once):
//   first draw   navigation to the first real card;
//   filter pass  a search typed into the field to the status line that answers it, less the
//                field's debounce;
//   scroll       the grid scrolled one step per animation frame: long frames (a gap between
//                frames over 50 ms) and the page's own script per frame.
// The language index (title cleaning over every record) runs in slices: the longest frame while
// the catalogue arrives is reported too, with the page thread's CPU time over the cached visit.
// Run by hand after `make native` (TAMO_BINARY=<path> measures another build):
//   node bench/movies-grid.mjs [movies] [steps] [--marks]
import { readFileSync } from "node:fs";
import { launch, bundleModuleExports, waitFor, ORIGIN, programPid, childProcesses } from "../tests/support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../tests/support/fake-provider.mjs";

const MOVIES = Number(process.argv[2]) || 150_000;
const STEPS = Number(process.argv[3]) || 600;
const SEARCH_DEBOUNCE_MS = 160;
// --marks: the page's "xt:" marks and the frames over 100 ms (start and length) while loading.
const MARKS = process.argv.includes("--marks");

// About 2.49 rows per generated title (see variantRows).
const catalogue = makeCatalogue({ vodVariants: Math.ceil((MOVIES - 5) / 2.49) });
catalogue.vod.streams.length = Math.min(catalogue.vod.streams.length, MOVIES);
const names = catalogue.vod.streams.map((m) => m.name);
const fake = await startFakeProvider({ catalogue });
const app = await launch();
const d = app.driver;

// The CPU time of the web processes' main threads (where the page's script, style and layout
// run), in ms: less bent by the machine's load than the clock.
function pageThreadCpuMs() {
  const pid = programPid(app.home);
  let ticks = 0;
  for (const web of pid ? childProcesses(pid, "WebKitWebProcess") : []) {
    try {
      const stat = readFileSync(`/proc/${web}/task/${web}/stat`, "utf8");
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(f[11]) + Number(f[12]);
    } catch {}
  }
  return ticks * 10;
}

// Frame gaps and the script time inside animation-frame callbacks, from the first script on.
const HOOKS = `
if (!window.__xtBench) {
  const b = (window.__xtBench = { script: 0, longestGap: 0, gaps: [], longGaps: [], last: 0, on: true });
  const raf = window.requestAnimationFrame.bind(window);
  b.raf = raf;
  window.requestAnimationFrame = (cb) => raf((t) => { const t0 = performance.now(); try { return cb(t); } finally { b.script += performance.now() - t0; } });
  const tick = (t) => { if (b.last) { const g = t - b.last; b.gaps.push(g); b.longestGap = Math.max(b.longestGap, g); if (g > 100) b.longGaps.push([Math.round(b.last), Math.round(g)]); } b.last = t; if (b.on) raf(tick); };
  raf(tick);
}`;

// The page's own normalisation, spelled the same way: the reference pass.
const BARE_PASS = `
  const SEP = /[|_\\-()[\\].,:/\\\\]+/g, COMB = /[\\u0300-\\u036f]/g;
  const norm = (v) => String(v).normalize("NFKD").replace(COMB, "").toLowerCase().replace(SEP, " ").replace(/\\s+/g, " ").trim();
  const t0 = performance.now(); let n = 0;
  for (const s of arguments[0]) n += norm(s).length;
  return [performance.now() - t0, n];`;

try {
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [await bundleModuleExports("playlist-store.ts", "XtStore")]);
  await d.execAsync(`await XtStore.playlistStore.addEntry(a[0]); return 1;`, [
    { type: "xtream", title: "Big TV", serverUrl: fake.url, username: fake.username, password: fake.password },
  ]);
  // A first visit fetches and caches the catalogue; the measured visit reads it from the cache.
  await d.go(`${ORIGIN}/movies/`);
  await waitFor(async () => /movies/.test(await d.exec(`return document.getElementById("movie-list-status").textContent`)) &&
    (await d.exec(`return document.querySelectorAll("#movie-grid .entry-card:not(.entry-card--skeleton)").length`)) > 0, "the first load", 600000)
    .catch(async (e) => {
      // What the page showed instead says where the first load stopped.
      throw new Error(`${e.message}; the status read "${await d.exec(`return document.getElementById("movie-list-status").textContent`).catch(() => "?")}"`);
    });

  const bare = [];
  for (let i = 0; i < 3; i++) bare.push((await d.exec(BARE_PASS, [names]))[0]);
  const bareMs = Math.min(...bare);

  const cpuBefore = pageThreadCpuMs();
  await d.go(`${ORIGIN}/movies/`);
  await d.exec(HOOKS);
  await waitFor(async () => (await d.exec(`return document.querySelectorAll("#movie-grid .entry-card:not(.entry-card--skeleton)").length`)) > 0, "the first draw", 600000);
  const firstDraw = await d.exec(`return performance.now()`);
  // The sliced language index finishes after the first draw; wait for the grouped total.
  await waitFor(async () => /^[\d,]+ movies/.test(await d.exec(`return document.getElementById("movie-list-status").textContent`)), "the status", 600000);
  const settle = await d.execAsync(`const b = window.__xtBench; const start = b.gaps.length;
    await new Promise((r) => setTimeout(r, 3000)); return Math.max(0, ...b.gaps.slice(0));`);
  const loadLongest = settle.ok;
  const loadCpu = pageThreadCpuMs() - cpuBefore;
  if (MARKS) {
    const seen = await d.exec(`return [performance.getEntriesByType("mark").filter((m) => m.name.startsWith("xt:")).map((m) => m.name.slice(3) + " " + m.startTime.toFixed(0)).join(", "), JSON.stringify(window.__xtBench.longGaps)]`);
    console.error(`marks: ${seen[0]}\nlong frames [start, ms]: ${seen[1]}`);
  }

  const filter = await d.execAsync(`
    const s = document.getElementById("movie-search"), st = document.getElementById("movie-list-status");
    const b = window.__xtBench, from = b.gaps.length;
    const before = st.textContent; const t0 = performance.now();
    const done = new Promise((r) => new MutationObserver((_, o) => { if (st.textContent !== before) { o.disconnect(); r(performance.now()); } }).observe(st, { childList: true, characterData: true, subtree: true }));
    s.value = "title 01"; s.dispatchEvent(new Event("input"));
    const ms = (await done) - t0;
    // The frame that draws the answer belongs to the pass too.
    await new Promise((r) => b.raf(() => b.raf(r)));
    return { ms, longest: Math.max(0, ...b.gaps.slice(from)) };`);
  const filterMs = filter.ok.ms - SEARCH_DEBOUNCE_MS;
  await d.exec(`const s = document.getElementById("movie-search"); s.value = ""; s.dispatchEvent(new Event("input"));`);
  await waitFor(async () => /^[\d,]+ movies/.test(await d.exec(`return document.getElementById("movie-list-status").textContent`)), "the whole grid again", 60000);

  const idle = await d.execAsync(`const b = window.__xtBench; b.gaps = []; b.last = 0;
    await new Promise((r) => setTimeout(r, 2000)); const g = b.gaps.slice(1); return g.reduce((s, x) => s + x, 0) / Math.max(1, g.length);`);
  const scroll = await d.execAsync(`
    const b = window.__xtBench, g = document.getElementById("movie-grid");
    b.gaps = []; b.script = 0; b.last = 0;
    let i = 0;
    await new Promise((r) => { const step = () => { g.scrollTop += 120; if (++i < a[0]) b.raf(step); else r(); }; b.raf(step); });
    const gaps = b.gaps.slice(1);
    return { frames: gaps.length, long: gaps.filter((x) => x > 50).length, longest: Math.max(...gaps), mean: gaps.reduce((s, x) => s + x, 0) / gaps.length,
      scriptPerFrame: b.script / Math.max(1, gaps.length), drawn: window.__xtGrid.drawn };`, [STEPS], 600000);

  const r = (x) => Math.round(x * 10) / 10;
  const result = {
    movies: names.length,
    bareNormalisationMs: r(bareMs),
    firstDrawMs: r(firstDraw), firstDrawRatio: r(firstDraw / bareMs),
    longestFrameWhileLoadingMs: r(loadLongest),
    pageThreadCpuWhileLoadingMs: loadCpu,
    idleFrameMs: r(idle.ok),
    filterPassMs: r(filterMs), filterRatio: r(filterMs / bareMs), longestFrameInFilterPassMs: r(filter.ok.longest),
    scroll: { ...scroll.ok, longest: r(scroll.ok.longest), mean: r(scroll.ok.mean), scriptPerFrame: r(scroll.ok.scriptPerFrame), scriptPerFrameRatio: r(scroll.ok.scriptPerFrame / bareMs) },
  };
  console.log(JSON.stringify(result, null, 2));
} finally {
  await app.close();
  await fake.close();
}
