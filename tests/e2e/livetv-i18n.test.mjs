// The Live TV page in German in the real program: the list, the channel menu and the guide panel
// of a playing channel show no English text, the sort menu reads German, and the guide switch
// and the schedule link are two different words. The list footer counts its channels with the
// plural forms of each language.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { moduleFile, bundlePageModule, clearPlaylists, sharedProgram, waitFor, ORIGIN, ROOT } from "../support/harness.mjs";
import { expectPicture, expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";
import { makeCatalogue, startFakeProvider } from "../support/fake-provider.mjs";
import { switchPageLanguage } from "../support/page-i18n.mjs";

const de = JSON.parse(readFileSync(join(ROOT, "web/i18n/packs/de.json"), "utf8"));
// The window frame's title bar buttons carry fixed English labels in every language.
const FRAME = { ignore: ["Close"] };
// ArtPlayer's own control bar labels itself (the player runtime's part, not this page's).
const WITH_PLAYER = { ignore: [...FRAME.ignore, "Play", "Pause", "Mute", "Volume"] };
let bundle;
let entryDir;
let fake;
let single;
let app;
// One program for the file: each test starts from its own only playlist. A test that loses the web
// process runs again on the program started anew.
const shared = sharedProgram({ onStart: (started) => (app = started) });

before(async () => {
  entryDir = mkdtempSync(join(tmpdir(), "xt-livetv-i18n-e2e-"));
  const entry = join(entryDir, "entry.ts");
  writeFileSync(entry, `export { playlistStore } from ${JSON.stringify(moduleFile("playlist-store.ts"))};\n`);
  bundle = await bundlePageModule(entry, "XtLive");
  fake = await startFakeProvider();
  const one = makeCatalogue();
  one.live.streams = one.live.streams.slice(0, 1);
  single = await startFakeProvider({ catalogue: one, username: "solo", password: "only1" });
  await shared.start();
});

after(async () => {
  await shared.close();
  await fake?.close();
  await single?.close();
  rmSync(entryDir, { recursive: true, force: true });
});

// The program's only playlist: an Xtream account of the fake provider `p`.
async function onlyPlaylist(driver, title, p) {
  await clearPlaylists(driver);
  await driver.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const added = await driver.execAsync(`return (await XtLive.playlistStore.addEntry(a[0]))._id;`, [
    { type: "xtream", title, serverUrl: p.url, username: p.username, password: p.password },
  ]);
  assert.ok(added.ok, added.err);
}

test("Live TV in German: list, channel menu and guide panel", (t) => shared.again(t, async () => {
  const { driver } = app;
  await onlyPlaylist(driver, "Testanbieter", fake);
  await driver.exec(`localStorage.setItem("xt_locale", "de");`);
  await driver.go(`${ORIGIN}/livetv/`);
  await waitFor(async () => (await driver.exec(`return document.documentElement.lang;`)) === "de", "the German table");
  await waitFor(async () => (await driver.exec(`return document.getElementById("list-status").dataset.channelCount ?? "";`)) === "8", "the list");
  await waitFor(async () => await driver.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash to end");

  // The list.
  await expectVisible(driver, '#viewport [data-channel-id="101"]');
  assert.equal(await driver.exec(`return document.getElementById("list-status").textContent;`), "8 Sender");
  await expectTranslated(driver, "de", FRAME);
  const toolbar = await driver.exec(`return {
    guide: document.getElementById("epg-toggle").textContent.trim(),
    schedule: document.querySelector('a[href="/epg"].btn').textContent.trim(),
    sort: [...document.getElementById("channel-sort").options].map((o) => o.textContent),
    placeholder: document.getElementById("search").placeholder };`);
  assert.deepEqual(toolbar, {
    guide: de["livetv.epgToggle"],
    schedule: de["livetv.openSchedule.label"],
    sort: ["sort.sourceOrder", "sort.channelNumber", "sort.az", "sort.za", "sort.categoryAz"].map((k) => de[k]),
    placeholder: de["list.searchChannelsPlaceholder"],
  });
  assert.notEqual(toolbar.guide, toolbar.schedule);
  await screenshot(app, "livetv-de-list");

  // The channel menu.
  await driver.exec(`const row = document.querySelector('#viewport [data-channel-id="101"]');
    const r = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + 10 }));`);
  await expectVisible(driver, ".livetv-menu");
  assert.deepEqual(
    await driver.exec(`return [...document.querySelectorAll(".livetv-menu button")].map((b) => b.textContent);`),
    [de["stream.menu.play"], de["stream.menu.test"], de["stream.menu.copy"], de["stream.menu.addToCustom"], de["stream.menu.editChannel"], de["stream.menu.hideChannel"]],
  );
  await expectTranslated(driver, "de", FRAME);
  await screenshot(app, "livetv-de-menu");
  await driver.press("Escape");
  await waitFor(async () => !(await driver.exec(`return !!document.querySelector(".livetv-menu");`)), "the menu to close");

  // The guide panel of a channel with an archive: past entries with their replay badge.
  await driver.click('#viewport [data-channel-id="103"]');
  await expectPicture(app, "#player-wrap video");
  await waitFor(
    async () => await driver.exec(`return document.querySelectorAll("#epg-list .livetv-epg__entry").length > 0;`),
    "the guide of 103",
    30000,
  );
  await expectVisible(driver, "#epg-list .livetv-epg__entry");
  assert.ok(await driver.exec(`return [...document.querySelectorAll("#epg-list .status-badge")].some((b) => b.textContent === arguments[0]);`, [de["catchup.badge"]]));
  await expectTranslated(driver, "de", WITH_PLAYER);
  // Times in the page's language, whatever the system's: "00:00–01:00", not "12:00 AM".
  const times = await driver.exec(`return [...document.querySelectorAll("#epg-list .livetv-epg__time")].map((e) => e.textContent);`);
  assert.ok(times.length > 0 && times.every((x) => /^\d\d:\d\d\s*[–-]\s*\d\d:\d\d/.test(x.trim())), JSON.stringify(times));
  // Read from the screen: it has caught up with the page when the picture shows.
  await expectPicture(app, "#player-wrap video");
  await screenshot(app, "livetv-de-guide");
}));

test("the list footer counts channels with each language's plural forms", (t) => shared.again(t, async () => {
  const { driver } = app;
  await onlyPlaylist(driver, "One Channel", single);
  await driver.exec(`localStorage.removeItem("xt_locale");`);
  await driver.go(`${ORIGIN}/livetv/`);
  // The count part of the footer; a later render may add the list's age after a " · ".
  const footer = async () => (await driver.exec(`return document.getElementById("list-status").textContent;`)).split(" · ")[0];
  await waitFor(async () => (await driver.exec(`return document.getElementById("list-status").dataset.channelCount ?? "";`)) === "1", "the list", 30000);
  await expectVisible(driver, "#list-status");
  assert.equal(await footer(), "1 channel");
  // A search that finds nothing: none of the one channel.
  await driver.type("#search", "zzzz");
  await waitFor(async () => (await footer()) === "0 of 1 channel", "the narrowed footer").catch(async () => {
    throw new Error(`the narrowed footer reads ${JSON.stringify(await footer())}`);
  });
  await driver.click("#clear-search");
  await waitFor(async () => (await footer()) === "1 channel", "the whole list again").catch(async () => {
    throw new Error(`the whole list's footer reads ${JSON.stringify(await footer())}`);
  });
  // The "one" forms: Russian, Polish and German put the numeral before the noun, Arabic none.
  for (const [code, text] of [["ru", "1 канал"], ["pl", "1 kanał"], ["ar", "قناة واحدة"], ["de", "1 Sender"]]) {
    await switchPageLanguage(driver, code);
    await waitFor(async () => (await footer()) === text, `the footer in ${code}`).catch(async () => {
      throw new Error(`the footer in ${code} reads ${JSON.stringify(await footer())}`);
    });
  }
  // The switch is stored: the page opened again says the footer, and all the rest, in German.
  await driver.go(`${ORIGIN}/livetv/`);
  await waitFor(async () => (await driver.exec(`return document.documentElement.lang;`)) === "de", "the German table");
  // Read from the cache now: the footer says so after the count.
  const whole = () => driver.exec(`return document.getElementById("list-status").textContent;`);
  await waitFor(async () => (await whole()).startsWith(`1 Sender · ${de["livetv.statusCached"].split(" ")[0]}`), "the footer in German after a reload")
    .catch(async () => {
      throw new Error(`the footer after a reload reads ${JSON.stringify(await whole())}`);
    });
  await waitFor(async () => await driver.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash to end");
  await expectTranslated(driver, "de", FRAME);
  await screenshot(app, "livetv-de-one-channel");
}));
