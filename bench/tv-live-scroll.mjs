#!/usr/bin/env node
// The TV live view's channel list with Arrow Down held: a fake provider with 100 channels and one
// with 20,000 (or the count given), both in one run of the real program, the "/tv/live" view on
// each, and one Arrow Down a frame (the key repeating, as a held remote button sends it). The
// page times its own handling of each key press (the view draws the rows it needs inside the key
// handler) and the gap to the next frame. The figure that matters is the ratio of the large list
// to the small one: the list is virtual, so it should stay near 1. Run by hand after `make native`:
//   node bench/tv-live-scroll.mjs [channels] [steps]
import { addActivePlaylist, launch, makeHome, removeHome, waitFor, ORIGIN } from "../tests/support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../tests/support/fake-provider.mjs";

const LARGE = Number(process.argv[2]) || 20_000;
const SMALL = 100;
const STEPS = Number(process.argv[3]) || 90;

const IN_PAGE = `
const [steps] = a;
const script = [], gaps = [];
let rows = 0;
const key = () => new KeyboardEvent("keydown", { key: "ArrowDown", code: "ArrowDown", keyCode: 40, repeat: true, bubbles: true, cancelable: true });
let last = await new Promise((r) => requestAnimationFrame(r));
for (let i = 0; i < steps; i++) {
  const t0 = performance.now();
  document.activeElement.dispatchEvent(key());
  script.push(performance.now() - t0);
  const t = await new Promise((r) => requestAnimationFrame(r));
  gaps.push(t - last);
  last = t;
  rows = Math.max(rows, document.querySelectorAll(".tv-live__row[data-index]").length);
}
const q = (xs, p) => { const s = [...xs].sort((x, y) => x - y); return +s[Math.min(s.length - 1, Math.floor(p * s.length))].toFixed(2); };
return { "script p50": q(script, 0.5), "script p95": q(script, 0.95), "script max": q(script, 1), "gap p50": q(gaps, 0.5), "gap p95": q(gaps, 0.95), rows,
  focused: Number(document.activeElement.dataset.index) };`;

const fakes = [];
const home = makeHome();
const app = await launch({ home });
const d = app.driver;
try {
  await d.request("POST", d.s("/timeouts"), { script: 600000 });
  const results = [];
  for (const total of [SMALL, LARGE]) {
    const fake = await startFakeProvider({ catalogue: makeCatalogue({ liveChannels: total }) });
    fakes.push(fake);
    // The guide is held back: the figure is the list's own work, not the guide's arrival.
    await fake.setFault({ kind: "error", status: 503, path: "/xmltv.php" });
    await addActivePlaylist(d, { type: "xtream", title: `${total} channels`, serverUrl: fake.url, username: fake.username, password: fake.password });
    await d.go(`${ORIGIN}/`);
    await d.exec(`localStorage.setItem("xt_is_tv", "1"); sessionStorage.clear();`);
    await d.go(`${ORIGIN}/tv/live`);
    await waitFor(() => d.exec(`return document.querySelectorAll(".tv-live__group").length > 0`), "the groups", 120000);
    // All channels, the first row focused.
    await d.exec(`document.querySelector('.tv-live__group[data-focus-key="tv-live-group:__all__"]').click();`);
    await waitFor(() => d.exec(`const r = document.querySelector('.tv-live__row[data-index="0"]'); if (r) r.focus(); return document.activeElement === r;`), "the first row", 60000);
    const steps = Math.min(STEPS, total - 1);
    const r = (await d.execAsync(IN_PAGE, [steps], 600000)).ok;
    if (r.focused !== steps) throw new Error(`the focus moved to ${r.focused}, not ${steps}`);
    results.push({ channels: total, ...r });
  }
  const [small, large] = results;
  console.log(`TV live list, Arrow Down held for ${Math.min(STEPS, SMALL - 1)} steps, ${LARGE.toLocaleString("en")} against ${SMALL} channels (ms)`);
  console.table(results, ["channels", "script p50", "script p95", "script max", "gap p50", "gap p95", "rows", "focused"]);
  console.log(`ratio of script time per step (p50): ${(large["script p50"] / small["script p50"]).toFixed(2)}; p95: ${(large["script p95"] / small["script p95"]).toFixed(2)}`);
} finally {
  await app.close();
  for (const f of fakes) await f.close();
  await removeHome(home);
}
