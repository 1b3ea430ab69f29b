// The Live TV page in the real program against fake providers: a live stream the provider closes
// is tuned again until the ladder gives up, a dead primary server plays from its backup domain,
// an M3U channel's guide says it is loading until the guide arrives, and the category chosen on
// one playlist stays with it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { moduleFile, bundlePageModule, clearPlaylists, sharedProgram, waitFor, withLogOnFailure, ORIGIN } from "../support/harness.mjs";
import { expectPicture, expectVisible, screenshot } from "../support/sight.mjs";
import { startFakeProvider, startFakeProviders } from "../support/fake-provider.mjs";

let bundle;
let entryDir;
let app;
// One program for the file; each test gives it exactly the playlists it needs.
const shared = sharedProgram({ onStart: (started) => (app = started) });

before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-livetv-streams-e2e-"));
  const entry = join(entryDir, "entry.ts");
  writeFileSync(entry, `export { playlistStore } from ${JSON.stringify(moduleFile("playlist-store.ts"))};\n`);
  bundle = await bundlePageModule(entry, "XtLive");
  await shared.start();
});

after(async () => {
  await shared.close();
  rmSync(entryDir, { recursive: true, force: true });
});

// Gives the program exactly these playlists (the last one active); resolves their ids. Playlists
// are written from a page that holds no playlist state of its own.
async function onlyPlaylists(entries) {
  await clearPlaylists(app.driver);
  await app.driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const ids = [];
  for (const e of entries) {
    const r = await app.driver.execAsync(`return (await XtLive.playlistStore.addEntry(a[0]))._id;`, [e]);
    assert.ok(r.ok, r.err);
    ids.push(r.ok);
  }
  return ids;
}

// These playlists for one run of `body`; a run the media pipeline wedged is repeated once on the
// program started anew.
const withMediaProgram = (t, entries, body) =>
  shared.again(t, async () => {
    await onlyPlaylists(entries);
    return body(app);
  });

const xtream = (fake, extra = {}) => ({ type: "xtream", title: "Test TV", serverUrl: fake.url, username: fake.username, password: fake.password, ...extra });
const m3uUrl = (fake, plus) =>
  `${fake.url}/get.php?username=${encodeURIComponent(fake.username)}&password=${encodeURIComponent(fake.password)}&output=ts${plus ? "&type=m3u_plus" : "&type=m3u"}`;

const status = (driver) =>
  driver.exec(`const s = document.getElementById("list-status");
    return { count: s.dataset.channelCount ?? "", shown: Number(s.dataset.shownCount ?? -1), text: s.textContent,
             category: document.getElementById("category-picker-trigger").dataset.category ?? "",
             label: document.getElementById("category-picker-label").textContent };`);

async function openLive(driver, count) {
  await driver.go(`${ORIGIN}/livetv/`);
  await waitFor(async () => (await status(driver)).count === String(count), `the ${count}-channel list`, 60000);
  await waitFor(async () => await driver.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash to end");
}

// The channel plays: its clock runs, frames decode, and no failure panel covers it.
const plays = (driver) =>
  waitFor(
    async () => await driver.exec(`const v = document.querySelector("#player-wrap video");
      return !!v && v.currentTime > 0.5 && (v.getVideoPlaybackQuality?.().totalVideoFrames ?? 0) > 0 && !document.querySelector(".xt-live-failure");`),
    "the channel to play",
    60000,
  );

const guide = (driver) =>
  driver.exec(`const l = document.getElementById("epg-list");
    return { channel: l.dataset.channelId ?? null, entries: l.querySelectorAll(".livetv-epg__entry").length,
             message: l.querySelector(".livetv-epg__message")?.textContent ?? null };`);

test("a live TS the provider closes is tuned again, until the re-tunes run out and the toast says so", async (t) => {
  const fake = await startFakeProvider();
  const path = new URL(fake.streamUrl("live", 101, "ts")).pathname;
  // A live feed that ends after some two seconds of its media.
  await fake.setFault({ kind: "cut", path, bytes: 50000 });
  const asked = () => fake.log.filter((e) => e.path === path).length;
  try {
    await withMediaProgram(t, [xtream(fake, { liveContainer: "ts" })], (app) => withLogOnFailure(app.home, /xt:(livetv|player)\]/, async () => {
      const { driver } = app;
      await openLive(driver, 8);
      fake.log.clear();
      await driver.click('#viewport [data-channel-id="101"]');
      await plays(driver);
      await expectPicture(app, "#player-wrap video");
      await waitFor(async () => asked() >= 2, "the closed stream to be asked for again", 60000);
      await waitFor(
        async () => /Couldn't play Das Erste HD/.test(await driver.exec(`return document.body.innerText;`)),
        "the toast once the re-tunes ran out",
        120000,
      );
      await expectVisible(driver, ".xt-toast");
      assert.match(await driver.exec(`return document.querySelector(".xt-toast").textContent;`), /Check your connection or try another channel\./);
      // The first tune and three re-tunes.
      assert.ok(asked() >= 4, `asked ${asked()} times`);
    }));
  } finally {
    await fake.close();
  }
});

test("a dead primary server: the list and the stream come from the backup domain", async (t) => {
  const set = await startFakeProviders({ mirrors: 1 });
  const [mirror] = set.mirrors;
  await set.primary.setFault("refuse");
  const entry = xtream(set.primary, { liveContainer: "ts", mirrors: [{ serverUrl: mirror.url, username: mirror.username, password: mirror.password }] });
  try {
    await withMediaProgram(t, [entry], async (app) => {
      const { driver } = app;
      await openLive(driver, 8);
      await screenshot(app, "livetv-list");
      mirror.log.clear();
      await driver.click('#viewport [data-channel-id="101"]');
      await plays(driver);
      await expectPicture(app, "#player-wrap video");
      const path = new URL(mirror.streamUrl("live", 101, "ts")).pathname;
      assert.ok(mirror.log.some((e) => e.path === path && e.headers.range !== "bytes=0-0"), "the stream was played from the mirror");
      await waitFor(async () => (await guide(driver)).entries > 0, "the guide of 101 from the mirror", 30000);
      await expectVisible(driver, "#epg-list .livetv-epg__entry");
      // Read from the screen: it has caught up with the page when the picture shows.
      await expectPicture(app, "#player-wrap video");
      await screenshot(app, "livetv-playing");
    });
  } finally {
    await set.close();
  }
});

test("an M3U channel's guide says it is loading until the guide arrives", async () => {
  const fake = await startFakeProvider();
  await fake.setFault({ kind: "hold", path: "/xmltv.php" });
  await onlyPlaylists([{ type: "m3u", title: "M3U TV", url: m3uUrl(fake, true) }]);
  try {
    const { driver } = app;
    await openLive(driver, 8);
    await waitFor(async () => fake.log.some((e) => e.path === "/xmltv.php"), "the guide to be asked for");
    await driver.click('#viewport [data-channel-id="1"]');
    await waitFor(async () => (await guide(driver)).channel === "1", "the panel of the first channel");
    await expectVisible(driver, "#epg-list .livetv-epg__message");
    assert.equal((await guide(driver)).message, "Loading EPG…");
    fake.release();
    await waitFor(async () => (await guide(driver)).entries > 0, "the channel's programmes", 60000);
    await expectVisible(driver, "#epg-list .livetv-epg__entry");
    await screenshot(app, "livetv-guide");
  } finally {
    await fake.clearFaults();
    await fake.close();
  }
});

test("a category picked on one playlist stays with it; the other shows all its channels", async () => {
  const fake = await startFakeProvider();
  // Without group titles every channel of the M3U list is uncategorised.
  const [plain, xt] = await onlyPlaylists([{ type: "m3u", title: "Plain", url: m3uUrl(fake, false) }, xtream(fake)]);
  const select = (id) =>
    driver.go(`${ORIGIN}/receiver`)
      .then(() => driver.exec(`(0, eval)(arguments[0]);`, [bundle]))
      .then(() => driver.execAsync(`await XtLive.playlistStore.selectEntry(a[0]);`, [id]));
  const { driver } = app;
  try {
    // The choice stored for every playlist before this version goes to the active one.
    await driver.exec(`localStorage.setItem("xt_active_cat", "Français");`);
    await openLive(driver, 8);
    await waitFor(async () => (await status(driver)).shown === 3, "the French channels");
    assert.deepEqual(await status(driver), { count: "8", shown: 3, text: "3 of 8 channels", category: "Français", label: "Français" });
    assert.deepEqual(await driver.exec(`return [localStorage.getItem("xt_active_cat"), localStorage.getItem("xt_active_cat:" + arguments[0])];`, [xt]), [null, "Français"]);

    await select(plain);
    await openLive(driver, 8);
    await waitFor(async () => (await status(driver)).shown === 8, "every channel of the other playlist");
    assert.deepEqual(await status(driver), { count: "8", shown: 8, text: "8 channels", category: "", label: "All categories" });
    await expectVisible(driver, '#viewport [data-channel-id="1"]');

    await select(xt);
    await openLive(driver, 8);
    await waitFor(async () => (await status(driver)).shown === 3, "the first playlist's choice again");
    assert.equal((await status(driver)).label, "Français");
  } finally {
    await fake.close();
  }
});
