#!/usr/bin/env node
// Re-resolving a custom playlist: 2,000 channels (half Xtream by stream id, half M3U by URL, a
// tenth of those by name after a URL change) against a 100,000-channel source, as a ratio to one
// pass that builds an id map of that source, measured in the same run. Each source list is new
// for every round, as after a refresh, so the lookups are rebuilt every time.
//   node bench/custom-resolve.mjs
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { moduleFile, bundlePageModule } from "../tests/support/harness.mjs";

const SOURCE = 100_000;
const CHANNELS = 2_000;
const ROUNDS = 15;

const dir = mkdtempSync(join(tmpdir(), "xt-bench-custom-"));
const entry = join(dir, "entry.ts");
writeFileSync(entry, `export { resolveCustomChannels } from ${JSON.stringify(moduleFile("custom-playlist.ts"))};\n`);
const code = await bundlePageModule(entry, "XtBench");
rmSync(dir, { recursive: true, force: true });
(0, eval)(code);
const { resolveCustomChannels } = globalThis.XtBench;

const source = () =>
  Array.from({ length: SOURCE }, (_, i) => ({ id: 1_000_000 + i, name: `Channel ${i}`, category: `Cat ${i % 40}`, logo: null, norm: "", url: `http://127.0.0.1/live/${i}.ts` }));
const noOv = { name: null, logo: null, chno: null, tvgId: null };
// Xtream: by stream id. M3U: by URL, every tenth by its unique name after a URL change.
const docOf = (kind) => ({
  version: 1,
  nextId: CHANNELS + 1,
  groups: ["A"],
  channels: Array.from({ length: CHANNELS }, (_, i) => {
    const at = Math.floor((i * SOURCE) / CHANNELS);
    const src = kind === "m3u"
      ? { kind: "m3u", entryId: "s", url: i % 10 === 0 ? `http://127.0.0.1/old/${at}.ts` : `http://127.0.0.1/live/${at}.ts`, name: `Channel ${at}` }
      : { kind: "xtream", entryId: "s", streamId: 1_000_000 + at };
    return { key: `k${i}`, id: i + 1, group: "A", sources: [src], overrides: noOv, catchup: null };
  }),
});

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

for (const kind of ["xtream", "m3u"]) {
  const doc = docOf(kind);
  const mapTimes = [];
  const resolveTimes = [];
  let unresolved = -1;
  for (let r = 0; r < ROUNDS; r++) {
    // A fresh list each round, as after a refresh: nothing carries over between rounds.
    const list = source();
    let t = performance.now();
    const ids = new Map();
    for (const c of list) ids.set(c.id, c);
    mapTimes.push(performance.now() - t);
    const sources = new Map([["s", kind === "xtream" ? { kind, channels: source(), buildUrl: (id) => `http://127.0.0.1/x/${id}.ts` } : { kind, channels: source() }]]);
    t = performance.now();
    const out = resolveCustomChannels(doc, sources);
    resolveTimes.push(performance.now() - t);
    unresolved = out.filter((c) => c.unresolved).length;
    if (ids.size !== SOURCE || out.length !== CHANNELS) throw new Error("wrong sizes");
  }
  const map = median(mapTimes);
  const res = median(resolveTimes);
  console.log(`${kind}: id map of ${SOURCE} channels ${map.toFixed(2)} ms; re-resolving ${CHANNELS} channels ${res.toFixed(2)} ms (medians of ${ROUNDS}); unresolved ${unresolved}; ratio ${(res / map).toFixed(2)}`);
}
