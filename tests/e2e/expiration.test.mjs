// The account-expiry slots of the real sidebar, filled from the fake provider's account through
// the real Xtream client: hidden while the expiry is far, a warning or an error once it is near
// or past, and the plain line always carries the date.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { moduleFile, bundlePageModule, launch, makeHome, removeHome, waitFor, ORIGIN, ROOT } from "../support/harness.mjs";
import { expectNotVisible, expectVisible, screenshot } from "../support/sight.mjs";
import { startFakeProvider } from "../support/fake-provider.mjs";

const DAY = 86400;
let bundle;
let home;
let fake;
let entryDir;

before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-expiry-e2e-"));
  const entry = join(entryDir, "entry.ts");
  const mod = (m) => JSON.stringify(moduleFile(m));
  writeFileSync(entry, `export { playlistStore } from ${mod("playlist-store.ts")};
export { createExpiration } from ${mod("expiration.ts")};
export { expirationMsOf } from ${mod("account-info.ts")};
export { xtreamApiFetch } from ${mod("xtream-api.ts")};\n`);
  bundle = await bundlePageModule(entry, "XtExpiry");
  home = makeHome();
  fake = await startFakeProvider();
});

after(async () => {
  await fake?.close();
  await removeHome(home);
  rmSync(entryDir, { recursive: true, force: true });
});

// The account loader here is the player API's answer without an action, uncached.
const FILL = `
  const x = XtExpiry.createExpiration({
    root: () => document,
    languageReady: async () => {},
    getActiveEntry: XtExpiry.playlistStore.getActiveEntry,
    entryToCreds: XtExpiry.playlistStore.entryToCreds,
    getExpirationMsSync: () => null,
    ensureUserInfo: async () => (await XtExpiry.xtreamApiFetch("")).json(),
    expirationOf: XtExpiry.expirationMsOf,
    now: () => Date.now(),
  });
  await x.injectExpirationDate();
  const banner = document.querySelector('[data-account-expiration="banner"]');
  const line = document.querySelector('[data-account-expiration=""]');
  return {
    shown: getComputedStyle(banner).display !== "none",
    state: banner.dataset.state ?? null,
    text: banner.textContent,
    colour: getComputedStyle(banner).color,
    line: line.textContent,
  };`;

const BANNER = '[data-account-expiration="banner"]';
const LINE = '[data-account-expiration=""]';

test("the sidebar's expiry slots follow the account's expiry", async () => {
  const app = await launch({ home });
  const { driver } = app;
  try {
    await driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
    const added = await driver.execAsync(`await XtExpiry.playlistStore.addEntry(a[0]); return true;`, [
      { type: "xtream", title: "Fake TV", serverUrl: fake.url, username: fake.username, password: fake.password },
    ]);
    assert.ok(added.ok, added.err);
    await driver.go(`${ORIGIN}/settings`);
    await waitFor(async () => (await driver.exec(`return document.querySelector("[data-ps-title]")?.textContent;`)) === "Fake TV", "the page");
    await driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
    // The page warms the catalogue (account included) on its own; only the fills below count.
    await waitFor(async () => fake.log.some((e) => e.query.action === "get_series"), "the page's catalogue warm-up");
    // The page's own account reads can trail the warm-up on a loaded machine: the count starts
    // once the provider has heard nothing for a while.
    let heard = -1;
    let quietSince = 0;
    await waitFor(async () => {
      if (fake.log.length !== heard) [heard, quietSince] = [fake.log.length, Date.now()];
      return Date.now() - quietSince >= 2000;
    }, "the page's requests to end", 60000);
    fake.log.clear();

    const nowS = Math.floor(Date.now() / 1000);
    const fill = async (expSeconds) => {
      fake.account.exp_date = String(expSeconds);
      const r = await driver.execAsync(FILL);
      assert.ok(r.ok, r.err);
      return r.ok;
    };

    const far = await fill(nowS + 30 * DAY);
    assert.equal(far.shown, false);
    assert.equal(far.state, null);
    assert.match(far.line, /^Account expires .*\d{4}/);
    await expectNotVisible(driver, BANNER);
    await expectVisible(driver, LINE);
    await screenshot(app, "expiration-far");

    const soon = await fill(nowS + 3 * DAY - 60);
    assert.deepEqual([soon.shown, soon.state, soon.text], [true, "warning", "Expires in 3 days"]);
    await expectVisible(driver, BANNER, { uncovered: true });
    await screenshot(app, "expiration-warning");

    const gone = await fill(nowS - DAY);
    assert.deepEqual([gone.shown, gone.state, gone.text], [true, "expired", "Account expired"]);
    assert.notEqual(gone.colour, soon.colour, "an expired account is shown in the error colour");
    await expectVisible(driver, BANNER, { uncovered: true });
    await screenshot(app, "expiration-expired");
    // every fill went to the provider's account answer, with the account's own login
    const calls = fake.log.filter((e) => e.path === "/player_api.php");
    assert.equal(calls.length, 3);
    assert.ok(calls.every((e) => e.query.action === undefined && e.query.username === fake.username));
  } finally {
    await app.close({ keepHome: true });
  }
});
