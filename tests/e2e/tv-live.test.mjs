// The TV live view in the real program against the fake provider, driven by key presses: the
// address's channel opens its category with it focused, Page Down and End move through thousands
// of rows of which only those near the focus exist, search and Back, the guide column with a
// replayable programme, German without English, and provider names with markup shown as text;
// OK playing a channel full screen and Back giving the focus back to its row, and a past
// programme replayed from the provider's archive. On a lite device the rows and the guide column
// take the provider's short guide, and a short guide given up moves the view to the XMLTV guide
// in place.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { addActivePlaylist, launch, waitFor, ORIGIN } from "../support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../support/fake-provider.mjs";
import { programmesFor } from "../support/fake-catalogue.mjs";
import { expectPicture, expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";

const CHANNELS = 3000;
let fake, app, playlistId;

// The guide column lists the local day. Run just after midnight, it has no past programme to
// replay, so the program runs in a zone where it is about noon now.
function noonZone(nowMs = Date.now()) {
  const ahead = (((12 - new Date(nowMs).getUTCHours()) % 24) + 24) % 24;
  const hours = ahead > 12 ? ahead - 24 : ahead;
  // The Etc zones count the other way: Etc/GMT-3 is three hours ahead of UTC.
  return hours === 0 ? "UTC" : `Etc/GMT${hours > 0 ? "-" : "+"}${Math.abs(hours)}`;
}

before(async () => {
  fake = await startFakeProvider({ catalogue: makeCatalogue({ liveChannels: CHANNELS }) });
  // Channels play as MPEG-TS, from a stream long enough to look at (the stock one ends after a
  // few seconds, and with it the playback).
  fake.media.files["live.ts"] = fake.media.files["live-long.ts"];
  app = await launch({ env: { TZ: noonZone() } });
  playlistId = await addActivePlaylist(app.driver, { type: "xtream", title: "Live TV", serverUrl: fake.url, username: fake.username, password: fake.password, liveContainer: "ts" });
});

after(async () => {
  await app?.close();
  await fake?.close();
});

async function openLive(d, query = "", setup = "") {
  // Not "/": a TV device is sent on from there to "/tv", under the setup script.
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`localStorage.setItem("xt_is_tv", "1"); localStorage.removeItem("xt_locale"); sessionStorage.clear(); ${setup}`);
  await d.go(`${ORIGIN}/tv/live${query}`);
  await waitFor(() => d.exec("return !!window.__xtTvShellBooted && !!window.SpatialNavigation"), "the TV shell", 60000);
  await waitFor(() => d.exec(`return document.querySelectorAll(".tv-live__row[data-index]").length > 0`), "the channel rows", 60000);
}

const focused = (d) => d.exec(`const a = document.activeElement; return a?.classList.contains("tv-live__row") ? { index: Number(a.dataset.index), key: a.dataset.focusKey } : null`);
const currentGroup = (d) => d.exec(`return document.querySelector(".tv-live__group[aria-current='true'] .tv-live__group-name")?.textContent ?? null`);
const drawnRows = (d) => d.exec(`return document.querySelectorAll(".tv-live__row[data-index]").length`);
const groupSize = (d) => d.exec(`return Number(document.querySelector(".tv-live__group[aria-current='true'] .tv-live__group-count").textContent.replace(/\\D/g, ""))`);
const visibleRows = (d) => d.exec(`const s = document.querySelector(".tv-live__scroller"); const r = document.querySelector(".tv-live__row[data-index]"); return Math.floor(s.clientHeight / (r.getBoundingClientRect().height + parseFloat(getComputedStyle(document.documentElement).fontSize) * 0.5))`);

test("TV live: the address's channel opens its category focused; Page Down, End and Home move through thousands of rows", async () => {
  const d = app.driver;
  // 900010 is a copy of "Arte Français" in the category "Français".
  await openLive(d, "?channel=900010");
  await waitFor(async () => (await focused(d))?.key === "tv-live-ch:900010", "the address's channel focused", 30000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await focused(d))}`);
  });
  assert.equal(await currentGroup(d), "Français");
  await expectVisible(d, ".tv-live__row[data-index]:focus");
  await expectVisible(d, ".tv-live__groups .tv-live__heading");
  await expectVisible(d, ".tv-live__guide .tv-live__guide-name");
  await screenshot(app, "tv-live-address");

  // All channels, by keys: left to the categories, up to the first group, OK, right into the list.
  await d.press("ArrowLeft");
  await waitFor(() => d.exec(`return !!document.activeElement?.classList.contains("tv-live__group")`), "a category focused", 10000);
  for (let i = 0; i < 6 && (await d.exec(`return document.activeElement?.dataset.focusKey`)) !== "tv-live-group:__all__"; i++) await d.press("ArrowUp");
  assert.equal(await d.exec(`return document.activeElement?.dataset.focusKey`), "tv-live-group:__all__");
  await d.press("Enter");
  await waitFor(async () => (await currentGroup(d)) === "All channels", "all channels shown", 10000);
  assert.equal(await groupSize(d), CHANNELS);
  await d.press("ArrowRight");
  await waitFor(async () => (await focused(d)) !== null, "a row focused", 10000);
  await d.press("\uE011"); // Home
  await waitFor(async () => (await focused(d))?.index === 0, "the first row", 10000);
  const page = await visibleRows(d);
  assert.ok(page >= 3, `visible rows ${page}`);
  await d.press("\uE00F"); // Page Down
  await waitFor(async () => (await focused(d))?.index === page, `row ${page} after Page Down`, 10000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await focused(d))}`);
  });
  await d.press("\uE00E"); // Page Up
  await waitFor(async () => (await focused(d))?.index === 0, "back to the first row", 10000);
  const lastDrawnBefore = await d.exec(`return !!document.querySelector('.tv-live__row[data-index="${CHANNELS - 1}"]')`);
  assert.equal(lastDrawnBefore, false, "the last row is not drawn before End");
  await d.press("\uE010"); // End
  await waitFor(async () => (await focused(d))?.index === CHANNELS - 1, "the last channel", 10000);
  await expectVisible(d, `.tv-live__row[data-index="${CHANNELS - 1}"]`);
  const drawn = await drawnRows(d);
  assert.ok(drawn < 60, `only rows near the focus exist (${drawn})`);
  await d.press("\uE00F"); // Page Down at the end stays
  assert.equal((await focused(d))?.index, CHANNELS - 1);
  await screenshot(app, "tv-live-end");
  await d.press("ArrowUp");
  await waitFor(async () => (await focused(d))?.index === CHANNELS - 2, "one row up", 10000);
});

test("TV live: search finds by name and number, Back clears it; names with markup are text", async () => {
  const d = app.driver;
  await openLive(d);
  const search = async (text) => {
    await d.exec(`document.querySelector(".tv-live__search").focus()`);
    await d.type(".tv-live__search", text);
  };
  const names = () => d.exec(`return [...document.querySelectorAll(".tv-live__row[data-index]")].sort((a, b) => a.dataset.index - b.dataset.index).map((r) => r.querySelector(".tv-live__name").textContent)`);
  const status = () => d.exec(`const s = document.querySelector(".tv-live__status"); return s.hidden ? "" : s.textContent`);
  const cases = [
    ["<b>News</b> 2999", ["<b>News</b> 2999"], ""],
    ["arte francais 2994", ["Arte Français 2994"], ""],
    ["qqqq", [], "No channels match."],
  ];
  for (const [q, want, msg] of cases) {
    await search(q);
    await waitFor(async () => JSON.stringify(await names()) === JSON.stringify(want) && (await status()) === msg, `results for ${q}`, 20000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify([await names(), await status()])}`);
    });
  }
  await search("<b>News</b> 2999");
  await waitFor(async () => (await names()).length === 1, "the markup channel", 20000);
  const markup = await d.exec(`const r = document.querySelector(".tv-live__row[data-index] .tv-live__name"); return { bold: !!r.querySelector("b"), text: r.textContent }`);
  assert.deepEqual(markup, { bold: false, text: "<b>News</b> 2999" });
  await expectVisible(d, ".tv-live__row[data-index] .tv-live__name");
  await screenshot(app, "tv-live-search");
  await d.press("ArrowDown");
  await waitFor(async () => (await focused(d)) !== null, "the result focused", 10000);
  await d.press("\uE00C"); // Escape: Back
  await waitFor(() => d.exec(`return document.querySelector(".tv-live__search").value === ""`), "the search cleared", 10000);
  await waitFor(async () => (await groupSize(d)) === CHANNELS && (await drawnRows(d)) > 1, "the group again", 10000);
});

// Where the focus is when the guide column did not take it.
const guideFocused = (d) =>
  waitFor(() => d.exec(`return !!document.activeElement?.closest(".tv-live__guide")`), "the guide column focused", 10000).catch(async (e) => {
    throw new Error(`${e.message}: ${await d.exec("const a = document.activeElement; return [a?.tagName, a?.className, a?.dataset?.focusKey].join(' | ')")}`);
  });

test("TV live: the guide column shows now and the day with a replay badge on a catch-up channel, in German without English", async () => {
  const d = app.driver;
  await openLive(d, "?channel=103", `localStorage.setItem("xt_locale", "de");`);
  await waitFor(async () => (await d.exec(`return document.documentElement.lang`)) === "de", "the German table", 20000);
  await waitFor(async () => (await focused(d))?.key === "tv-live-ch:103", "Arte focused", 30000);
  await waitFor(() => d.exec(`return !!document.querySelector(".tv-live__guide .tv-live__guide-now")`), "the programme on now", 60000).catch(async (e) => {
    throw new Error(`${e.message}: ${await d.exec(`return document.querySelector(".tv-live__guide").textContent`)}`);
  });
  await waitFor(() => d.exec(`return !!document.querySelector(".tv-live__prog .tv-live__replay")`), "a replayable programme", 20000);
  // The column lists the day's earlier programmes too, so it is headed "Today", not "Up next".
  assert.equal(await d.exec(`return document.querySelector(".tv-live__guide-up").textContent`), "Heute");
  await expectVisible(d, ".tv-live__guide .tv-live__guide-now");
  await expectVisible(d, ".tv-live__row[data-index]:focus .tv-live__now");
  // Provider texts: categories and the fake guide's programme titles.
  await expectTranslated(d, "de", { ignore: ["Français", "Deutschland – Öffentlich", "Ελληνικά & 日本語", "Journal de 20 h", "Ειδήσεις της ημέρας", "<b>News</b>", "Café & Kultur", "ニュースウオッチ", "Wetter – Ausblick"] });
  await screenshot(app, "tv-live-guide-de");
  // Right into the guide column, its first button is the favourite toggle.
  await d.press("ArrowRight");
  await guideFocused(d);
  assert.equal(await d.exec(`return document.activeElement.textContent`), "Zu Favoriten hinzufügen");
  await d.press("Enter");
  await waitFor(() => d.exec(`return document.querySelector(".tv-live__fav")?.textContent`).then((t) => t === "Aus Favoriten entfernen"), "the channel a favourite", 10000);
  await waitFor(() => d.exec(`return document.querySelector(".tv-live__group .tv-live__group-name")?.textContent`).then((t) => t === "Favoriten"), "a favourites group first", 10000);
});

test("TV live: OK plays the focused channel full screen and Back gives the focus back to its row; a past programme replays from the archive", async () => {
  const d = app.driver;
  const player = () => d.exec(`const h = document.getElementById("tv-player-host"); const v = h?.querySelector("video");
    return { shown: !!h && !h.hidden, src: v ? v.currentSrc || v.src : "", t: v?.currentTime ?? 0, frames: v?.getVideoPlaybackQuality?.().totalVideoFrames ?? 0 }`);
  await openLive(d, "?channel=103");
  await waitFor(async () => (await focused(d))?.key === "tv-live-ch:103", "Arte focused", 30000);
  const asked = fake.log.length;
  await d.press("Enter");
  await waitFor(async () => {
    const p = await player();
    return p.shown && p.frames > 0 && p.t > 0;
  }, "the channel playing full screen", 60000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await player())} ${JSON.stringify(fake.log.slice(asked).map((r) => r.path))} ${await d.exec("return document.body.innerText.slice(-300)")}`);
  });
  assert.ok(fake.log.slice(asked).some((r) => /\/live\/.+\/103\.(ts|m3u8)$/.test(r.path)), "the channel's stream asked of the provider");
  await expectVisible(d, "#tv-player-host video");
  await expectPicture(app, "#tv-player-host video");
  await screenshot(app, "tv-live-playing");
  await d.press("\uE00C"); // Escape: Back
  await waitFor(async () => !(await player()).shown, "the player closed", 20000);
  await waitFor(async () => (await focused(d))?.key === "tv-live-ch:103", "the row focused again", 10000).catch(async (e) => {
    throw new Error(`${e.message}: ${await d.exec("const a = document.activeElement; return location.pathname + ' ' + (a?.tagName ?? '') + ' ' + (a?.className ?? '') + ' ' + (a?.dataset?.focusKey ?? '')")}`);
  });
  assert.equal(await d.exec(`return document.querySelector('.tv-live__row[data-focus-key="tv-live-ch:103"]')?.hasAttribute("data-playing")`), true, "the row marked as playing");

  // Right into the guide column, down to the first replayable programme, OK: the archive plays.
  await waitFor(() => d.exec(`return !!document.querySelector(".tv-live__prog .tv-live__replay")`), "a replayable programme", 60000);
  await d.press("ArrowRight");
  await guideFocused(d);
  for (let i = 0; i < 40 && !(await d.exec(`return !!document.activeElement?.querySelector(".tv-live__replay")`)); i++) await d.press("ArrowDown");
  assert.equal(await d.exec(`return !!document.activeElement?.querySelector(".tv-live__replay")`), true, "a replayable programme focused");
  const replayAsked = fake.log.length;
  await d.press("Enter");
  await waitFor(async () => {
    const p = await player();
    return p.shown && p.frames > 0 && fake.log.slice(replayAsked).some((r) => /timeshift/.test(r.path));
  }, "the replay playing", 60000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await player())}`);
  });
  await d.press("\uE00C");
  await waitFor(async () => !(await player()).shown, "the replay closed", 20000);
});

// A lite device: no short guide given up yet, the short guide's titles told apart from the XMLTV ones.
const LITE = `localStorage.setItem("xt_tv_effects", "lite");
  for (const k of Object.keys(localStorage)) if (k.startsWith("xt_short_epg_dead:")) localStorage.removeItem(k);`;
const SHORT = (title) => `Kurz: ${title}`;
const onNow = (id, now = Date.now()) => programmesFor(fake.catalogue.live.streams.find((c) => c.stream_id === id), now).find((p) => p.start <= now && now < p.stop).title;
const rowNow = (d, id) => d.exec(`return document.querySelector('.tv-live__row[data-focus-key="tv-live-ch:' + arguments[0] + '"] .tv-live__now')?.textContent ?? null`, [id]);
const guideTexts = (d) => d.exec(`const g = document.querySelector(".tv-live__guide");
  return { now: g.querySelector(".tv-live__guide-title")?.textContent ?? null, progs: [...g.querySelectorAll(".tv-live__prog")].map((b) => ({ title: b.querySelector(".tv-live__prog-title").textContent, start: Number(b.dataset.start) })),
    replay: g.querySelectorAll(".tv-live__replay").length }`);

test("TV live, lite tier: rows and the guide column show the provider's short guide, decoded, with nothing past and no Replay", async () => {
  const d = app.driver;
  fake.shortEpgTitle = SHORT;
  try {
    fake.log.clear();
    await openLive(d, "?channel=103", LITE);
    await waitFor(async () => (await focused(d))?.key === "tv-live-ch:103", "Arte focused", 30000);
    await waitFor(async () => (await rowNow(d, 103)) === SHORT(onNow(103)), "the row's short-guide title", 30000).catch(async (e) => {
      throw new Error(`${e.message}: ${await rowNow(d, 103)}`);
    });
    await waitFor(async () => (await guideTexts(d)).progs.length > 0, "the short guide's programmes", 30000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await guideTexts(d))}`);
    });
    const g = await guideTexts(d);
    const now = Date.now();
    assert.equal(g.now, SHORT(onNow(103, now)));
    assert.ok(g.progs.every((p) => p.title.startsWith("Kurz: ")), JSON.stringify(g.progs));
    // Arte has an archive: in the full guide its past programmes replay; the short guide lists none.
    assert.ok(g.progs.every((p) => p.start > now - 3_600_000), "no past programme");
    assert.equal(g.replay, 0);
    // Down one row: the next channel's lines come from the short guide too.
    await d.press("ArrowDown");
    await waitFor(async () => (await focused(d))?.key !== "tv-live-ch:103", "the next row", 10000);
    const next = Number((await focused(d)).key.split(":")[1]);
    await waitFor(async () => (await rowNow(d, next)) === SHORT(onNow(next)), "the next row's short-guide title", 30000);
    await waitFor(async () => (await guideTexts(d)).now === SHORT(onNow(next)), "the column following the focus", 30000);
    await expectVisible(d, ".tv-live__row[data-index]:focus .tv-live__now");
    await expectVisible(d, ".tv-live__guide .tv-live__guide-now");
    await expectTranslated(d, "en");
    await screenshot(app, "tv-live-lite-short-guide");
    const asked = fake.log.map((e) => e.query.action ?? e.path);
    assert.ok(asked.includes("get_short_epg") && asked.includes("get_simple_data_table"), JSON.stringify([...new Set(asked)]));
    assert.ok(!asked.includes("/xmltv.php"), "no XMLTV guide loaded");
  } finally {
    fake.shortEpgTitle = null;
  }
});

test("TV live, lite tier: a short guide empty for nine channels of ten is given up and the rows switch to the XMLTV guide in place", async () => {
  const d = app.driver;
  fake.shortEpgTitle = SHORT;
  const empty = { kind: "respond", path: "/player_api.php", action: "get_short_epg", status: 200,
    headers: { "content-type": "application/json" }, body: JSON.stringify({ epg_listings: [] }) };
  await fake.setFault({ ...empty, hold: true });
  try {
    fake.log.clear();
    // The short guide's empty answers are held until the page listens for the switch.
    await openLive(d, "?channel=103", LITE);
    await waitFor(async () => (await focused(d))?.key === "tv-live-ch:103", "Arte focused", 30000);
    await d.exec(`window.__xtSamePage = true; window.__xtSourceChanged = []; document.addEventListener("xt:tv-epg-source-changed", (e) => window.__xtSourceChanged.push(e.detail));`);
    await waitFor(() => fake.log.some((e) => e.query.action === "get_short_epg"), "the short guide asked", 30000);
    await fake.setFault(empty);
    fake.release();
    await waitFor(async () => (await d.exec(`return window.__xtSourceChanged.length`)) === 1, "the short guide given up", 30000).catch(async (e) => {
      throw new Error(`${e.message}: ${fake.log.filter((x) => x.query.action === "get_short_epg").length} short-guide requests`);
    });
    assert.deepEqual(await d.exec(`return window.__xtSourceChanged`), [{ playlistId, source: "xmltv-now-next" }]);
    await waitFor(async () => (await rowNow(d, 103)) === onNow(103), "the row's XMLTV title", 60000).catch(async (e) => {
      throw new Error(`${e.message}: ${await rowNow(d, 103)}`);
    });
    assert.equal(await d.exec(`return window.__xtSamePage === true`), true, "the page was not loaded again");
    assert.ok(fake.log.some((e) => e.path === "/xmltv.php"), "the XMLTV guide loaded");
    await waitFor(async () => (await guideTexts(d)).now === onNow(103), "the column's XMLTV title", 30000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await guideTexts(d))}`);
    });
    const shown = await d.exec(`return [...document.querySelectorAll(".tv-live__row[data-index] .tv-live__now")].map((e) => e.textContent)`);
    assert.ok(shown.length > 1 && shown.every((t) => !t.startsWith("Kurz: ")), JSON.stringify(shown));
    // Answers still in flight when it was given up (Arte's programme table is full) leave the mark.
    await waitFor(() => d.exec(`return !!document.querySelector(".tv-live__guide .tv-live__prog")`), "the column's programmes", 30000);
    assert.match(String(await d.exec(`return localStorage.getItem("xt_short_epg_dead:" + arguments[0])`, [playlistId])), /^\d{13}$/);
    await expectVisible(d, ".tv-live__row[data-index]:focus .tv-live__now");
    await screenshot(app, "tv-live-lite-xmltv");
  } finally {
    fake.shortEpgTitle = null;
    await fake.clearFaults();
  }
});
