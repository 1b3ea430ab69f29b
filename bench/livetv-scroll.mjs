#!/usr/bin/env node
// Live TV list scrolling in the real program: a fake provider with 20,000 live channels (or the
// count given), the real "/livetv/" page, and the list scrolled from top to bottom and back in
// steps, one step per animation frame. WebKitGTK has no "longtask" entries, so the page records
// the gap between animation frames; a gap over 50 ms is a long task. Run by hand after
// `make native`:  node bench/livetv-scroll.mjs [channels] [steps]
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bundlePageModule, launch, makeHome, removeHome, waitFor, ORIGIN, ROOT } from "../tests/support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../tests/support/fake-provider.mjs";

const TOTAL = Number(process.argv[2]) || 20_000;
const STEPS = Number(process.argv[3]) || 600;

const dir = mkdtempSync(join(tmpdir(), "xt-bench-livetv-"));
const entry = join(dir, "entry.ts");
writeFileSync(entry, `export { addEntry } from ${JSON.stringify(join(ROOT, "web/modules/creds.ts"))};\n`);
const bundle = await bundlePageModule(entry, "XtLive");
const fake = await startFakeProvider({ catalogue: makeCatalogue({ liveChannels: TOTAL }) });
const home = makeHome();
const app = await launch({ home });
const d = app.driver;

// In the page: a reference pass with no scrolling (the frame rhythm itself), then the scroll
// passes. Each pass: STEPS frames, the scroll position set at each, the frame gaps recorded:
// "wheel" moves 120 px a frame (a fast wheel or flick), "sweep" drags from top to bottom and back
// over the whole list (a new set of rows every frame), "jump" lands anywhere each frame.
const IN_PAGE = `
const [steps, mode] = a;
const list = document.getElementById("list");
const max = list.scrollHeight - list.clientHeight;
const gaps = [];
let last = performance.now();
let built = 0;
await new Promise((done) => {
  let i = 0;
  const frame = (t) => {
    gaps.push(t - last);
    last = t;
    if (mode === "jump") list.scrollTop = (i * 7919 % steps) / steps * max;
    else if (mode === "wheel") list.scrollTop = Math.min(max, i * 120);
    else if (mode === "sweep") list.scrollTop = (i < steps / 2 ? i / (steps / 2) : 2 - i / (steps / 2)) * max;
    built = Math.max(built, document.querySelectorAll("#viewport .livetv-row").length);
    if (++i > steps) return done();
    requestAnimationFrame(frame);
  };
  requestAnimationFrame((t) => { last = t; requestAnimationFrame(frame); });
});
gaps.shift();
const s = [...gaps].sort((x, y) => x - y);
const q = (p) => +s[Math.min(s.length - 1, Math.floor(p * s.length))].toFixed(1);
return { mode, frames: gaps.length, p50: q(0.5), p95: q(0.95), max: +s[s.length - 1].toFixed(1),
         over50: gaps.filter((g) => g > 50).length, at: gaps.flatMap((g, k) => (g > 50 ? [k] : [])).slice(0, 6).join(" "),
         rowsBuilt: built };`;

try {
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const added = await d.execAsync(`return (await XtLive.addEntry(a[0]))._id;`, [
    { type: "xtream", title: "Big TV", serverUrl: fake.url, username: fake.username, password: fake.password },
  ]);
  if (!added.ok) throw new Error(added.err);
  await d.go(`${ORIGIN}/livetv/`);
  await waitFor(async () => (await d.exec(`return document.getElementById("list-status").dataset.channelCount ?? ""`)) === String(TOTAL), "the list", 120000);
  await waitFor(async () => await d.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash");
  const rows = [];
  for (const mode of ["idle", "wheel", "sweep", "jump"]) rows.push((await d.execAsync(IN_PAGE, [STEPS, mode])).ok);
  console.log(`Live TV list, ${TOTAL.toLocaleString("en")} channels, ${STEPS} frames per pass (frame gaps in ms)`);
  console.table(rows);
} finally {
  await app.close();
  await fake.close();
  await removeHome(home);
  rmSync(dir, { recursive: true, force: true });
}
