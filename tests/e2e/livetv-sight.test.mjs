// What the user sees of the Live TV page in the real program, against the fake provider: the
// provider error panel in the list's place, the idle card, the rows' now lines with a drawn
// progress bar, and a guide whose entries are laid out apart (time, title, description) with one
// label per day, and a star that pulses once when pressed. Screenshots of each state are saved for
// a person to look at.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { bundleModuleExports, launch, waitFor, ORIGIN } from "../support/harness.mjs";
import { ensureMedia, startFakeProvider, makeCatalogue } from "../support/fake-provider.mjs";
import { expectNotVisible, expectVisible, screenshot, whyHidden } from "../support/sight.mjs";

let fake, app;

before(async () => {
  const bundle = await bundleModuleExports("playlist-store.ts", "XtLive");
  fake = await startFakeProvider({ catalogue: makeCatalogue({ liveChannels: 40 }) });
  app = await launch();
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [bundle]);
  const added = await d.execAsync(`return (await XtLive.playlistStore.addEntry(a[0]))._id;`, [
    { type: "xtream", title: "Big TV", serverUrl: fake.url, username: fake.username, password: fake.password },
  ]);
  assert.ok(added.ok, added.err);
});

after(async () => {
  await app?.close();
  await fake?.close();
});

// Boxes of the first element matching each selector, in CSS pixels.
const boxes = (d, selectors) =>
  d.exec(`return arguments[0].map((s) => { const e = document.querySelector(s); if (!e) return null;
    const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; });`, [selectors]);

test("Live TV as the user sees it: error panel, idle card, now lines and the guide", async () => {
  const d = app.driver;

  // The provider fails: its panel stands where the list was, and its retry loads the list.
  await fake.setFault({ kind: "error", status: 503 });
  await d.go(`${ORIGIN}/livetv/`);
  await expectVisible(d, ".provider-error__title", { uncovered: true, timeoutMs: 60000 });
  for (const part of [".provider-error__art", ".provider-error__sub", ".provider-error__detail", ".provider-error__retry", ".provider-error__settings"]) {
    await expectVisible(d, part);
  }
  assert.match(String(await whyHidden(d, "#list")), /display:none/, "the empty list gives the panel its room");
  await screenshot(app, "livetv-provider-error");
  await fake.clearFaults();
  // Channel 103 plays the three-second clip twenty times over, so that the guide is looked at
  // while the channel still plays (a feed that ends is re-tuned, which paints the guide anew).
  const { hls } = await ensureMedia();
  const u = encodeURIComponent(fake.username), pw = encodeURIComponent(fake.password);
  const segments = hls.playlist.match(/#EXTINF:[^\n]*\n[^\n]+\n/g).join("").replace(/^seg(\d+)\.ts$/gm, `/hls/${u}/${pw}/103/seg$1.ts`);
  await fake.setFault({
    kind: "respond", path: `/live/${u}/${pw}/103.m3u8`, headers: { "content-type": "application/vnd.apple.mpegurl" },
    body: "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n" +
      Array.from({ length: 20 }, () => segments).join("#EXT-X-DISCONTINUITY\n") + "#EXT-X-ENDLIST\n",
  });
  await d.click(".provider-error__retry");
  await waitFor(async () => await d.exec(`return !!document.querySelector('#viewport [data-channel-id="103"]')`), "the list after the retry", 60000);
  await expectNotVisible(d, ".provider-error");

  // Nothing plays: the idle card, its lines one under the other.
  await expectVisible(d, ".livetv-idle__title", { uncovered: true });
  const [eyebrow, title, sub] = await boxes(d, [".livetv-idle__eyebrow", ".livetv-idle__title", ".livetv-idle__sub"]);
  assert.ok(eyebrow.bottom <= title.top + 1 && title.bottom <= sub.top + 1, JSON.stringify({ eyebrow, title, sub }));

  // Rows: what runs now, over a progress bar filled to the share already shown.
  await waitFor(async () => await d.exec(`return !!document.querySelector('#viewport [data-channel-id="103"] .livetv-row__progress')`), "the now lines", 30000);
  const row = '#viewport [data-channel-id="103"]';
  await expectVisible(d, `${row} .livetv-row__now`);
  await expectVisible(d, `${row} .livetv-row__progress`);
  const bar = await d.exec(`const b = document.querySelector(arguments[0]);
    const fill = getComputedStyle(b, "::after"); const m = /matrix\\(([^,]+)/.exec(fill.transform);
    return { p: Number(b.style.getPropertyValue("--p")), scale: m ? Number(m[1]) : null, height: b.getBoundingClientRect().height,
             fill: fill.backgroundColor, track: getComputedStyle(b).backgroundColor };`, [`${row} .livetv-row__progress`]);
  assert.ok(bar.p > 0 && bar.p < 1 && Math.abs(bar.scale - bar.p) < 0.01 && bar.height >= 1 && bar.fill !== bar.track, JSON.stringify(bar));
  await screenshot(app, "livetv-idle");

  // A tuned channel with an archive: the full guide.
  await d.click(row);
  await waitFor(async () => await d.exec(`return document.getElementById("epg-list").dataset.channelId === "103"
    && !!document.querySelector("#epg-list [aria-current]")`), "the guide of 103", 60000);
  const running = "#epg-list [data-running]";
  for (const part of ["time", "title", "desc"]) await expectVisible(d, `${running} .livetv-epg__${part}`);
  const [time, name, desc] = await boxes(d, [`${running} .livetv-epg__time`, `${running} .livetv-epg__title`, `${running} .livetv-epg__desc`]);
  assert.ok(time.right <= name.left && time.top < name.bottom && name.top < time.bottom, `time and title side by side: ${JSON.stringify({ time, name })}`);
  assert.ok(desc.top >= name.bottom - 1, `the description under the title: ${JSON.stringify({ name, desc })}`);
  // The titles of all entries start in one column.
  const lefts = await d.exec(`return [...document.querySelectorAll("#epg-list .livetv-epg__entry")].filter((e) => e.offsetParent)
    .map((e) => Math.round(e.querySelector(".livetv-epg__title").getBoundingClientRect().left));`);
  assert.equal(new Set(lefts).size, 1, `title columns: ${lefts}`);
  // Each day is named once in view: the head names the day at the top of the list.
  const dayLabels = await d.exec(`const l = document.getElementById("epg-list").getBoundingClientRect();
    return [document.getElementById("epg-day-indicator"), ...document.querySelectorAll("#epg-list .livetv-epg__day")]
      .filter((e) => { const r = e.getBoundingClientRect(); return r.height > 0 && (e.id || (r.top >= l.top - 1 && r.top < l.bottom)); })
      .map((e) => e.textContent);`);
  assert.equal(dayLabels.filter((t) => t === "Today").length, 1, `day labels in view: ${dayLabels}`);
  await screenshot(app, "livetv-guide");

  // A starred row pulses once, and not again when its row is put back into the list. Pressed
  // while the list is quiet, so that no redraw of the rows replaces the star during its pulse.
  await d.exec(`window.__pulses = { started: [], ended: 0, changes: 0 };
    new MutationObserver(() => window.__pulses.changes++).observe(document.getElementById("viewport"), { subtree: true, childList: true });
    document.addEventListener("animationstart", (e) => {
      if (e.animationName === "livetv-star-pulse") window.__pulses.started.push(e.target.closest(".livetv-row")?.dataset.channelId);
    });
    document.addEventListener("animationend", (e) => { if (e.animationName === "livetv-star-pulse") window.__pulses.ended++; });`);
  const pulses = () => d.exec(`const { changes, ...p } = window.__pulses;
    return { ...p, left: document.querySelectorAll(".livetv-row__star--pulse").length };`);
  let changes = -1;
  await waitFor(async () => {
    await new Promise((r) => setTimeout(r, 750));
    const now = await d.exec(`return window.__pulses.changes;`);
    const quiet = now === changes;
    changes = now;
    return quiet;
  }, "the list to be quiet", 60000);
  await d.click(`${row} .livetv-row__star`);
  await waitFor(async () => (await pulses()).ended === 1, "the star's pulse");
  await waitFor(async () => (await pulses()).left === 0, "the pulse class to go").catch(async () => {
    throw new Error(`the pulse class stays after its animation: ${JSON.stringify(await pulses())}`);
  });
  // The list puts its rows back as they are when it redraws them all at once.
  await d.exec(`const v = document.getElementById("viewport"); v.replaceChildren(...v.children);`);
  await d.execAsync(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  assert.deepEqual(await pulses(), { started: ["103"], ended: 1, left: 0 });
  const rowThere = () => d.exec(`return !!document.querySelector(arguments[0]);`, [row]);
  await d.exec(`const l = document.getElementById("list"); l.scrollTop = l.scrollHeight;`);
  await waitFor(async () => !(await rowThere()), "the row to leave the list");
  await d.exec(`document.getElementById("list").scrollTop = 0;`);
  await waitFor(rowThere, "the row to come back");
  await d.execAsync(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  assert.deepEqual(await pulses(), { started: ["103"], ended: 1, left: 0 });
  // Without motion the star changes without a pulse, and no class is left for a later one.
  await d.exec(`document.documentElement.setAttribute("data-perf-mode", "on");`);
  await d.click(`${row} .livetv-row__star`);
  await waitFor(async () => (await d.exec(`return document.querySelector(arguments[0]).getAttribute("aria-pressed");`, [`${row} .livetv-row__star`])) === "false", "the star released");
  await d.execAsync(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  assert.deepEqual(await pulses(), { started: ["103"], ended: 1, left: 0 });
  await d.exec(`document.documentElement.removeAttribute("data-perf-mode");`);
});
