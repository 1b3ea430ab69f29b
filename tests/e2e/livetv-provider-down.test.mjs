// The Live TV page in the real program while the provider is down: the catalogue's warming strip
// stays with every kind failed and the provider panel stands in the list's place. In small
// windows the strip covers none of the toolbar, and a switch of language while the panel shows
// says the panel, like the rest of the page, in the new language. Screenshots of both are saved.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { bundleModuleExports, clearPlaylists, sharedProgram, waitFor, ORIGIN, ROOT } from "../support/harness.mjs";
import { startFakeProvider } from "../support/fake-provider.mjs";
import { switchPageLanguage } from "../support/page-i18n.mjs";
import { expectTranslated, expectVisible, screenshot, whyHidden } from "../support/sight.mjs";

const de = JSON.parse(readFileSync(join(ROOT, "web/i18n/packs/de.json"), "utf8"));
// The window frame's title bar buttons carry fixed English labels in every language.
const FRAME = { ignore: ["Close"] };
// What the user must be able to press on the page while the strip shows.
const TOOLBAR = {
  category: "#category-picker-trigger",
  guide: "#epg-toggle",
  schedule: 'a.btn[href="/epg"]',
  search: "#search",
  sort: "#channel-sort",
  retry: ".provider-error__retry",
};
let bundle, dead, app;
// One program for the file, under a window manager for the window sizes; each test gives it the
// dead provider's playlist alone.
const shared = sharedProgram({ windowManager: true, onStart: (started) => (app = started) });

before(async () => {
  bundle = await bundleModuleExports("playlist-store.ts", "XtLive");
  dead = await startFakeProvider({ username: "bob", password: "hunter2" });
  await dead.setFault("refuse");
  await shared.start();
});

after(async () => {
  await shared.close();
  await dead?.close();
});

// The program with the dead provider's playlist alone, on Live TV once the warm-up has failed for good.
async function openWithDeadProvider({ size } = {}) {
  const d = app.driver;
  if (size) await d.request("POST", d.s("/window/rect"), size);
  await clearPlaylists(d);
  await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const added = await d.execAsync(`return (await XtLive.playlistStore.addEntry(a[0]))._id;`, [
    { type: "xtream", title: "Dead TV", serverUrl: dead.url, username: dead.username, password: dead.password },
  ]);
  assert.ok(added.ok, added.err);
  await d.go(`${ORIGIN}/livetv/`);
  await expectVisible(d, ".provider-error__title", { timeoutMs: 60000 });
  await expectVisible(d, "[data-catalog-warming] .catalog-warming__dismiss", { timeoutMs: 60000 });
  await waitFor(async () => await d.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash to end");
  return app;
}

// Why each control is not what the user would press at its centre; empty when all are.
async function coveredControls(d) {
  const out = {};
  for (const [name, sel] of Object.entries(TOOLBAR)) {
    const why = await whyHidden(d, sel, { uncovered: true });
    if (why) out[name] = why;
  }
  return out;
}

test("in small windows the warming strip leaves the Live TV toolbar and the panel's button free", (t) => shared.again(t, async () => {
  // The window's own minimum is 900×600.
  const app = await openWithDeadProvider({ size: { width: 900, height: 600 } });
  const d = app.driver;
  for (const size of [{ width: 900, height: 600 }, { width: 1024, height: 640 }]) {
    await d.request("POST", d.s("/window/rect"), size);
    await waitFor(async () => {
      const [win, inner] = [await d.rect(), await d.exec(`return innerWidth;`)];
      return win.width === size.width && win.height === size.height && inner <= size.width && inner > size.width - 40;
    }, `a ${size.width}×${size.height} window`);
    await expectVisible(d, "[data-catalog-warming]", { uncovered: true });
    await expectVisible(d, '[data-catalog-warming] [data-retry="live"]', { uncovered: true });
    let covered;
    await waitFor(async () => Object.keys((covered = await coveredControls(d))).length === 0, "the toolbar to be free").catch(() => {
      throw new Error(`${size.width}×${size.height}: ${JSON.stringify(covered)}`);
    });
    // The page still fits the window: the panel's button is not pushed below its bottom edge.
    const bottom = await d.exec(`return document.querySelector(".livetv-status").getBoundingClientRect().bottom <= innerHeight;`);
    assert.ok(bottom, `${size.width}×${size.height}: the list footer is inside the window`);
    await screenshot(app, `livetv-warming-strip-${size.width}x${size.height}`);
  }
  // The strip's own buttons answer where it stands: dismissing it leaves the toolbar as it was.
  await d.click("[data-catalog-warming] .catalog-warming__dismiss");
  await waitFor(async () => (await d.exec(`return !document.querySelector("[data-catalog-warming]");`)) === true, "the strip to go");
  assert.deepEqual(await coveredControls(d), {});
}));

test("the provider panel says its texts in German after a switch to German while it shows", (t) => shared.again(t, async () => {
  const app = await openWithDeadProvider({ size: { width: 1024, height: 640 } });
  const d = app.driver;
  const panel = () => d.exec(`const s = document.querySelector("#list-status .provider-error");
    return s && { title: s.querySelector(".provider-error__title").textContent, sub: s.querySelector(".provider-error__sub").textContent,
      detail: s.querySelector(".provider-error__detail").textContent, retry: s.querySelector(".provider-error__retry").textContent,
      time: s.querySelector(".provider-error__time").textContent };`);
  const before = await panel();
  assert.equal(before.title, "Can't reach Dead TV");

  await switchPageLanguage(d, "de");
  const want = {
    title: de["providerError.title"].replace("{provider}", "Dead TV"),
    sub: de["providerError.sub"].replace("{noun}", de["providerError.kind.channels"]),
    detail: de["providerError.classify.unreachable"],
    retry: de["providerError.tryAgain"],
  };
  let now;
  await waitFor(async () => {
    now = await panel();
    return now && Object.entries(want).every(([k, v]) => now[k] === v);
  }, "the panel in German").catch(() => {
    throw new Error(`the panel after the switch: ${JSON.stringify(now)}`);
  });
  // The time is still that of the failed try, now written the German way.
  assert.ok(now.time.startsWith(de["providerError.lastTried"]), now.time);
  assert.ok(!/AM|PM/.test(now.time), now.time);
  await expectTranslated(d, "de", FRAME);
  await expectVisible(d, ".provider-error__retry", { uncovered: true });
  await screenshot(app, "livetv-de-provider-error");
}));
