// The playlist store and the Xtream client in the real program: an entry survives a restart
// and a wiped local storage (read back from the store file, kept owner-only), and with the
// primary server gone the calls go to a backup domain with one notice.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, statSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { moduleFile, bundlePageModule, sharedProgram, waitFor, ORIGIN, ROOT } from "../support/harness.mjs";
import { startFakeProviders } from "../support/fake-provider.mjs";

const WEB = join(ROOT, "web");
let bundle;
let fakes;
let entryDir;
let app;
// One program for the file; the first test restarts it on the same HOME to read back what it stored.
const shared = sharedProgram({ onStart: (started) => (app = started) });
const home = shared.home;

// The modules as the pages get them, bundled by the same Vite that builds them.
before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-creds-e2e-"));
  const entry = join(entryDir, "entry.ts");
  writeFileSync(entry, `export * from ${JSON.stringify(moduleFile("playlist-store.ts"))};
export { xtreamApiFetch } from ${JSON.stringify(moduleFile("xtream-api.ts"))};
export { getNetRequests } from ${JSON.stringify(moduleFile("net-log.ts"))};\n`);
  bundle = await bundlePageModule(entry, "XtCreds");
  fakes = await startFakeProviders({ mirrors: 2 });
  await shared.start();
});

after(async () => {
  await shared.close();
  await fakes?.close();
  rmSync(entryDir, { recursive: true, force: true });
});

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
  await loadCreds(app.driver);
  const added = await app.driver.execAsync(`const e = await XtCreds.playlistStore.addEntry(arguments[0]); return e.title;`, [spec]);
  assert.deepEqual(added, { ok: "Fake TV" });
  // The program ends, and the next one on the same HOME reads back what this one stored.
  await app.close();

  const file = findFile(home, ".xtream.creds.json");
  assert.ok(file, "the store file exists");
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.equal(statSync(join(file, "..")).mode & 0o777, 0o700);

  await shared.start();
  const { driver } = app;
  await driver.exec(`localStorage.clear();`);
  await driver.go(`${ORIGIN}/`);
  await loadCreds(driver);
  const r = await driver.execAsync(`
    const e = await XtCreds.playlistStore.getActiveEntry();
    return [localStorage.getItem("xt_playlists") === null, e && e.title, e && e.password, e && e.mirrors.length, document.cookie.includes(e.password)];`);
  assert.deepEqual(r, { ok: [true, "Fake TV", p.password, 2, false] });
});

test("with the primary gone, calls go to a mirror and the backup notice shows once", async () => {
  const { driver } = app;
  // The start page warms the active entry's catalogue through the program's downloader, which
  // outlives the page; "/login" warms nothing. Once that download has ended, only the calls below
  // reach the servers.
  await driver.go(`${ORIGIN}/login/`);
  await waitFor(async () => {
    const s = await driver.invoke("warmup_status");
    if (s.err) throw new Error(s.err);
    return s.ok?.state !== "running";
  }, "the start page's warm-up to end", 60000);
  await fakes.primary.setFault("refuse");
  fakes.clearLogs();
  try {
    await loadCreds(driver);
    const r = await driver.execAsync(`
      // Every notice shown, counted as it comes: a toast leaves after a few seconds.
      const shown = [];
      const count = (records) => {
        for (const rec of records) for (const n of rec.addedNodes) {
          if (n.nodeType === 1 && n.matches(".xt-toast")) shown.push(n.textContent);
        }
      };
      const watch = new MutationObserver(count);
      watch.observe(document.body, { childList: true, subtree: true });
      const live = await XtCreds.xtreamApiFetch("get_live_categories");
      const vod = await XtCreds.xtreamApiFetch("get_vod_categories");
      const cats = await live.json();
      // The notice comes with the answer that took the mirror: both answers are in.
      count(watch.takeRecords());
      watch.disconnect();
      return {
        statuses: [live.status, vod.status],
        categories: Array.isArray(cats) && cats.length > 0,
        notices: shown.filter((text) => text.includes("Connected via backup domain")).length,
        log: XtCreds.getNetRequests().map((x) => x.url).join(" "),
      };`);
    assert.ok(r.ok, r.err);
    assert.deepEqual(r.ok.statuses, [200, 200]);
    assert.equal(r.ok.categories, true);
    assert.equal(r.ok.notices, 1);
    // the request log masks every credential value of the stored entry
    for (const f of fakes.all) assert.ok(!r.ok.log.includes(f.password), "no password in the request log");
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
