// The Live TV page in the real program against a fake provider with 20,000 live channels: the
// virtual list, number search, category and search narrowing, number entry, a deep link, and a
// favourite that is still in the favourites filter after a restart, and a chosen channel playing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bundlePageModule, makeHome, removeHome, waitFor, withProgram as withHarnessProgram, ORIGIN, ROOT } from "../support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../support/fake-provider.mjs";

const TOTAL = 20000;
let bundle;
let home;
let fake;
let entryDir;

before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-livetv-e2e-"));
  const entry = join(entryDir, "entry.ts");
  writeFileSync(entry, `export { addEntry } from ${JSON.stringify(join(ROOT, "web/modules/creds.ts"))};\n`);
  bundle = await bundlePageModule(entry, "XtLive");
  home = makeHome();
  fake = await startFakeProvider({ catalogue: makeCatalogue({ liveChannels: TOTAL }) });
});

after(async () => {
  await fake?.close();
  await removeHome(home);
  rmSync(entryDir, { recursive: true, force: true });
});

const withProgram = (fn) => withHarnessProgram(home, fn);

const state = (driver) =>
  driver.exec(`
    const s = document.getElementById("list-status");
    const rows = [...document.querySelectorAll("#viewport .livetv-row")].map((r) => Number(r.dataset.channelId));
    return { count: s.dataset.channelCount ?? "", shown: Number(s.dataset.shownCount ?? -1), text: s.textContent, rows,
             current: document.getElementById("current").dataset.channelId ?? null, url: location.href,
             category: document.getElementById("category-picker-trigger").dataset.category ?? "" };`);

async function openLive(driver, path = "/livetv/") {
  await driver.go(`${ORIGIN}${path}`);
  await waitFor(async () => (await state(driver)).count === String(TOTAL), "the 20,000-channel list", 60000);
  await waitFor(async () => await driver.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash to end");
}

async function pickCategory(driver, value) {
  await driver.click("#category-picker-trigger");
  await driver.click(`#category-picker-dialog [data-value="${value}"]`);
}

test("20,000 channels: number search, category and search narrowing, number entry, deep link", async () => {
  await withProgram(async (driver) => {
    await driver.go(`${ORIGIN}/receiver`);
    await driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
    const added = await driver.execAsync(`return (await XtLive.addEntry(a[0]))._id;`, [
      { type: "xtream", title: "Big TV", serverUrl: fake.url, username: fake.username, password: fake.password },
    ]);
    assert.ok(added.ok, added.err);
    await openLive(driver);
    let s = await state(driver);
    assert.equal(s.text, "20,000 channels");
    assert.ok(s.rows.length > 0 && s.rows.length < 100, `only the rows in view are built: ${s.rows.length}`);

    // The list scrolled far down builds the rows there.
    await driver.exec(`const l = document.getElementById("list"); l.scrollTop = l.scrollHeight / 2;`);
    await waitFor(async () => (await state(driver)).rows.some((id) => id > 9000), "rows half way down");

    await driver.type("#search", "101");
    await waitFor(async () => (await state(driver)).rows[0] === 101, "channel 101 first");
    s = await state(driver);
    // Channel 900100 carries the number 101; then come ids or numbers that start with 101.
    const top = await driver.exec(`return window.__xtLiveTv.getShown().slice(0, 6).map((c) => [c.id, c.chno]);`);
    assert.deepEqual(top.slice(0, 2), [[101, 1], [900100, 101]]);
    assert.ok(top.slice(2).every((k) => k.some((v) => String(v).startsWith("101"))), `numbers starting with 101 next: ${top}`);
    assert.match(s.text, /^\d+ of 20,000 channels$/);

    await driver.click("#clear-search");
    await waitFor(async () => (await state(driver)).shown === TOTAL, "the whole list again");
    await pickCategory(driver, "Français");
    await waitFor(async () => (await state(driver)).shown < TOTAL, "the category to narrow the list");
    const inCategory = (await state(driver)).shown;
    const cats = await driver.exec(`return [...new Set(window.__xtLiveTv.getShown().map((c) => c.category))];`);
    assert.deepEqual(cats, ["Français"]);
    await driver.type("#search", "arte 5");
    // Every token must occur: "arte" and "5", anywhere in the name or category.
    await waitFor(
      async () =>
        await driver.exec(`const s = window.__xtLiveTv.getShown();
          return s.length > 0 && s.every((c) => c.category === "Français" && /arte/i.test(c.name) && c.name.includes("5"));`),
      "the search to narrow the category",
    );
    assert.ok((await state(driver)).shown < inCategory);
    // Typed digits pick the row at that position and tune it: the twelfth shown row, not channel 12.
    const twelfth = await driver.exec(`return window.__xtLiveTv.getShown()[11].id;`);
    await driver.exec(`document.activeElement.blur();`);
    await driver.press("1", "2");
    await waitFor(async () => (await state(driver)).current === String(twelfth), "the twelfth row tuned");

    // A deep link to a channel outside the chosen category and search resets both and tunes it.
    await openLive(driver, "/livetv/?channel=105&cstart=1&cstop=2");
    await waitFor(async () => (await state(driver)).current === "105", "the deep-linked channel");
    s = await state(driver);
    assert.equal(s.category, "");
    assert.equal(await driver.exec(`return document.getElementById("search").value;`), "");
    assert.equal(new URL(s.url).search, "", "the link's parameters leave the address");
    assert.ok(s.rows.includes(105), "its row is in view");
  });
});

test("a favourite starred on the list is in the favourites filter after a restart", async () => {
  await withProgram(async (driver) => {
    await openLive(driver);
    await driver.click('#viewport [data-channel-id="103"] .livetv-row__star');
    await waitFor(
      async () => (await driver.exec(`return document.querySelector('#viewport [data-channel-id="103"] .livetv-row__star').getAttribute("aria-pressed");`)) === "true",
      "the star pressed",
    );
    // The preferences write is debounced; give it a moment before the program goes.
    await new Promise((done) => setTimeout(done, 1500));
  });
  await withProgram(async (driver) => {
    await openLive(driver);
    await pickCategory(driver, "__favorites__");
    await waitFor(async () => (await state(driver)).shown === 1, "the favourites filter");
    assert.deepEqual((await state(driver)).rows, [103]);
    await driver.click('#viewport [data-channel-id="103"]');
    await waitFor(async () => (await state(driver)).current === "103", "choosing the channel tunes it");
    // ...and plays it: the picture advances and frames decode, and the idle card steps aside.
    const picture = () =>
      driver.exec(`const v = document.querySelector("#player-wrap video");
        return v ? { t: v.currentTime, frames: v.getVideoPlaybackQuality?.().totalVideoFrames ?? v.webkitDecodedFrameCount ?? 0,
                     idle: document.getElementById("player-empty").hidden === false } : null;`);
    await waitFor(async () => {
      const v = await picture();
      return v && v.t > 0.5 && v.frames > 0 && !v.idle;
    }, "channel 103 to play", 60000);

    // 103 keeps a three-day archive: the provider's full guide, with past entries marked for replay.
    const panel = () =>
      driver.exec(`const l = document.getElementById("epg-list");
        return { channel: l.dataset.channelId, entries: l.querySelectorAll(".livetv-epg__entry").length,
                 running: l.querySelectorAll("[data-running]").length, replay: [...l.querySelectorAll(".status-badge")].length,
                 current: l.querySelector("[aria-current]")?.querySelector(".livetv-epg__title")?.textContent ?? null,
                 days: [...l.querySelectorAll(".livetv-epg__day")].map((d) => d.textContent), text: l.textContent };`);
    await waitFor(async () => (await panel()).entries > 0, "the full guide of 103", 30000);
    let p = await panel();
    assert.equal(p.channel, "103");
    assert.equal(p.running, 1, "one entry runs now");
    assert.ok(p.current, "the running entry is marked as played");
    assert.ok(p.replay > 0 && p.replay <= 8, `past entries with replay, at most 8 with one day shown: ${p.replay}`);
    assert.ok(p.days.includes("Today"), `day separators: ${p.days}`);

    // 101 has no archive: the short guide, upcoming entries only.
    await pickCategory(driver, "");
    await driver.type("#search", "das erste hd");
    await waitFor(
      async () => await driver.exec(`return window.__xtLiveTv.getShown().every((c) => /das erste hd/i.test(c.name));`),
      "the search for 101",
    );
    assert.equal((await state(driver)).rows[0], 101);
    await driver.click('#viewport [data-channel-id="101"]');
    await waitFor(async () => (await state(driver)).current === "101", "101 tuned");
    let last;
    await waitFor(async () => {
      last = await panel();
      return last.channel === "101" && last.entries > 0;
    }, "the short guide of 101", 30000).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(last)}`);
    });
    p = await panel();
    assert.equal(p.replay, 0);
    assert.ok(p.entries <= 10);
  });
});
