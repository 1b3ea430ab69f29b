#!/usr/bin/env node
// The cost of tinting an element with a picture's ambient colour in the real web view, against
// decoding the same picture alone (the least any tint must spend): per call, the time until the
// colour is on the element with the worker, without it (the page's canvas), and the longest
// main-thread stretch a ticker saw during the worker runs. Run by hand after `make native`:
//   node bench/ambient-color.mjs [rounds]
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bundlePageModule, launch, moduleFile, ORIGIN } from "../tests/support/harness.mjs";

const ROUNDS = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 40;
const dir = mkdtempSync(join(tmpdir(), "xt-bench-"));
const pageEntry = join(dir, "page.ts");
writeFileSync(pageEntry, `export { createAmbientColor } from ${JSON.stringify(moduleFile("ambient-color.ts"))};\n`);
const workerEntry = join(dir, "worker.ts");
writeFileSync(workerEntry, `import ${JSON.stringify(moduleFile("ambient-worker.ts"))};\n`);
const pageCode = await bundlePageModule(pageEntry, "XtAmbient");
const workerCode = await bundlePageModule(workerEntry, "XtAmbientWorker");

const IN_PAGE = `
const [rounds, workerCode] = a;
localStorage.setItem("xt_tv_effects", "full");
// A 500 x 750 poster: a gradient with a coloured block, encoded once.
const c = document.createElement("canvas");
c.width = 500; c.height = 750;
const g = c.getContext("2d");
const grad = g.createLinearGradient(0, 0, 500, 750);
grad.addColorStop(0, "#203a70"); grad.addColorStop(1, "#c05020");
g.fillStyle = grad; g.fillRect(0, 0, 500, 750);
g.fillStyle = "#2fa84f"; g.fillRect(100, 200, 300, 300);
const blob = await new Promise((r) => c.toBlob(r, "image/png"));
const workerUrl = URL.createObjectURL(new Blob([workerCode], { type: "text/javascript" }));
const el = document.createElement("div");
document.body.append(el);
const median = (xs) => xs.slice().sort((x, y) => x - y)[Math.floor(xs.length / 2)];
async function time(fn) {
  const out = [];
  for (let i = 0; i < rounds; i++) {
    const t = performance.now();
    await fn(i);
    out.push(performance.now() - t);
  }
  return median(out);
}
const decode = await time(async () => (await createImageBitmap(blob)).close());
const withWorker = XtAmbient.createAmbientColor({ makeWorker: () => new Worker(workerUrl), loadBlob: async () => blob, storage: () => null });
const onPage = XtAmbient.createAmbientColor({ makeWorker: null, loadBlob: async () => blob, storage: () => null });
await withWorker.applyAmbient(el, "https://bench.test/warm.png");
// The longest gap between ticks of a 1 ms timer: how long the main thread was held at once.
let longest = 0, last = performance.now(), ticking = true;
(function tick() { const n = performance.now(); longest = Math.max(longest, n - last); last = n; if (ticking) setTimeout(tick, 1); })();
const worker = await time((i) => withWorker.applyAmbient(el, "https://bench.test/w" + i + ".png"));
ticking = false;
const page = await time((i) => onPage.applyAmbient(el, "https://bench.test/p" + i + ".png"));
return { decode, worker, page, longest, tinted: el.style.getPropertyValue("--tv-ambient") };
`;

const app = await launch();
try {
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [pageCode]);
  const r = await d.execAsync(IN_PAGE, [ROUNDS, workerCode]);
  if (r.err) throw new Error(r.err);
  const { decode, worker, page, longest, tinted } = r.ok;
  const ms = (x) => `${x.toFixed(2)} ms`;
  console.log(`ambient colour of a 500x750 PNG, median of ${ROUNDS} calls (tint ${tinted})`);
  console.log(`  decode alone (reference)   ${ms(decode)}`);
  console.log(`  applyAmbient, worker       ${ms(worker)}  (${(worker / decode).toFixed(2)}x)`);
  console.log(`  applyAmbient, page canvas  ${ms(page)}  (${(page / decode).toFixed(2)}x)`);
  console.log(`  longest main-thread hold during the worker calls  ${ms(longest)}`);
} finally {
  await app.close();
  rmSync(dir, { recursive: true, force: true });
}
