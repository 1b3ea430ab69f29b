// The preferences store in the real program: a favourite set on one page survives a restart,
// and is read back from the key-value store file once local storage has lost it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { moduleFile, bundlePageModule, makeHome, removeHome, waitFor, withProgram as withHarnessProgram, ORIGIN, ROOT } from "../support/harness.mjs";

const WEB = join(ROOT, "web");
let bundle;
let home;

// The module as the pages get it, bundled by the same Vite that builds them, exposed as a global.
before(async () => {
  bundle = await bundlePageModule(moduleFile("preferences.ts"), "XtPrefs");
  home = makeHome();
});

after(() => removeHome(home));

const withProgram = (fn) => withHarnessProgram(home, fn);

async function loadPrefs(driver) {
  await driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const r = await driver.execAsync(`await XtPrefs.prefs.ensureLoaded(); return true;`);
  assert.deepEqual(r, { ok: true });
}

// The store file's handle, or null in a build without the key-value store module.
async function storeFile(driver) {
  const r = await driver.invoke("store:load", { path: ".xtream.creds.json" });
  if (r.err && /not found/.test(r.err)) return null;
  assert.ok(!r.err, r.err);
  return r.ok;
}

async function fileFavorites(driver, rid) {
  const r = await driver.invoke("store:get", { rid, key: "xt_prefs" });
  return r.ok?.[0]?.pl1?.favLive ?? [];
}

async function isFavorite(driver) {
  return driver.execAsync(`return XtPrefs.prefs.isFavorite("pl1", "live", 42);`);
}

test("a favourite set on one page survives a restart of the program", async () => {
  await withProgram(async (driver) => {
    await loadPrefs(driver);
    const r = await driver.execAsync(`
      const on = XtPrefs.prefs.toggleFavorite("pl1", "live", 42, { name: "News" });
      await Promise.resolve();
      return [on, JSON.parse(localStorage.getItem("xt_prefs")).pl1.favLive];`);
    assert.deepEqual(r, { ok: [true, [42]] });
    const rid = await storeFile(driver);
    if (rid !== null) {
      await waitFor(async () => (await fileFavorites(driver, rid)).includes(42), "the favourite in the store file");
    }
  });
  await withProgram(async (driver) => {
    await loadPrefs(driver);
    assert.deepEqual(await isFavorite(driver), { ok: true });
  });
});

test("a favourite is read back from the store file when local storage is cleared", async (t) => {
  await withProgram(async (driver) => {
    if ((await storeFile(driver)) === null) {
      t.skip("this build has no key-value store module");
      return;
    }
    await driver.exec(`localStorage.clear();`);
    await driver.go(`${ORIGIN}/`);
    await loadPrefs(driver);
    assert.deepEqual(await isFavorite(driver), { ok: true });
  });
});
