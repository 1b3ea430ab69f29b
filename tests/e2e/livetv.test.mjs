// The Live TV page in the real program against a fake provider with 20,000 live channels: the
// virtual list, number search, category and search narrowing, number entry, a deep link, and a
// favourite that is still in the favourites filter after a restart, and a chosen channel playing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { moduleFile, bundlePageModule, launch, sharedProgram, waitFor, ORIGIN, ROOT } from "../support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../support/fake-provider.mjs";
import { expectVisible } from "../support/sight.mjs";

const TOTAL = 20000;
let bundle;
let fake;
let entryDir;
let app;
// One program for the file; the favourite test starts it again on the same HOME.
const shared = sharedProgram({ onStart: (started) => (app = started) });
const home = shared.home;

before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-livetv-e2e-"));
  const entry = join(entryDir, "entry.ts");
  writeFileSync(entry, `export { playlistStore } from ${JSON.stringify(moduleFile("playlist-store.ts"))};\n`);
  bundle = await bundlePageModule(entry, "XtLive");
  fake = await startFakeProvider({ catalogue: makeCatalogue({ liveChannels: TOTAL }) });
  await shared.start();
});

after(async () => {
  await shared.close();
  await fake?.close();
  rmSync(entryDir, { recursive: true, force: true });
});

// The live favourites of every playlist as the store file on disk holds them: what a program
// started next reads.
function storedFavourites() {
  try {
    const file = join(home, ".local", "share", "roz.erirerar.ode", ".xtream.creds.json");
    const prefs = JSON.parse(readFileSync(file, "utf8")).xt_prefs ?? {};
    return Object.values(prefs).flatMap((r) => r.favLive ?? []).map(String);
  } catch {
    return [];
  }
}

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
  // The dialog rises in; a click during that lands on nothing the driver can reach.
  const option = `#category-picker-dialog [data-value="${value}"]`;
  await driver.exec(`document.querySelector(arguments[0])?.scrollIntoView({ block: "nearest" });`, [option]);
  await expectVisible(driver, option, { uncovered: true });
  await driver.click(option);
}

test("20,000 channels: number search, category and search narrowing, number entry, deep link", async () => {
  const { driver } = app;
  await driver.go(`${ORIGIN}/receiver`);
  await driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const added = await driver.execAsync(`return (await XtLive.playlistStore.addEntry(a[0]))._id;`, [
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
  // The status line is painted after the rows.
  await waitFor(async () => (await state(driver)).rows[0] === 101 && /^\d+ of /.test((await state(driver)).text), "channel 101 first");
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

test("a favourite starred on the list is in the favourites filter after a restart", async () => {
  const first = app.driver;
  await openLive(first);
  await first.click('#viewport [data-channel-id="103"] .livetv-row__star');
  await waitFor(
    async () => (await first.exec(`return document.querySelector('#viewport [data-channel-id="103"] .livetv-row__star').getAttribute("aria-pressed");`)) === "true",
    "the star pressed",
  );
  // The preferences are written a moment later; the program goes once the file holds the star.
  await waitFor(() => storedFavourites().includes("103"), "the favourite in the store file");
  await app.close();
  await shared.start();
  const { driver } = app;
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

const panel = (driver) =>
  driver.exec(`const l = document.getElementById("epg-list");
    const entries = [...l.querySelectorAll(".livetv-epg__entry")];
    return { channel: l.dataset.channelId, entries: entries.length,
             visible: entries.filter((e) => e.offsetParent !== null).length,
             current: l.querySelector("[aria-current]")?.querySelector(".livetv-epg__title")?.textContent ?? null,
             days: [...l.querySelectorAll(".livetv-epg__day")].map((d) => d.textContent),
             day: document.getElementById("epg-day-indicator").textContent,
             earlier: !!l.querySelector(".livetv-epg__earlier") };`);

// The provider's wall clock (Europe/Berlin) as the timeshift path writes it: "YYYY-MM-DD:HH-MM".
const providerClock = (ms) => {
  const p = Object.fromEntries(
    new Intl.DateTimeFormat("en-GB", { timeZone: "Europe/Berlin", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hourCycle: "h23" })
      .formatToParts(ms).map((x) => [x.type, x.value]),
  );
  return `${p.year}-${p.month}-${p.day}:${p.hour}-${p.minute}`;
};

const timeshiftRequests = () => fake.log.filter((e) => e.path.startsWith("/timeshift/"));
// The archive as ts: the fake provider refuses the m3u8 timeshift that the account allows.
const timeshifts = () => timeshiftRequests().map((e) => e.path).filter((p) => p.endsWith(".ts"));

// It plays two archive streams: a web view whose media pipeline wedged is met with a fresh program.
test("guide panel: the day indicator follows the scroll; replay and watch from start play the archive", (t) => shared.again(t, async () => {
  const { driver } = app;
  fake.log.clear();
  await openLive(driver, "/livetv/?channel=103");
  await waitFor(async () => (await panel(driver)).entries > 0 && (await panel(driver)).current, "the full guide of 103", 30000);
  let p = await panel(driver);
  assert.equal(p.day, "Today", "the played entry sits at the top: today");

  // A second day shown puts yesterday's separator at the head of the list.
  await driver.click("#epg-list .livetv-epg__earlier");
  await waitFor(async () => (await panel(driver)).days.length > p.days.length, "a day more");
  p = await panel(driver);
  const scrollTo = (index) =>
    driver.exec(`const l = document.getElementById("epg-list");
      const d = l.querySelectorAll(".livetv-epg__day")[arguments[0]];
      l.scrollTop += d.getBoundingClientRect().top - l.getBoundingClientRect().top;`, [index]);
  await scrollTo(0);
  await waitFor(async () => (await panel(driver)).day === p.days[0], `the indicator on ${p.days[0]}`);
  // The last day whose separator can reach the top: late in the day, the guide's few hours of
  // tomorrow are shorter than the list, and the top row stays today's.
  const last = await driver.exec(`const l = document.getElementById("epg-list");
    const ds = [...l.querySelectorAll(".livetv-epg__day")];
    const room = l.scrollHeight - l.clientHeight, base = l.getBoundingClientRect().top - l.scrollTop;
    return ds.findLastIndex((d) => d.getBoundingClientRect().top - base <= room);`);
  assert.ok(last > 0, `a later day reaches the top: ${p.days}`);
  await scrollTo(last);
  await waitFor(async () => (await panel(driver)).day === p.days[last], `the indicator on ${p.days[last]}`);
  assert.notEqual(p.days[0], p.days[last]);

  // A past entry with an archive: the programme dialog's replay asks the provider's timeshift
  // path for that programme, in the provider's clock, and the panel marks it as played.
  fake.log.clear();
  const past = await driver.exec(`const e = [...document.querySelectorAll("#epg-list .livetv-epg__entry")]
      .filter((x) => x.querySelector(".status-badge")).at(-2);
    e.scrollIntoView(); e.click();
    return e.querySelector(".livetv-epg__title").textContent;`);
  await driver.click('#programme-dialog [data-programme-action="programme.watchCatchup"]');
  await waitFor(async () => timeshifts().length > 0, "the timeshift request");
  const [path] = timeshifts();
  const m = /^\/timeshift\/([^/]+)\/([^/]+)\/(\d+)\/([\d:-]+)\/103\.ts$/.exec(path);
  assert.ok(m, path);
  assert.deepEqual([decodeURIComponent(m[1]), decodeURIComponent(m[2]), m[3]], [fake.username, fake.password, "60"]);
  // Found by a probe of two bytes; the ts variant that answered is remembered for the playlist.
  assert.equal(timeshiftRequests()[0].headers.range, "bytes=0-1");
  const remembered = () => driver.exec(`return JSON.stringify(Object.keys(localStorage)
    .filter((k) => k.startsWith("xt_catchup_variant:")).map((k) => JSON.parse(localStorage.getItem(k))));`);
  await waitFor(async () => (await remembered()) === JSON.stringify([{ form: "rest", extension: "ts" }]), "the variant remembered");
  await waitFor(async () => (await panel(driver)).current === past, "the replayed entry marked as played");
  assert.equal(await driver.exec(`return document.getElementById("current").dataset.replay ?? null;`), "true");
  const startText = m[4];
  const start = await driver.exec(`return Number(document.querySelector("#epg-list [aria-current]").dataset.start);`);
  assert.equal(startText, providerClock(start));
  await waitFor(async () => await driver.exec(`const v = document.querySelector("#player-wrap video"); return !!v && v.currentTime > 0.5;`),
    "the replay to play", 60000);

  // The running entry watches from its start: a timeshift of the minutes run so far.
  fake.log.clear();
  await driver.exec(`const e = document.querySelector("#epg-list [data-running]"); e.scrollIntoView(); e.click();`);
  await driver.click('#programme-dialog [data-programme-action="programme.watchFromStart"]');
  await waitFor(async () => timeshifts().length > 0, "the from-start timeshift request");
  const run = /\/(\d+)\/([\d:-]+)\/103\.ts$/.exec(timeshifts()[0]);
  const hourStart = Math.floor(Date.now() / 3600000) * 3600000;
  assert.equal(run[2], providerClock(hourStart));
  assert.ok(Number(run[1]) >= 1 && Number(run[1]) <= 60, `minutes so far: ${run[1]}`);
  assert.deepEqual(timeshiftRequests().filter((e) => e.path.endsWith(".m3u8")), [], "the remembered variant is asked first");

  // A live tune ends the replay.
  await driver.click('#viewport [data-channel-id="103"]');
  await waitFor(async () => (await driver.exec(`return document.getElementById("current").dataset.replay ?? null;`)) === null, "live again");
}));

test("a touch press held on a row opens its menu without tuning; a broken logo is asked for once", async () => {
  await fake.setFault({ kind: "error", status: 404, path: "/images/live-102.png" });
  try {
    const { driver } = app;
    await openLive(driver);
    const logoAsks = () => fake.log.filter((e) => e.path === "/images/live-102.png").length;
    await waitFor(async () => logoAsks() > 0 && await driver.exec(`return !document.querySelector('#viewport [data-channel-id="102"] img:not([data-logo-fallback])');`),
      "the broken logo to leave its tile");
    assert.ok(await driver.exec(`return document.querySelector('#viewport [data-channel-id="101"] img') !== null;`), "a good logo stays");
    const asked = logoAsks();
    await driver.exec(`document.querySelector('#viewport [data-channel-id="101"] img').dataset.before = "1";`);
    // Rows are rebuilt: scrolled away and back, and refilled in place.
    await driver.exec(`const l = document.getElementById("list"); l.scrollTop = l.scrollHeight / 2;`);
    await waitFor(async () => (await state(driver)).rows.some((id) => id > 9000), "rows half way down");
    await driver.exec(`document.getElementById("list").scrollTop = 0;`);
    await waitFor(async () => (await state(driver)).rows.includes(102), "row 102 again");
    // The rebuilt rows' logos are handed out together once the list stops scrolling: with 101's
    // new image drawn, 102's would have been asked for too.
    await waitFor(() => driver.exec(`const img = document.querySelector('#viewport [data-channel-id="101"] img');
      return !!img && !img.dataset.before && !!img.getAttribute("src") && img.complete && img.naturalWidth > 0;`), "row 101's logo drawn again");
    assert.equal(logoAsks(), asked, "the given-up logo is not asked again");
    assert.ok(await driver.exec(`return !document.querySelector('#viewport [data-channel-id="102"] img:not([data-logo-fallback])');`));

    // Steps of one gesture go in one call: two calls can lie further apart than the hold time on a loaded machine.
    const touch = (...steps) =>
      driver.exec(`const row = document.querySelector('#viewport [data-channel-id="104"] .livetv-row__name');
        const r = row.getBoundingClientRect();
        for (const [type, dx] of arguments[0]) {
          row.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerType: "touch", pointerId: 7, clientX: r.left + 5 + dx, clientY: r.top + 5 }));
          if (type === "pointerup") row.click();
        }`, [steps]);
    const menu = () => driver.exec(`const m = document.querySelector(".livetv-menu");
      return m ? { id: m.dataset.channelId, items: [...m.querySelectorAll("button")].map((b) => b.textContent) } : null;`);
    // A finger that moves off is a scroll, not a long press. The list's hold is 500 ms: a timer of
    // the page's set after the press, and longer, fires after the hold's own would have.
    await touch(["pointerdown", 0], ["pointermove", 20]);
    await driver.execAsync(`await new Promise((held) => setTimeout(held, 800));`);
    assert.equal(await menu(), null);
    await touch(["pointercancel", 0]);

    await touch(["pointerdown", 0]);
    await waitFor(async () => (await menu()) !== null, "the menu after a held press");
    await touch(["pointerup", 0]);
    assert.deepEqual(await menu(), { id: "104", items: ["Play", "Test stream", "Copy stream URL", "Add to custom playlist", "Edit channel…", "Hide channel"] });
    assert.notEqual((await state(driver)).current, "104", "the click ending the long press does not tune");
  } finally {
    await fake.clearFaults();
  }
});

test("\"Test stream\" in a channel's menu tests the channel's own URL in the stream test dialog", async () => {
  const { driver } = app;
  await openLive(driver);
  const before = (await state(driver)).current;
  const name = await driver.exec(`return document.querySelector('#viewport [data-channel-id="105"] .livetv-row__name').textContent;`);
  await driver.exec(`const row = document.querySelector('#viewport [data-channel-id="105"]');
    const r = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + 10 }));`);
  await expectVisible(driver, ".livetv-menu");
  await driver.exec(`[...document.querySelectorAll(".livetv-menu button")].find((b) => b.textContent === "Test stream").click();`);
  await expectVisible(driver, "dialog.stream-test .stream-test__title");
  await waitFor(async () => await driver.exec(`return document.querySelector("dialog.stream-test")?.dataset.done === "true";`), "the stream test to finish", 60000);
  const shown = await driver.exec(`const d = document.querySelector("dialog.stream-test");
    return { title: d.querySelector(".stream-test__title").textContent, url: d.querySelector(".stream-test__url").textContent,
             verdict: d.querySelector(".stream-test__verdict").dataset.verdict,
             endpoint: d.querySelector(".stream-test__step").dataset.state };`);
  assert.equal(shown.title, name);
  assert.match(shown.url, /\/105\.(ts|m3u8)$/);
  assert.ok(!shown.url.includes(fake.password), "the password is masked in the shown URL");
  assert.equal(shown.endpoint, "ok");
  assert.ok(["ok", "warn"].includes(shown.verdict), JSON.stringify(shown));
  assert.equal((await state(driver)).current, before, "testing does not tune");
});

test("on a narrow window the guide panel shows the played entry until the full guide is asked for", async () => {
  // A program under a window manager, which the window's size needs: on the same HOME, so the
  // shared one goes first.
  await app.close();
  const narrow = await launch({ home, windowManager: true });
  const { driver } = narrow;
  try {
    await driver.request("POST", driver.s("/window/rect"), { width: 900, height: 1050 });
    await openLive(driver, "/livetv/?channel=103");
    await waitFor(async () => (await panel(driver)).current, "the guide of 103", 30000);
    const toggle = () => driver.exec(`const b = document.getElementById("epg-expand-toggle");
      return { shown: b.offsetParent !== null, text: b.textContent, stored: localStorage.getItem("xt_epg_list_expanded") };`);
    await waitFor(async () => (await toggle()).shown, "the narrow layout");
    let p = await panel(driver);
    assert.equal(p.visible, 1, "only the played entry");
    assert.equal((await toggle()).text, "Show full guide");

    await driver.click("#epg-expand-toggle");
    p = await panel(driver);
    assert.equal(p.visible, p.entries);
    assert.deepEqual(await toggle(), { shown: true, text: "Show now playing only", stored: "1" });
    await driver.click("#epg-expand-toggle");
    assert.equal((await panel(driver)).visible, 1);
    assert.equal((await toggle()).stored, "0");

    // A wide window shows the whole guide and no switch.
    await driver.request("POST", driver.s("/window/rect"), { width: 1600, height: 900 });
    await waitFor(async () => !(await toggle()).shown, "the wide layout");
    p = await panel(driver);
    assert.equal(p.visible, p.entries);
  } finally {
    await narrow.close();
  }
});
