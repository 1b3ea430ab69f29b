// The ambient tint of the TV layout in the real program: focusing a poster card tints the focus
// outline with the poster's dominant colour (the same value culori derives from the poster's
// pixels, clamped for the dark theme), a grey poster takes the tint away, and a poster whose
// colour is still on its way when the focus moves on never overrides the newer one. The TV home's
// hero takes the colour of the poster it shows the same way.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bundleModuleExports, launch, waitFor, ORIGIN, ROOT } from "../support/harness.mjs";
import { makeCatalogue, startFakeProvider } from "../support/fake-provider.mjs";
import { canIsolateTrust, startFakeHttpsHosts } from "../support/fake-https.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";

const { oklch } = await import(join(ROOT, "web/node_modules/culori/bundled/culori.mjs"));

const ART_HOST = "art.example.org";
// Card order is the grid's; the colours are handed out once the first cards are known.
const COLOURS = { blue: "2a6fdb", orange: "e07a1f", green: "2fa84f", grey: "808080" };
const skip = canIsolateTrust() ? false : "needs a private mount namespace for the test CA";

let fake, hosts, app, dir, playlistId;
const posters = {};
let assign;
const assigned = new Promise((r) => (assign = r));
let releaseHeld;
const held = new Promise((r) => (releaseHeld = r));
const colourOf = new Map();
let heldId = null;

// The pixels each poster really holds, read back by ffmpeg (its colour source rounds through YUV).
const pixelOf = {};

function poster(name, hex) {
  const file = join(dir, `${hex}.png`);
  // Small enough for the image cache to keep the file as it is: the pixels stay exact.
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `color=c=0x${hex}:s=200x300`, "-frames:v", "1", file]);
  const raw = execFileSync("ffmpeg", ["-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]);
  const [r, g, b] = raw;
  for (let i = 0; i < raw.length; i += 3) assert.deepEqual([raw[i], raw[i + 1], raw[i + 2]], [r, g, b], "a solid poster");
  pixelOf[name] = { r, g, b };
  return readFileSync(file);
}

before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), "xt-ambient-"));
  for (const [name, hex] of Object.entries(COLOURS)) posters[name] = poster(name, hex);
  hosts = await startFakeHttpsHosts({
    [ART_HOST]: async (req, res) => {
      const id = /^\/poster\/(\d+)\.png$/.exec(req.url)?.[1];
      await assigned;
      if (id === heldId) await held;
      const png = posters[colourOf.get(id) ?? "grey"];
      res.writeHead(200, { "content-type": "image/png", "content-length": png.length });
      res.end(png);
    },
  });
  const catalogue = makeCatalogue();
  for (const m of catalogue.vod.streams) m.stream_icon = `https://${ART_HOST}/poster/${m.stream_id}.png`;
  // The home hero prefers the provider's backdrop to the poster: without one it shows the poster.
  for (const info of Object.values(catalogue.vod.info)) if (info?.info) info.info.backdrop_path = [];
  fake = await startFakeProvider({ catalogue });
  app = await launch({ env: hosts.env, wrap: hosts.wrap });
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [await bundleModuleExports("playlist-store.ts", "XtStore")]);
  const added = await d.execAsync(`return (await XtStore.playlistStore.addEntry(a[0]))._id;`, [
    { type: "xtream", title: "Ambient TV", serverUrl: fake.url, username: fake.username, password: fake.password },
  ]);
  assert.ok(added.ok, added.err);
  playlistId = added.ok;
});

after(async () => {
  releaseHeld?.();
  assign?.();
  await app?.close();
  await fake?.close();
  await hosts?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** The tint culori gives the colour, clamped as the dark theme asks, as the CSS text of the glow
 * (or of the plain tint, without `alpha`). */
function expectedGlow(name, alpha = 0.18) {
  const { r, g, b } = pixelOf[name];
  const c = oklch({ mode: "rgb", r: r / 255, g: g / 255, b: b / 255 });
  const l = Math.min(0.62, Math.max(0.35, c.l));
  const ch = Math.min(0.09, c.c);
  const base = `${(l * 100).toFixed(1)}% ${ch.toFixed(4)} ${c.h.toFixed(1)}`;
  return alpha === null ? `oklch(${base})` : `oklch(${base} / ${alpha})`;
}

const glow = (d) =>
  d.exec(`const g = document.querySelector(".tv-focus-glide"); return g ? { glow: g.style.getPropertyValue("--tv-ambient-glow"), mark: g.dataset.tvAmbient ?? null } : null`);
const focusedIndex = (d) => d.exec(`const a = document.activeElement; return a?.classList.contains("tv-card") ? Number(a.dataset.index) : null`);

test("TV ambient: the focused poster tints the focus outline; grey removes it; a late colour never wins", { skip }, async () => {
  const d = app.driver;
  // Not "/": a TV device is sent on from there to "/tv", and the page would go away under the
  // setup script.
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`localStorage.setItem("xt_is_tv", "1"); localStorage.setItem("xt_tv_effects", "full"); localStorage.removeItem("xt_theme"); sessionStorage.clear();`);
  await d.go(`${ORIGIN}/tv/movies`);
  await waitFor(() => d.exec("return !!window.__xtTvShellBooted"), "the TV shell", 60000);
  assert.equal(await d.exec(`return document.documentElement.dataset.tvEffects`), "full");
  await waitFor(async () => (await focusedIndex(d)) === 0, "the first card focused", 60000);
  const ids = await d.exec(`return [...document.querySelectorAll(".tv-catalog__row:first-child .tv-card")].slice(0, 4).map((c) => c.dataset.entryId)`);
  assert.equal(ids.length, 4, `first row ${JSON.stringify(ids)}`);
  ["blue", "orange", "green", "grey"].forEach((name, i) => colourOf.set(ids[i], name));
  heldId = ids[1];
  assign();

  // The first card: blue.
  await waitFor(async () => (await glow(d))?.glow === expectedGlow("blue"), "the blue glow", 30000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await glow(d))} want ${expectedGlow("blue")}`);
  });
  assert.equal((await glow(d)).mark, "1");
  await expectVisible(d, ".tv-focus-glide");
  await waitFor(() => d.exec(`const i = document.querySelector(".tv-card .tv-card__img"); return !!i && i.complete && i.naturalWidth > 0`), "the first poster drawn", 30000);
  await screenshot(app, "tv-ambient-blue");

  // The second card's poster is held back; the focus moves on to the third before it arrives.
  await d.press("ArrowRight");
  await waitFor(async () => (await focusedIndex(d)) === 1, "the second card", 10000);
  await waitFor(() => hosts.requests.some((r) => r.path === `/poster/${ids[1]}.png`), "the held poster asked for", 20000);
  await d.press("ArrowRight");
  await waitFor(async () => (await focusedIndex(d)) === 2, "the third card", 10000);
  await waitFor(async () => (await glow(d))?.glow === expectedGlow("green"), "the green glow", 30000);
  releaseHeld();
  // The held colour lands in the session cache; the outline keeps the newer one.
  const heldUrl = `https://${ART_HOST}/poster/${ids[1]}.png`;
  await waitFor(() => d.exec(`return (sessionStorage.getItem("xt_tv_ambient_v1") ?? "").includes(arguments[0])`, [heldUrl]), "the held colour resolved", 30000);
  assert.equal((await glow(d)).glow, expectedGlow("green"));
  await screenshot(app, "tv-ambient-green");

  // Back on the held card, now cached: orange at once.
  await d.press("ArrowLeft");
  await waitFor(async () => (await glow(d))?.glow === expectedGlow("orange"), "the orange glow", 30000);

  // The grey poster takes the tint away.
  await d.press("ArrowRight");
  await d.press("ArrowRight");
  await waitFor(async () => (await focusedIndex(d)) === 3, "the fourth card", 10000);
  await waitFor(async () => {
    const g = await glow(d);
    return g && g.glow === "" && g.mark === null;
  }, "no glow for the grey poster", 30000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await glow(d))}`);
  });
  await screenshot(app, "tv-ambient-grey");
});

test("TV ambient: the home hero takes the colour of the poster it shows, and a grey one none", { skip }, async () => {
  const d = app.driver;
  const ids = [...colourOf.keys()];
  const blue = ids.find((id) => colourOf.get(id) === "blue");
  const grey = ids.find((id) => colourOf.get(id) === "grey");
  assert.ok(blue && grey, "the grid test handed out the colours");
  // Two movies in progress; the grey one is the newer, so Continue watching starts on it.
  await d.exec(`(0, eval)(arguments[0]);`, [await bundleModuleExports("preferences.ts", "XtPrefs")]);
  const r = await d.execAsync(`const p = XtPrefs.prefs; await p.ensureLoaded();
    p.setProgress(a[0], "vod", Number(a[1]), 30, 90, { name: "Blue", logo: null });
    // The grey one saved once the clock has moved on: the newer comes first.
    const saved = Date.now();
    while (Date.now() <= saved) await new Promise((tick) => setTimeout(tick, 1));
    p.setProgress(a[0], "vod", Number(a[2]), 30, 90, { name: "Grey", logo: null });
    return true;`, [playlistId, blue, grey]);
  assert.ok(r.ok, r.err);
  const shade = () => d.exec(`const s = document.querySelector(".tv-home__hero-shade"); return s ? { tint: s.style.getPropertyValue("--tv-ambient"), mark: s.dataset.tvAmbient ?? null } : null`);
  await d.go(`${ORIGIN}/tv`);
  await waitFor(() => d.exec(`return document.querySelectorAll('.tv-rail[data-rail-id="tv-home-rail:continue-watching"] .tv-card').length === 2`), "Continue watching", 60000);
  await waitFor(async () => (await shade())?.mark === null, "no tint for the grey poster", 30000);
  await d.press("ArrowDown");
  await waitFor(() => d.exec(`return document.activeElement?.dataset?.focusKey ?? ""`).then((k) => k.endsWith(`:vod:${grey}`)), "the grey card focused", 20000);
  await d.press("ArrowRight");
  await waitFor(async () => (await shade())?.tint === expectedGlow("blue", null), "the hero tinted blue", 30000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await shade())} want ${expectedGlow("blue", null)}`);
  });
  await expectVisible(d, ".tv-home__hero");
  await screenshot(app, "tv-ambient-home-hero");
  await d.press("ArrowLeft");
  await waitFor(async () => (await shade())?.mark === null, "the tint gone with the grey poster again", 30000);
});
