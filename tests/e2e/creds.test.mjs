// The playlist store and the Xtream client in the real program: an entry survives a restart
// and a wiped local storage (read back from the store file, kept owner-only), and with the
// primary server gone the calls go to a backup domain with one notice.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, statSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { moduleFile, bundlePageModule, makeHome, removeHome, withProgram as withHarnessProgram, ORIGIN, ROOT } from "../support/harness.mjs";
import { startFakeProviders } from "../support/fake-provider.mjs";

const WEB = join(ROOT, "web");
let bundle;
let home;
let fakes;
let entryDir;

// The modules as the pages get them, bundled by the same Vite that builds them.
before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-creds-e2e-"));
  const entry = join(entryDir, "entry.ts");
  writeFileSync(entry, `export * from ${JSON.stringify(moduleFile("playlist-store.ts"))};
export { xtreamApiFetch } from ${JSON.stringify(moduleFile("xtream-api.ts"))};
export { getNetRequests } from ${JSON.stringify(moduleFile("net-log.ts"))};\n`);
  bundle = await bundlePageModule(entry, "XtCreds");
  home = makeHome();
  fakes = await startFakeProviders({ mirrors: 2 });
});

after(async () => {
  await fakes?.close();
  await removeHome(home);
  rmSync(entryDir, { recursive: true, force: true });
});

const withProgram = (fn) => withHarnessProgram(home, fn);

async function loadCreds(driver) {
  await driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
}

function findFile(dir, name) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isFile() && e.name === name) return p;
    if (e.isDirectory()) {
      const hit = findFile(p, name);
      if (hit) return hit;
    }
  }
  return null;
}

test("an Xtream entry survives a restart and a wiped local storage", async () => {
  const [p, m1, m2] = fakes.all;
  const spec = {
    type: "xtream",
    title: "Fake TV",
    serverUrl: p.url,
    username: p.username,
    password: p.password,
    mirrors: [m1, m2].map((m) => ({ serverUrl: m.url, username: m.username, password: m.password })),
  };
  await withProgram(async (driver) => {
    await loadCreds(driver);
    const r = await driver.execAsync(`const e = await XtCreds.playlistStore.addEntry(arguments[0]); return e.title;`, [spec]);
    assert.deepEqual(r, { ok: "Fake TV" });
  });

  const file = findFile(home, ".xtream.creds.json");
  assert.ok(file, "the store file exists");
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.equal(statSync(join(file, "..")).mode & 0o777, 0o700);

  await withProgram(async (driver) => {
    await driver.exec(`localStorage.clear();`);
    await driver.go(`${ORIGIN}/`);
    await loadCreds(driver);
    const r = await driver.execAsync(`
      const e = await XtCreds.playlistStore.getActiveEntry();
      return [localStorage.getItem("xt_playlists") === null, e && e.title, e && e.password, e && e.mirrors.length, document.cookie.includes(e.password)];`);
    assert.deepEqual(r, { ok: [true, "Fake TV", p.password, 2, false] });
  });
});

test("with the primary gone, calls go to a mirror and the backup notice shows once", async () => {
  await fakes.primary.setFault("refuse");
  fakes.clearLogs();
  try {
    await withProgram(async (driver) => {
      // The start page warms the catalogue of the active entry; "/login" does not, so only the
      // calls below reach the servers.
      await driver.go(`${ORIGIN}/login/`);
      await new Promise((done) => setTimeout(done, 300));
      fakes.clearLogs();
      await loadCreds(driver);
      const r = await driver.execAsync(`
        const live = await XtCreds.xtreamApiFetch("get_live_categories");
        const vod = await XtCreds.xtreamApiFetch("get_vod_categories");
        const cats = await live.json();
        await new Promise((done) => setTimeout(done, 300));
        const text = document.body.innerText;
        return {
          statuses: [live.status, vod.status],
          categories: Array.isArray(cats) && cats.length > 0,
          notices: text.split("Connected via backup domain").length - 1,
          log: XtCreds.getNetRequests().map((x) => x.url).join(" "),
        };`);
      assert.ok(r.ok, r.err);
      assert.deepEqual(r.ok.statuses, [200, 200]);
      assert.equal(r.ok.categories, true);
      assert.equal(r.ok.notices, 1);
      // the request log masks every credential value of the stored entry
      for (const f of fakes.all) assert.ok(!r.ok.log.includes(f.password), "no password in the request log");
    });
    const seen = fakes.mirrors[0].log.map((e) => e.query.action);
    assert.deepEqual(seen, ["get_live_categories", "get_vod_categories"]);
    assert.deepEqual(fakes.mirrors[1].log.length, 0);
    // the native client carried the mirror's own account, with the configured user agent
    const ua = fakes.mirrors[0].log[0].headers["user-agent"];
    assert.match(ua, /Mozilla\/5\.0/);
  } finally {
    await fakes.primary.clearFaults();
  }
});
