// Channel edits in the real program against fake providers: the Live TV edit dialog, opened from
// a channel's menu and worked by keyboard, renames an Xtream channel, gives it a loopback logo and
// a number, and the edit survives a refresh after the provider reordered its list; number 0 keeps
// the dialog open; the provider's own name drops the name; Reset then Undo; a hidden channel leaves
// the list and comes back through the settings card's Reset. The card strips "US|" from names in
// one batch and asks before Reset all; an M3U channel keeps its edit when its stream URL changes
// but its tvg id stays; and the card and dialog speak German when the language changes.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { isDeepStrictEqual } from "node:util";
import { bundlePageModule, launch, moduleFile, waitFor, ORIGIN } from "../support/harness.mjs";
import { HOST, makeCatalogue, startFakeProvider } from "../support/fake-provider.mjs";
import { expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";

const TAB = "\uE004";
const SPACE = "\uE00D";
const DIALOG = "#channel-edit-dialog";
// The window frame's title bar buttons carry fixed English labels in every language.
const FRAME = { ignore: ["Close"] };

let app, fake, m3uFake, xtreamCatalogue, m3uCatalogue, logoServer, logoUrl, bundle, dir, xtreamId, m3uId;

// A channel with a provider tag, and one whose name only starts like it.
function withTaggedChannels(catalogue) {
  const base = catalogue.live.streams[0];
  catalogue.live.streams.push(
    { ...base, num: 20, stream_id: 120, name: "US| News", epg_channel_id: "usnews.us" },
    { ...base, num: 21, stream_id: 121, name: "USA News", epg_channel_id: "usanews.us" },
  );
  return catalogue;
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "xt-channel-edit-e2e-"));
  const png = join(dir, "logo.png");
  execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=0x2a9d8f:s=48x48", "-frames:v", "1", png]);
  const body = readFileSync(png);
  logoServer = createServer((req, res) => {
    if (req.url !== "/logo.png") return res.writeHead(404).end();
    res.writeHead(200, { "content-type": "image/png", "content-length": body.length }).end(body);
  });
  await new Promise((r) => logoServer.listen(0, HOST, r));
  logoUrl = `http://${HOST}:${logoServer.address().port}/logo.png`;

  const entry = join(dir, "entry.ts");
  const mod = (name) => JSON.stringify(moduleFile(name));
  writeFileSync(entry, `export { playlistStore } from ${mod("playlist-store.ts")};
export { catalogCache } from ${mod("catalog-cache.ts")};\n`);
  bundle = await bundlePageModule(entry, "XtEdit");
  xtreamCatalogue = withTaggedChannels(makeCatalogue());
  m3uCatalogue = makeCatalogue();
  fake = await startFakeProvider({ catalogue: xtreamCatalogue });
  m3uFake = await startFakeProvider({ username: "m3u", password: "pw", catalogue: m3uCatalogue });
  app = await launch();
  const d = app.driver;
  await onReceiver(d);
  const r = await d.execAsync(`
    const s = XtEdit.playlistStore;
    const one = await s.addEntry(a[0]);
    const two = await s.addEntry(a[1]);
    await s.selectEntry(one._id);
    return [one._id, two._id];`, [
    { type: "xtream", title: "Big TV", serverUrl: fake.url, username: fake.username, password: fake.password },
    { type: "m3u", title: "Fake M3U", url: `${m3uFake.url}/get.php?username=m3u&password=pw&type=m3u_plus&output=ts` },
  ]);
  assert.ok(r.ok, r.err);
  [xtreamId, m3uId] = r.ok;
});

after(async () => {
  await app?.close();
  await fake?.close();
  await m3uFake?.close();
  await new Promise((r) => (logoServer ? logoServer.close(r) : r()));
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// A page that keeps no playlist or preference state of its own, with the store bundle loaded.
async function onReceiver(d) {
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`if (!window.XtEdit) (0, eval)(arguments[0]);`, [bundle]);
}

// The provider list is loaded again: the cached catalogue of the playlist is dropped.
async function refresh(d, pid) {
  await onReceiver(d);
  const r = await d.execAsync(`await XtEdit.catalogCache.invalidateEntry(a[0]); return true;`, [pid]);
  assert.ok(r.ok, r.err);
}

async function select(d, pid) {
  await onReceiver(d);
  const r = await d.execAsync(`await XtEdit.playlistStore.selectEntry(a[0]); return true;`, [pid]);
  assert.ok(r.ok, r.err);
}

const stored = (d, pid) =>
  d.exec(`return JSON.parse(localStorage.getItem("xt_prefs") || "{}")[arguments[0]]?.channelOv ?? {};`, [pid]);

const shown = (d) =>
  d.exec(`return (window.__xtLiveTv?.getShown() ?? []).map((c) => ({ id: c.id, name: c.name, logo: c.logo, chno: c.chno, url: c.url ?? null }));`);

async function openLive(d) {
  await d.go(`${ORIGIN}/livetv/`);
  await waitFor(async () => (await shown(d)).length > 0, "the live list", 60000);
  await waitFor(async () => await d.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash to end");
}

// Presses Tab until the focused element passes `test` (a function body over `el`).
async function tabTo(d, test, what) {
  for (let i = 0; i < 10; i++) {
    if (await d.exec(`const el = document.activeElement; return !!el && (${test});`)) return;
    await d.press(TAB);
  }
  throw new Error(`Tab never reached ${what}; focus is on ${await d.exec(`return document.activeElement?.outerHTML.slice(0, 120);`)}`);
}

// A right-click on the channel's row opens its menu; the keyboard goes on from there.
async function openEditor(d, id, label = "Edit channel…") {
  const row = `#viewport [data-channel-id="${id}"]`;
  await waitFor(async () => await d.exec(`const r = document.querySelector(arguments[0]); r?.scrollIntoView({ block: "center", behavior: "instant" }); return !!r;`, [row]), `the row of ${id}`);
  await expectVisible(d, row, { uncovered: true });
  // The pointer goes where the row is: once it has stopped moving.
  let at = "";
  await waitFor(async () => {
    const now = await d.exec(`const b = document.querySelector(arguments[0])?.getBoundingClientRect(); return b ? [b.x, b.y].join() : "";`, [row]);
    const still = now !== "" && now === at;
    at = now;
    return still;
  }, `the row of ${id} to stand still`);
  // The page's own context-menu event: a real right-click through the driver leaves its keyboard
  // typing without Shift for the rest of the session.
  await d.exec(`const row = document.querySelector(arguments[0]); const r = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + 10 }));`, [row]);
  await expectVisible(d, ".livetv-menu");
  assert.equal(await d.exec(`return document.querySelector(".livetv-menu").dataset.channelId;`), String(id), "the menu of the row clicked");
  await tabTo(d, `el.closest(".livetv-menu") && el.textContent === ${JSON.stringify(label)}`, label);
  await d.press("Enter");
  await expectVisible(d, DIALOG);
  await waitFor(async () => (await d.exec(`return document.activeElement?.id;`)) === "channel-edit-dialog-name", "the name field focused");
}

// The settings page with the channel edits section opened by keyboard, its channels loaded.
async function openCard(d) {
  await d.go(`${ORIGIN}/settings`);
  const summary = "#card-channel-overrides summary";
  await d.exec(`document.querySelector(arguments[0]).scrollIntoView({ block: "center" }); document.querySelector(arguments[0]).focus();`, [summary]);
  await d.press("Enter");
  await expectVisible(d, "#channel-overrides-list", { scroll: true });
  await waitFor(async () => !(await d.exec(`return document.getElementById("channel-overrides-prefix").disabled;`)), "the channels loaded", 60000);
}

// Waits for the value of a page script to pass `ok`; a timeout names the last value seen.
async function waitSeen(d, script, ok, what, timeoutMs) {
  let last;
  await waitFor(async () => ok((last = await d.exec(script))), what, timeoutMs).catch((e) => {
    throw new Error(`${e.message}; last seen ${JSON.stringify(last)}`);
  });
  return last;
}

const dialogOpen = (d) => d.exec(`return !!document.querySelector(arguments[0] + "[open]");`, [DIALOG]);

async function save(d) {
  await d.press("Enter");
  await waitFor(async () => !(await dialogOpen(d)), "the dialog to close");
}

test("an Xtream channel renamed, given a logo and a number keeps them after a refresh that reorders the list", async () => {
  const d = app.driver;
  await openLive(d);
  await openEditor(d, 102);
  assert.equal(await d.exec(`return document.getElementById("channel-edit-dialog-name").placeholder;`), "ZDF HD");
  await d.type("#channel-edit-dialog-name", "Zweites Programm");
  await d.type("#channel-edit-dialog-logo", logoUrl);
  await waitSeen(d, `const i = document.querySelector(".channel-edit__preview-img");
    return { text: document.querySelector(".channel-edit__preview-text").textContent, typed: document.getElementById("channel-edit-dialog-logo").value,
             dialogs: document.querySelectorAll("dialog[open]").length, loaded: !!i && i.complete && i.naturalWidth > 0 };`,
  (v) => v.text === "Preview" && v.loaded, "the logo preview");
  await d.type("#channel-edit-dialog-number", "0");
  await d.press("Enter");
  // Refused in the dialog: it stays open with the number field focused and says why.
  await expectVisible(d, "#channel-edit-dialog-number-error");
  const refused = await d.exec(`return { open: !!document.querySelector("#channel-edit-dialog[open]"), focus: document.activeElement?.id,
    error: document.getElementById("channel-edit-dialog-number-error").textContent };`);
  assert.deepEqual(refused, { open: true, focus: "channel-edit-dialog-number", error: "That needs to be a whole number from 1 to 99999." });
  assert.deepEqual(await stored(d, xtreamId), {});
  await screenshot(app, "channel-edit-number-refused");
  await d.type("#channel-edit-dialog-number", "777");
  await save(d);

  const edited = (list) => list.find((c) => c.id === 102);
  await waitFor(async () => edited(await shown(d))?.name === "Zweites Programm", "the new name on Live TV");
  assert.deepEqual(edited(await shown(d)), { id: 102, name: "Zweites Programm", logo: logoUrl, chno: 777, url: null });
  const row = '#viewport [data-channel-id="102"]';
  await waitFor(async () => await d.exec(`const i = document.querySelector(arguments[0] + " img"); return !!i && i.complete && i.naturalWidth === 48;`, [row]), "the loopback logo in the row");
  assert.match(await d.exec(`return document.querySelector(arguments[0] + " .livetv-row__sub").textContent;`, [row]), /777/);
  assert.deepEqual(await stored(d, xtreamId), { "x:102": { name: "Zweites Programm", logo: logoUrl, chno: 777, srcName: "ZDF HD", srcTvgId: "zdf.de" } });

  // The provider turns its list around; the edit follows the stream id.
  xtreamCatalogue.live.streams.reverse();
  await refresh(d, xtreamId);
  await openLive(d);
  await waitFor(async () => (await shown(d))[0]?.id === 121, "the reordered list");
  assert.deepEqual(edited(await shown(d)), { id: 102, name: "Zweites Programm", logo: logoUrl, chno: 777, url: null });
  await waitFor(async () => await d.exec(`const i = document.querySelector(arguments[0] + " img"); return !!i && i.complete && i.naturalWidth === 48;`, [row]), "the logo after the refresh");
});

test("the provider's own name drops the name override; Reset then Undo brings the record back", async () => {
  const d = app.driver;
  await openLive(d);
  await openEditor(d, 102);
  assert.equal(await d.exec(`return document.getElementById("channel-edit-dialog-name").value;`), "Zweites Programm");
  await d.type("#channel-edit-dialog-name", "ZDF HD");
  await save(d);
  await waitFor(async () => (await shown(d)).find((c) => c.id === 102)?.name === "ZDF HD", "the provider name back");
  const kept = { logo: logoUrl, chno: 777, srcName: "ZDF HD", srcTvgId: "zdf.de" };
  assert.deepEqual((await stored(d, xtreamId))["x:102"], kept);

  await openEditor(d, 102);
  await tabTo(d, `el.matches("[data-channel-edit-reset]")`, "Reset");
  await d.press("Enter");
  await waitFor(async () => !(await dialogOpen(d)), "the dialog to close on Reset");
  await waitFor(async () => await d.exec(`return [...document.querySelectorAll(".xt-toast__title")].some((t) => t.textContent === "ZDF HD reset to the provider's values");`), "the reset toast");
  assert.equal((await stored(d, xtreamId))["x:102"], undefined);
  await waitFor(async () => (await shown(d)).find((c) => c.id === 102)?.chno !== 777, "the provider number back");
  await d.click(".xt-toast__action");
  await waitFor(async () => isDeepStrictEqual((await stored(d, xtreamId))["x:102"], kept), "the record written back by Undo");
  await waitFor(async () => (await shown(d)).find((c) => c.id === 102)?.chno === 777, "the number on Live TV again");
});

test("a hidden channel leaves Live TV and comes back through the card's Reset", async () => {
  const d = app.driver;
  await openLive(d);
  await openEditor(d, 108);
  await tabTo(d, `el.id === "channel-edit-dialog-hidden"`, "the hide box");
  await d.press(SPACE);
  assert.equal(await d.exec(`return document.getElementById("channel-edit-dialog-hidden").checked;`), true);
  await tabTo(d, `el.matches("[data-channel-edit-save]")`, "Save");
  await save(d);
  await waitFor(async () => !(await shown(d)).some((c) => c.id === 108), "channel 108 gone from Live TV");

  await openCard(d);
  const rowOf = `#channel-overrides-list [data-key="x:108"]`;
  await waitFor(async () => await d.exec(`return !!document.querySelector(arguments[0]);`, [rowOf]), "the hidden channel's row");
  const r = await d.exec(`const r = document.querySelector(arguments[0]);
    return { name: r.querySelector(".channel-ov__name").textContent, tags: [...r.querySelectorAll(".channel-ov__tag")].map((t) => t.textContent),
             markup: r.querySelectorAll("b").length, reset: r.querySelector("button").getAttribute("aria-label"),
             count: document.getElementById("channel-overrides-count").textContent };`, [rowOf]);
  // The provider's name, markup and all, is shown as text.
  assert.deepEqual(r, { name: "<b>News</b>", tags: ["hidden"], markup: 0, reset: "Reset <b>News</b> to the provider values", count: "2 edited" });
  await d.exec(`document.querySelector(arguments[0] + " button").focus();`, [rowOf]);
  await d.press("Enter");
  await waitFor(async () => !(await d.exec(`return !!document.querySelector(arguments[0]);`, [rowOf])), "the row gone");
  assert.equal((await stored(d, xtreamId))["x:108"], undefined);
  await openLive(d);
  await waitFor(async () => (await shown(d)).some((c) => c.id === 108 && c.name === "<b>News</b>"), "channel 108 back on Live TV");
});

test("the card strips a US| prefix in one batch, and Reset all asks first", async () => {
  const d = app.driver;
  await openCard(d);
  await d.type("#channel-overrides-prefix", "US|");
  const preview = () => d.exec(`return { lines: [...document.querySelectorAll("#channel-overrides-preview li")].map((l) => l.textContent),
    count: document.getElementById("channel-overrides-preview-count").textContent };`);
  await waitFor(async () => (await preview()).count === "1 channels would change", "the preview count");
  assert.deepEqual(await preview(), { lines: ["US| News → News"], count: "1 channels would change" });
  await d.exec(`document.getElementById("channel-overrides-apply").scrollIntoView({ block: "center" });`);
  await screenshot(app, "channel-edit-card-strip");
  await d.click("#channel-overrides-apply");
  await waitFor(async () => await d.exec(`return [...document.querySelectorAll(".xt-toast__title")].some((t) => t.textContent === "Renamed 1 channels");`), "the rename toast");
  const ov = await stored(d, xtreamId);
  assert.deepEqual(ov["x:120"], { name: "News", srcName: "US| News", srcTvgId: "usnews.us" });
  assert.equal(ov["x:121"], undefined, "USA News is left alone");
  assert.equal(await d.exec(`return document.getElementById("channel-overrides-prefix").value;`), "");
  const row = await d.exec(`const r = document.querySelector('#channel-overrides-list [data-key="x:120"]');
    return [r.querySelector(".channel-ov__name").textContent, r.querySelector(".channel-ov__was").textContent];`);
  assert.deepEqual(row, ["News", "was US| News"]);

  // Reset all asks; Escape keeps everything.
  await d.click("#channel-overrides-reset-all");
  await expectVisible(d, "#xt-confirm-dialog");
  const ask = await d.exec(`const c = document.getElementById("xt-confirm-dialog");
    return [c.querySelector("h2").textContent, c.querySelector("p").textContent, c.querySelector("[data-confirm-ok]").textContent];`);
  assert.deepEqual(ask, ["Reset every channel edit?", "This drops all 2 edits for this playlist and unhides every channel you hid. Provider names and logos come back.", "Reset all"]);
  await screenshot(app, "channel-edit-reset-all");
  await d.press("Escape");
  await waitFor(async () => !(await d.exec(`return !!document.querySelector("#xt-confirm-dialog[open]");`)), "the question closed");
  assert.equal(Object.keys(await stored(d, xtreamId)).length, 2);
  await d.click("#channel-overrides-reset-all");
  await expectVisible(d, "#xt-confirm-dialog");
  await tabTo(d, `el.matches("[data-confirm-ok]")`, "the confirm button");
  await d.press("Enter");
  await waitFor(async () => Object.keys(await stored(d, xtreamId)).length === 0, "every edit dropped");
  await waitFor(async () => (await d.exec(`return document.getElementById("channel-overrides-count").textContent;`)) === "No edits", "the header");
});

test("an M3U channel whose stream URL changes but whose tvg id stays keeps its edit", async () => {
  const d = app.driver;
  await select(d, m3uId);
  await openLive(d);
  const france = async () => (await shown(d)).find((c) => c.url?.endsWith("/104.ts") || c.url?.endsWith("/1104.ts"));
  const before = await france();
  assert.ok(before, "France 24 is listed");
  await openEditor(d, before.id);
  await d.type("#channel-edit-dialog-name", "France Vingt-Quatre");
  await save(d);
  await waitFor(async () => (await france())?.name === "France Vingt-Quatre", "the new name");
  const key = Object.keys(await stored(d, m3uId));
  assert.deepEqual(key, [`u:${before.url}`]);

  m3uCatalogue.live.streams.find((c) => c.stream_id === 104).stream_id = 1104;
  await refresh(d, m3uId);
  await openLive(d);
  await waitFor(async () => (await france())?.url?.endsWith("/1104.ts"), "the new stream URL");
  assert.equal((await france()).name, "France Vingt-Quatre");
});

test("the card and the dialog follow a change of language", async () => {
  const d = app.driver;
  await select(d, xtreamId);
  await openCard(d);
  // The language list works once its island has hydrated.
  await waitFor(async () => await d.exec(`return !!document.querySelector("#settings-language select option[value=de]") && !document.querySelector("#settings-language astro-island[ssr]");`), "the language list");
  await d.exec(`const s = document.querySelector("#settings-language select"); s.value = "de"; s.dispatchEvent(new Event("change", { bubbles: true }));`);
  await waitSeen(d, `return document.getElementById("channel-overrides-count").textContent;`, (t) => t === "Keine Senderänderungen.", "the card in German");
  await d.exec(`document.getElementById("card-channel-overrides").scrollIntoView({ block: "start" });`);
  await expectTranslated(d, "de", FRAME);
  await screenshot(app, "channel-edit-card-de");

  await openLive(d);
  await openEditor(d, 101, "Sender bearbeiten…");
  await expectTranslated(d, "de", FRAME);
  await screenshot(app, "channel-edit-dialog-de");
  await d.press("Escape");
  await waitFor(async () => !(await dialogOpen(d)), "Escape to close the dialog");
  assert.deepEqual(await stored(d, xtreamId), {});
  await d.exec(`localStorage.removeItem("xt_locale");`);
});
