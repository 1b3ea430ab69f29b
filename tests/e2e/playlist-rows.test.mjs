// The playlist rows in the real program against the fake provider: the settings page's full rows
// and the sidebar's compact ones, their status line, the health panel's lines and tones as the
// account changes (expiry close, expired, every connection in use, a failing provider), masked
// URLs, the edit links, export through the real save dialog, and remove.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerSaveDialog, bundlePageModule, launch, moduleFile, waitFor, ORIGIN } from "../support/harness.mjs";
import { startFakeProvider } from "../support/fake-provider.mjs";
import { switchPageLanguage } from "../support/page-i18n.mjs";
import { expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";

const DAY = 86_400_000;
const HOUR = 3_600_000;
let fake, bundle, entryDir;

before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-plrows-e2e-"));
  const entry = join(entryDir, "entry.ts");
  writeFileSync(entry, `export { playlistStore } from ${JSON.stringify(moduleFile("playlist-store.ts"))};\n`);
  bundle = await bundlePageModule(entry, "XtRows");
  fake = await startFakeProvider();
});

after(async () => {
  await fake?.close();
  rmSync(entryDir, { recursive: true, force: true });
});

const LIST = "#settings-playlists-list";
const row = (id) => `${LIST} [data-playlist-row][data-entry-id="${id}"]`;

// Each row of the list: its type badge, title, subtitle, status line, and which controls it has.
const readRows = (d) =>
  d.exec(`return Array.from(document.querySelectorAll(arguments[0] + " [data-playlist-row]"), (r) => ({
    id: r.dataset.entryId,
    badge: r.querySelector(".pl-row__badge").textContent,
    title: r.querySelector(".pl-row__title").textContent,
    subtitle: r.querySelector("[data-row-subtitle]")?.textContent ?? null,
    status: r.querySelector("[data-row-status]").textContent,
    active: r.hasAttribute("data-active"),
    edit: r.querySelector("[data-row-edit]")?.getAttribute("href") ?? null,
    diagnostic: !!r.querySelector("[data-health-diagnostic]"),
  }));`, [LIST]);

// The open panel's lines of one row: {line key: [value, tone]}.
const readLines = (d, id) =>
  d.exec(`const r = document.querySelector(arguments[0]);
    return Object.fromEntries(Array.from(r.querySelectorAll(".pl-health:not([hidden]) .pl-health__line"), (l) =>
      [l.dataset.line.replace("settings.health.", ""), [l.querySelector(".pl-health__value").textContent, l.dataset.tone]]));`, [row(id)]);

async function linesUntil(d, id, ok, what) {
  let lines = {};
  await waitFor(async () => ok((lines = await readLines(d, id))), what, 60000).catch((e) => {
    throw new Error(`${e.message}; lines: ${JSON.stringify(lines)}`);
  });
  return lines;
}

// Opens a row's health panel by its button. A row drawn again as the click lands (the list
// follows every cache and account event) can miss it: the click is made again until it is open.
async function openPanel(d, rowSelector) {
  const toggle = `${rowSelector} [data-health-toggle]`;
  await waitFor(async () => {
    if ((await d.exec(`return document.querySelector(arguments[0])?.getAttribute("aria-expanded");`, [toggle])) === "true") return true;
    await d.click(toggle);
    return (await d.exec(`return document.querySelector(arguments[0])?.getAttribute("aria-expanded");`, [toggle])) === "true";
  }, "the health panel to open", 60000);
}

// The panel may still be opening or drawing its lines: its button is clicked once it is seen.
async function recheck(d, id) {
  const sel = `${row(id)} [data-health-refresh]`;
  await expectVisible(d, sel, { scroll: true, uncovered: true });
  await d.click(sel);
}

test("playlist rows show the account's health, mask credentials, edit, export and remove", async () => {
  const app = await launch({ windowManager: true });
  const d = app.driver;
  try {
    // Every connection in use and three days left, before the page first asks.
    fake.account.exp_date = String(Math.floor((Date.now() + 3 * DAY + 2 * HOUR) / 1000));
    fake.account.active_cons = 2;
    fake.account.max_connections = "2";
    const m3uUrl = `${fake.url}/get.php?username=${fake.username}&password=${encodeURIComponent(fake.password)}&type=m3u_plus&output=ts`;

    await d.go(`${ORIGIN}/receiver`);
    await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
    const made = await d.execAsync(`
      const s = XtRows.playlistStore;
      const m = await s.addEntry({ type: 'm3u', title: 'Loopback list', url: a[1] });
      const f = await s.addEntry({ type: 'local-m3u', title: 'From a file', sourceName: 'tv.m3u', content: '#EXTM3U\\n#EXTINF:-1,One\\nhttp://127.0.0.1:9/one.ts\\n' });
      const c = await s.addEntry({ type: 'custom', title: 'Mix' });
      const x = await s.addEntry({ type: 'xtream', title: 'Fake TV', serverUrl: a[0].url, username: a[0].username, password: a[0].password, liveContainer: 'ts' });
      await s.selectEntry(x._id);
      return { x: x._id, m: m._id, f: f._id, c: c._id };`, [{ url: fake.url, username: fake.username, password: fake.password }, m3uUrl]);
    assert.ok(made.ok, made.err);
    const { x, m, f, c } = made.ok;

    await d.go(`${ORIGIN}/settings`);
    await waitFor(async () => (await readRows(d)).length === 4, "the four rows");
    const rows = Object.fromEntries((await readRows(d)).map((r) => [r.id, r]));
    // Never loaded: the status line says so.
    for (const id of [m, f, c]) assert.equal(rows[id].status, "Not loaded yet", rows[id].title);
    assert.deepEqual(
      [x, m, f, c].map((id) => [rows[id].badge, rows[id].title, rows[id].active, rows[id].diagnostic, rows[id].edit]),
      [
        ["XT", "Fake TV", true, true, `/login?edit=${encodeURIComponent(x)}`],
        ["M3U", "Loopback list", false, true, `/login?edit=${encodeURIComponent(m)}`],
        ["FILE", "From a file", false, false, `/login?edit=${encodeURIComponent(f)}`],
        ["CUST", "Mix", false, false, `/playlist-editor?id=${encodeURIComponent(c)}`],
      ],
    );
    assert.equal(rows[x].subtitle, `${fake.url} · ${fake.username}`);
    assert.equal(rows[f].subtitle, "tv.m3u");
    // The M3U URL's credentials are masked, the rest of it is kept.
    assert.equal(rows[m].subtitle, `${fake.url}/get.php?username=***&password=***&type=m3u_plus&output=ts`);
    assert.doesNotMatch(await d.exec(`return document.getElementById("settings-playlists").textContent;`), /s3cret/);
    await expectVisible(d, "#settings-refresh-active");

    // The never loaded entry's panel: "-" for every catalogue line. Opened by keyboard.
    await d.exec(`document.querySelector(arguments[0] + " [data-health-toggle]").focus();`, [row(m)]);
    await d.press("Enter");
    const fresh = await linesUntil(d, m, (l) => l.live, "the list's panel");
    for (const k of ["live", "vod", "series"]) assert.deepEqual(fresh[k], ["-", "neutral"], k);
    assert.deepEqual(fresh.account, ["Unknown", "neutral"]);

    // Three days left and 2 of 2 connections: both in the warning tone.
    await openPanel(d, row(x));
    await recheck(d, x);
    const warned = await linesUntil(d, x, (l) => l.connections?.[0] === "2 / 2" && /^in 3d \(/.test(l.expiry?.[0] ?? ""), "the warning lines");
    assert.deepEqual(warned.account, ["Active", "good"]);
    assert.deepEqual(warned.connections, ["2 / 2", "warning"]);
    assert.equal(warned.expiry[1], "warning");
    assert.equal(warned.provider[1], "good");
    await expectVisible(d, `#playlist-health-${x}`, { scroll: true });
    await screenshot(app, "playlist-rows-warning");

    // Expired yesterday: the bad tone, with the date.
    fake.account.exp_date = String(Math.floor((Date.now() - DAY + 2 * HOUR) / 1000));
    fake.account.active_cons = 1;
    await recheck(d, x);
    const expired = await linesUntil(d, x, (l) => l.account?.[0] === "Expired", "the expired account");
    assert.deepEqual(expired.account, ["Expired", "bad"]);
    assert.match(expired.expiry[0], /^expired \(.*\d.*\)$/);
    assert.equal(expired.expiry[1], "bad");
    assert.deepEqual(expired.connections, ["1 / 2", "good"]);

    // The provider stops answering: the failure shows, redacted.
    await fake.setFault("refuse");
    await recheck(d, x);
    const failing = await linesUntil(d, x, (l) => l.lastError && l.provider?.[1] === "warning", "the failure lines");
    assert.equal(failing.lastError[1], "bad");
    assert.ok(failing.lastError[0].length > 0);
    assert.doesNotMatch(failing.lastError[0], new RegExp(`${fake.password.replace(/[!]/g, "\\$&")}|password=(?!\\*)`));
    await expectVisible(d, `#playlist-health-${x} [data-line="settings.health.lastError"]`, { scroll: true });
    await screenshot(app, "playlist-rows-failing");
    await fake.clearFaults();

    // The full diagnostic is not built: it says so instead of passing.
    await d.click(`${row(x)} [data-health-diagnostic]`);
    await waitFor(async () => (await d.exec(`return document.querySelector(arguments[0] + " [data-health-result]").dataset.state;`, [row(x)])) === "failed", "the diagnostic to fail");

    // Export through the real save dialog: the provider's live channels.
    const outDir = join(app.home, "exports");
    mkdirSync(outDir, { recursive: true });
    const outFile = join(outDir, "fake.m3u");
    await d.exec(`document.querySelector(arguments[0]).scrollIntoView({ block: "center" });`, [`${row(x)} .pl-row__actions [data-row-export]`]);
    await d.click(`${row(x)} .pl-row__actions [data-row-export]`);
    await answerSaveDialog(app.env, outFile);
    await waitFor(() => existsSync(outFile) && readFileSync(outFile, "utf8").includes("#EXTINF"), "the exported file", 60000);
    const exported = readFileSync(outFile, "utf8");
    assert.ok(exported.startsWith("#EXTM3U"));
    for (const ch of fake.catalogue.live.streams) assert.ok(exported.includes(`,${ch.name}\n`), ch.name);
    await waitFor(async () => (await d.exec(`return Array.from(document.querySelectorAll("#_xt_toast_container .xt-toast"), (t) => t.textContent).join("|");`)).includes("Playlist exported"), "the export toast");
    await waitFor(async () => !(await d.exec(`return document.querySelector(arguments[0]).disabled;`, [`${row(x)} .pl-row__actions [data-row-export]`])), "the export button to be enabled again");

    // Remove asks first; the row goes.
    await d.click(`${row(f)} [data-row-remove]`);
    await expectVisible(d, "#xt-confirm-dialog [data-confirm-ok]");
    assert.equal(await d.exec(`return document.querySelector("#xt-confirm-dialog p").textContent;`), 'Remove "From a file"?');
    await d.click("#xt-confirm-dialog [data-confirm-ok]");
    await waitFor(async () => (await readRows(d)).map((r) => r.id).join() === [m, c, x].join(), "the removed row to go");

    // The compact rows of the sidebar's switcher keep edit, export and remove in the panel.
    await d.click("#ps-trigger");
    await waitFor(async () => (await d.exec(`return document.querySelectorAll("#ps-popover [data-playlist-row]").length;`)) === 3, "the switcher's rows");
    await openPanel(d, `#ps-popover [data-entry-id="${x}"]`);
    await expectVisible(d, `#ps-popover #playlist-health-${x} [data-row-export]`, { scroll: true });
    assert.equal(await d.exec(`return document.querySelector("#ps-popover [data-entry-id='${m}'] [data-row-status]").textContent;`), "Not loaded yet");
    assert.equal(await d.exec(`return document.querySelector("#ps-popover [data-entry-id='${x}'] .pl-row__actions [data-row-export]");`), null);
    await screenshot(app, "playlist-rows-switcher");
    await d.press("Escape");
    await waitFor(async () => !(await d.exec(`return !!document.getElementById("ps-popover");`)), "the switcher to close");

    // In another language every text of the section is translated (the English toasts gone first).
    await waitFor(async () => (await d.exec(`return document.querySelectorAll("#_xt_toast_container .xt-toast").length;`)) === 0, "the toasts to go", 60000);
    await switchPageLanguage(d, "de");
    await waitFor(async () => (await d.exec(`return document.querySelector(arguments[0] + " [data-row-status]").textContent;`, [row(m)])) === "Noch nicht geladen", "the rows in German");
    await expectTranslated(d, "de");
    await screenshot(app, "playlist-rows-de");
    await switchPageLanguage(d, "en");

    // A custom row's edit link opens the playlist editor.
    await d.click(`${row(c)} [data-row-edit]`);
    await waitFor(async () => (await d.url()) === `${ORIGIN}/playlist-editor/?id=${encodeURIComponent(c)}` || (await d.url()) === `${ORIGIN}/playlist-editor?id=${encodeURIComponent(c)}`, "the playlist editor");
    await expectVisible(d, "#editor-export-btn");
  } finally {
    await app.close();
  }
});
