// The add/edit playlist page in the real program against fake providers: backup rows and their
// credentials, pasted player API links, the live format switch, the connection messages, M3U
// URLs and edit mode.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { clearPlaylists, launch, waitFor, ORIGIN, ROOT } from "../support/harness.mjs";
import { startFakeProvider, startFakeProviders } from "../support/fake-provider.mjs";
import { expectPicture, expectVisible, screenshot } from "../support/sight.mjs";

const en = JSON.parse(readFileSync(join(ROOT, "web/i18n/en.json"), "utf8"));
const t = (key, params = {}) => en[key].replace(/\{(\w+)\}/g, (m, k) => (k in params ? String(params[k]) : m));

let app;
let fakes;
const extra = [];

before(async () => {
  fakes = await startFakeProviders({ mirrors: 1 });
  app = await launch();
});
after(async () => {
  await app?.close();
  await fakes?.close();
  await Promise.all(extra.map((f) => f.close()));
});

async function provider(options) {
  const f = await startFakeProvider(options);
  extra.push(f);
  return f;
}

async function openLogin(query = "", { clear = true } = {}) {
  const { driver } = app;
  if (clear) await clearPlaylists(driver);
  await driver.go(`${ORIGIN}/login/${query}`);
  await waitFor(() => driver.exec("return document.documentElement.dataset.loginReady === '1'"), "the login page");
  return driver;
}

const status = (driver) =>
  driver.exec(`const s = document.getElementById('status'); return s.hidden ? null : { style: s.dataset.style, text: s.textContent };`);

async function settledStatus(driver) {
  await waitFor(async () => {
    const s = await status(driver);
    return s && s.style !== "busy";
  }, "a test result");
  return status(driver);
}

// The page scrolls inside its content column: bring the target to the middle, then click it
// once the user can see it (nothing laid over it).
async function tap(driver, selector) {
  await driver.exec("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });", [selector]);
  await expectVisible(driver, selector, { uncovered: true });
  await driver.click(selector);
}

// Real typing into a field the user can see.
async function fill(driver, selector, text) {
  await driver.exec("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });", [selector]);
  await expectVisible(driver, selector, { uncovered: true });
  await driver.type(selector, text);
}

// The fields among `selector` whose placeholder is wider than the room inside them.
const clippedPlaceholders = (driver, selector) =>
  driver.exec(`const g = document.createElement('canvas').getContext('2d');
    return [...document.querySelectorAll(arguments[0])].filter((i) => {
      if (!i.placeholder) return false;
      const ph = getComputedStyle(i, '::placeholder'), cs = getComputedStyle(i);
      g.font = [ph.fontStyle, ph.fontWeight, ph.fontSize, ph.fontFamily].join(' ');
      return g.measureText(i.placeholder).width > i.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    }).map((i) => i.placeholder);`, [selector]);

// The status line as the user sees it, brought into view for a screenshot.
async function showStatus(driver) {
  await driver.exec("document.getElementById('status').scrollIntoView({ block: 'center' });");
  await expectVisible(driver, "#status");
}

// A paste: the whole text arrives in one input event.
const paste = (driver, selector, text) =>
  driver.exec(`const i = document.querySelector(arguments[0]); i.focus(); i.value = arguments[1];
    i.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste', data: arguments[1] }));`, [selector, text]);

const storedState = (driver) => driver.exec("return JSON.parse(localStorage.getItem('xt_playlists') || 'null');");

test("an Xtream account with two backup rows, one inheriting the primary's credentials, is saved whole", async () => {
  const [primary, mirror] = fakes.all;
  const twin = await provider({ username: primary.username, password: primary.password, name: "twin" });
  const driver = await openLogin();
  await fill(driver, "#title", "Fake TV");
  // A player API link in the server field leaves its origin and fills the empty credentials.
  await paste(driver, "#serverUrl", primary.apiUrl("get_live_streams"));
  assert.deepEqual(
    await driver.exec("return ['serverUrl','username','password'].map((id) => document.getElementById(id).value)"),
    [primary.url, primary.username, primary.password],
  );
  assert.deepEqual(await status(driver), { style: "info", text: t("login.status.credentialsExtracted") });

  await tap(driver, "#mirrors-section summary");
  await tap(driver, "#mirrorsAddBtn");
  await tap(driver, "#mirrorsAddBtn");
  await tap(driver, "#mirrorsAddBtn");
  await fill(driver, "#mirrorsList [data-mirror-row]:nth-child(1) [data-mirror='server']", twin.url);
  // The second row's link carries its own account.
  await paste(driver, "#mirrorsList [data-mirror-row]:nth-child(2) [data-mirror='server']", mirror.apiUrl());
  await expectVisible(driver, "#mirrorsList [data-mirror-row]:nth-child(3)");
  assert.deepEqual(await clippedPlaceholders(driver, "#mirrorsList input"), [], "the backup rows' hints are cut off");
  await screenshot(app, "login-xtream-backups");
  // The third row stays empty and is skipped.
  await tap(driver, "#saveBtn");
  await waitFor(async () => (await driver.url()).endsWith("/livetv/") || (await driver.url()).endsWith("/livetv"), "the live page");
  const state = await storedState(driver);
  assert.equal(state.entries.length, 1);
  const e = state.entries[0];
  assert.equal(state.selectedId, e._id);
  assert.deepEqual(
    { type: e.type, title: e.title, serverUrl: e.serverUrl, username: e.username, password: e.password, mirrors: e.mirrors, liveContainer: e.liveContainer },
    {
      type: "xtream",
      title: "Fake TV",
      serverUrl: primary.url,
      username: primary.username,
      password: primary.password,
      mirrors: [
        { serverUrl: twin.url, username: primary.username, password: primary.password },
        { serverUrl: mirror.url, username: mirror.username, password: mirror.password },
      ],
      liveContainer: "m3u8",
    },
  );
  // The sidebar switcher of the live page shows the new playlist.
  await waitFor(async () => (await driver.exec("return document.getElementById('ps-trigger')?.textContent ?? ''")).includes("Fake TV"), "the switcher");
  await expectVisible(driver, "#ps-trigger", { uncovered: true });
  // The save tested every candidate.
  for (const f of [primary, twin, mirror]) {
    assert.ok(f.log.some((l) => l.path === "/player_api.php" && l.query.action === "get_account_info"), `${f.url} was tested`);
  }
});

test("a player API link typed key by key is read whole: on leaving the field, and on saving with Enter", async () => {
  // A password whose link form is full of escapes: read before the link ends, "…&password=p"
  // gives the password "p" and leaves the rest in the server field.
  const f = await provider({ username: "al ice", password: "p@ss:w/rd&x=1", name: "typed" });
  const fields = (driver) => driver.exec("return ['serverUrl','username','password'].map((id) => document.getElementById(id).value)");
  let driver = await openLogin();
  const link = f.apiUrl("get_live_streams");
  assert.match(link, /password=p%40ss%3Aw%2Frd%26x%3D1&action/);
  await fill(driver, "#serverUrl", link);
  assert.deepEqual(await fields(driver), [link, "", ""], "nothing is read while the link is typed");
  await driver.press("\uE004"); // Tab: the field is left
  await waitFor(async () => (await fields(driver))[0] === f.url, "the link to be read");
  assert.deepEqual(await fields(driver), [f.url, f.username, f.password]);
  assert.deepEqual(await status(driver), { style: "info", text: t("login.status.credentialsExtracted") });
  await showStatus(driver);
  await screenshot(app, "login-link-read");

  // Enter in the field saves without leaving it: the save reads the link first.
  driver = await openLogin();
  await fill(driver, "#title", "Typed TV");
  await fill(driver, "#serverUrl", link);
  await driver.press("Enter");
  await waitFor(async () => /\/livetv\/?$/.test(await driver.url()), "the live page");
  const e = (await storedState(driver)).entries[0];
  assert.deepEqual([e.title, e.serverUrl, e.username, e.password], ["Typed TV", f.url, f.username, f.password]);
});

test("a provider that serves live only as MPEG-TS flips the live format, unless the user picked one", async () => {
  const tsOnly = await provider({ account: { allowed_output_formats: ["ts"] } });
  const cases = [
    { touched: false, value: "ts", line: true },
    { touched: true, value: "m3u8", line: false },
  ];
  for (const c of cases) {
    const driver = await openLogin();
    await fill(driver, "#serverUrl", tsOnly.url);
    await fill(driver, "#username", tsOnly.username);
    await fill(driver, "#password", tsOnly.password);
    if (c.touched) {
      await tap(driver, "#xtream-advanced summary");
      await driver.exec(`const s = document.getElementById('liveContainer'); s.value = 'm3u8'; s.dispatchEvent(new Event('change'));`);
    }
    await tap(driver, "#testBtn");
    const s = await settledStatus(driver);
    assert.equal(s.style, "active");
    assert.equal(s.text.includes(t("login.status.liveContainerAuto")), c.line, JSON.stringify(c));
    assert.deepEqual(
      await driver.exec("return { value: document.getElementById('liveContainer').value, open: document.getElementById('xtream-advanced').open }"),
      { value: c.value, open: true },
    );
    await showStatus(driver);
    await expectVisible(driver, "#liveContainer");
    await screenshot(app, `login-live-format-${c.touched ? "kept" : "flipped"}`);
  }
});

test("expired, inactive, rejected and unreachable accounts give their messages", async () => {
  const past = String(Math.floor(Date.now() / 1000) - 86400);
  const expired = await provider({ account: { exp_date: past } });
  const inactive = await provider({ account: { status: "Disabled", exp_date: null } });
  const gone = await provider({});
  await gone.setFault("refuse");
  const date = new Date(Number(past) * 1000);
  const cases = [
    { f: expired, pass: expired.password, style: "expired", starts: t("login.status.expired"), shot: "expired" },
    { f: inactive, pass: inactive.password, style: "inactive", text: t("login.status.inactive"), shot: "inactive" },
    { f: fakes.primary, pass: "wrong", style: "unavailable", text: t("login.status.badCredentials"), shot: "rejected" },
    { f: gone, pass: gone.password, style: "unavailable", text: t("login.status.unreachable"), shot: "unreachable" },
  ];
  for (const c of cases) {
    const driver = await openLogin();
    await fill(driver, "#serverUrl", c.f.url);
    await fill(driver, "#username", c.f.username);
    await fill(driver, "#password", c.pass);
    await tap(driver, "#testBtn");
    const s = await settledStatus(driver);
    assert.equal(s.style, c.style, c.f.url);
    if (c.text) assert.equal(s.text, c.text);
    else {
      assert.ok(s.text.startsWith(c.starts), s.text);
      assert.ok(s.text.includes(date.getFullYear().toString()), "the expiry date is shown");
    }
    await showStatus(driver);
    await screenshot(app, `login-status-${c.shot}`);
  }
});

test("several candidates: the best status and one labelled line each", async () => {
  const past = String(Math.floor(Date.now() / 1000) - 86400);
  const expired = await provider({ account: { exp_date: past } });
  const inactive = await provider({ username: expired.username, password: expired.password, account: { status: "Disabled", exp_date: null } });
  const gone = await provider({ username: expired.username, password: expired.password });
  await gone.setFault("refuse");
  const driver = await openLogin();
  await fill(driver, "#serverUrl", gone.url);
  await fill(driver, "#username", expired.username);
  await fill(driver, "#password", expired.password);
  await tap(driver, "#mirrors-section summary");
  await tap(driver, "#mirrorsAddBtn");
  await tap(driver, "#mirrorsAddBtn");
  await fill(driver, "#mirrorsList [data-mirror-row]:nth-child(1) [data-mirror='server']", expired.url);
  await fill(driver, "#mirrorsList [data-mirror-row]:nth-child(2) [data-mirror='server']", inactive.url);
  await tap(driver, "#testBtn");
  const s = await settledStatus(driver);
  assert.equal(s.style, "expired");
  const lines = s.text.split("\n");
  assert.equal(lines.length, 3);
  assert.equal(lines[0], `${t("login.mirrors.primaryLabel")}: ${t("login.status.unreachable")}`);
  assert.ok(lines[1].startsWith(`${t("login.mirrors.candidateLabel", { n: 1 })}: ${t("login.status.expired")}`), lines[1]);
  assert.equal(lines[2], `${t("login.mirrors.candidateLabel", { n: 2 })}: ${t("login.status.inactive")}`);
  // Each candidate on a line of its own on screen too.
  await showStatus(driver);
  const lineBoxes = await driver.exec(`const r = document.createRange(); r.selectNodeContents(document.getElementById('status'));
    return new Set([...r.getClientRects()].map((b) => Math.round(b.top))).size;`);
  assert.ok(lineBoxes >= 3, `the status shows ${lineBoxes} line(s)`);
  await screenshot(app, "login-status-candidates");
});

test("an M3U URL answering with a web page is not a playlist; a real one is saved", async () => {
  const f = await provider({});
  await f.setFault({ kind: "respond", path: "/login.m3u", status: 200, headers: { "content-type": "text/html" }, body: "<!doctype html><html><body>Sign in</body></html>" });
  const driver = await openLogin();
  await tap(driver, "#tab-m3u");
  assert.equal(await driver.exec("return document.getElementById('epgDisableProviderRow').hidden"), true);
  await fill(driver, "#m3uUrl", `${f.url}/login.m3u`);
  await tap(driver, "#testBtn");
  assert.deepEqual(await settledStatus(driver), { style: "unavailable", text: t("login.status.badResponseM3U") });
  await showStatus(driver);
  await screenshot(app, "login-m3u-not-a-playlist");

  const good = `${f.url}/get.php?username=${f.username}&password=${encodeURIComponent(f.password)}&type=m3u_plus&output=ts`;
  await driver.exec(`const i = document.getElementById('m3uUrl'); i.value = arguments[0];`, [good]);
  await tap(driver, "#testBtn");
  const s = await settledStatus(driver);
  assert.equal(s.style, "active");
  assert.match(s.text, new RegExp(`^${t("login.status.playlistOk")}`));
});

test("edit mode fills the fields from the entry and keeps the other tabs shut", async () => {
  const [primary, mirror] = fakes.all;
  const driver = await openLogin();
  await driver.execAsync(`
    const e = { _id: 'e1', type: 'xtream', title: 'Kept', addedAt: 1, serverUrl: a[0].p, username: 'alice', password: 's3cret!',
      mirrors: [{ serverUrl: a[0].m, username: 'alice-m1', password: 'm1-pass' }], liveContainer: 'ts', emoji: '📺', accent: 'teal',
      epgUrl: 'https://guide.example/a.xml', additionalEpgUrls: ['https://guide.example/b.xml'], disableProviderEpg: true };
    localStorage.setItem('xt_playlists', JSON.stringify({ entries: [e], selectedId: 'e1' }));`, [{ p: primary.url, m: mirror.url }]);
  await openLogin("?edit=e1", { clear: false });
  const seen = await driver.exec(`const v = (id) => document.getElementById(id).value;
    return {
      title: document.getElementById('page-title').textContent,
      subtitle: document.getElementById('page-subtitle').textContent,
      save: document.getElementById('saveBtn').textContent,
      fields: ['title', 'playlistEmoji', 'serverUrl', 'username', 'password', 'liveContainer', 'epgPrimary'].map(v),
      accent: document.querySelector('#playlistAccent [aria-checked=true]').dataset.accent,
      mirrors: [...document.querySelectorAll('#mirrorsList [data-mirror-row]')].map((r) => [...r.querySelectorAll('input')].map((i) => i.value)),
      guides: [...document.querySelectorAll('#epgAdditionalList [data-epg-url]')].map((i) => i.value),
      disable: document.getElementById('epgDisableProvider').checked,
      open: ['mirrors-section', 'xtream-advanced', 'epg-sources'].map((id) => document.getElementById(id).open),
      tabs: [...document.querySelectorAll('[role=tab]')].map((b) => b.disabled),
    }`);
  assert.deepEqual(seen, {
    title: t("login.title.edit"),
    subtitle: t("login.subtitle.edit", { title: "Kept" }),
    save: t("login.action.saveEdit"),
    fields: ["Kept", "📺", primary.url, "alice", "s3cret!", "ts", "https://guide.example/a.xml"],
    accent: "teal",
    mirrors: [[mirror.url, "alice-m1", "m1-pass"]],
    guides: ["https://guide.example/b.xml"],
    disable: true,
    open: [true, true, true],
    tabs: [false, true, true],
  });
  // The guide's last real load marks each source still in its field.
  await driver.exec(`document.dispatchEvent(new CustomEvent('xt:epg-source-status', { detail: { playlistId: 'e1', sources: [
    { kind: 'primary', url: 'https://guide.example/a.xml', status: 'ok', count: 12 },
    { kind: 'additional', url: 'https://guide.example/b.xml', status: 'error', error: 'HTTP 404' },
    { kind: 'additional', url: 'https://guide.example/gone.xml', status: 'ok', count: 1 } ] } }));
    document.dispatchEvent(new CustomEvent('xt:epg-source-status', { detail: { playlistId: 'other', sources: [
    { kind: 'primary', url: 'https://guide.example/a.xml', status: 'ok', count: 99 } ] } }));`);
  assert.deepEqual(
    await driver.exec("return [document.getElementById('epgPrimaryStatus').textContent, document.querySelector('#epgAdditionalList [data-epg-badge]').textContent]"),
    [t("login.epg.sourceStatusOk", { count: 12 }), t("login.epg.sourceStatusError", { error: "HTTP 404" })],
  );
  for (const sel of ["#page-title", "#mirrorsList [data-mirror-row]", "#epgPrimaryStatus", "#epgAdditionalList [data-epg-badge]"]) {
    await driver.exec("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });", [sel]);
    await expectVisible(driver, sel);
  }
  await driver.exec("document.getElementById('page-title').scrollIntoView({ block: 'start' });");
  await screenshot(app, "login-edit");
  await driver.exec("document.getElementById('epgPrimaryStatus').scrollIntoView({ block: 'center' });");
  await screenshot(app, "login-edit-guide-sources");
  // A click on another tab does nothing in edit mode.
  await driver.exec("document.getElementById('tab-m3u').disabled = false;");
  await tap(driver, "#tab-m3u");
  assert.equal(await driver.exec("return document.querySelector('[data-pane=xtream]').hidden"), false);
  // A guide row repeating the primary blocks the save.
  await tap(driver, "#epgAddBtn");
  await fill(driver, "#epgAdditionalList [data-epg-row]:last-child [data-epg-url]", "https://guide.example/a.xml");
  await tap(driver, "#saveBtn");
  assert.deepEqual(await status(driver), { style: "unavailable", text: t("login.epg.invalidUrl") });
  assert.equal(await driver.exec("return document.querySelector('#epgAdditionalList [data-epg-row]:last-child [data-epg-url]').dataset.guideMark"), "duplicate");
  await tap(driver, "#epgAdditionalList [data-epg-row]:last-child button");
  await fill(driver, "#title", "Renamed");
  await tap(driver, "#saveBtn");
  await waitFor(async () => new URL(await driver.url()).pathname === "/", "the home page");
  const state = await storedState(driver);
  assert.equal(state.entries.length, 1);
  assert.equal(state.entries[0].title, "Renamed");
  assert.equal(state.entries[0].liveContainer, "ts");
  assert.deepEqual(state.entries[0].additionalEpgUrls, ["https://guide.example/b.xml"]);
});

test("demo mode prefills a public playlist on the M3U tab", async () => {
  const services = JSON.parse(readFileSync(join(ROOT, "web/config/services.json"), "utf8"));
  const driver = await openLogin("?demo=1");
  assert.deepEqual(
    await driver.exec(`return {
      title: document.getElementById('page-title').textContent,
      tab: document.querySelector('[role=tab][aria-selected=true]').id,
      name: document.getElementById('title').value,
      url: document.getElementById('m3uUrl').value,
    }`),
    { title: t("login.title.demo"), tab: "tab-m3u", name: t("login.demo.title"), url: services.demoPlaylistUrl },
  );
  assert.deepEqual(await status(driver), { style: "info", text: t("login.status.demoPrefilled") });
  await expectVisible(driver, "#m3uUrl");
  await showStatus(driver);
  await screenshot(app, "login-demo");
});

test("Test sources loads each guide and reports its programmes or its failure", async () => {
  const driver = await openLogin();
  const { primary } = fakes;
  const base = primary.url;
  const good = `${base}/xmltv.php?username=${encodeURIComponent(primary.username)}&password=${encodeURIComponent(primary.password)}`;
  const refused = `${base}/xmltv.php?username=nobody&password=wrong`;
  await driver.exec("document.getElementById('epg-sources').open = true;");
  await fill(driver, "#epgPrimary", good);
  await tap(driver, "#epgAddBtn");
  await fill(driver, "#epgAdditionalList [data-epg-row]:last-child [data-epg-url]", refused);
  await tap(driver, "#epgTestBtn");
  await waitFor(
    async () => (await driver.exec("return document.getElementById('epgTestStatus').textContent")) === t("login.epg.testDone", { ok: 1, total: 2 }),
    "the guide test to finish",
  );
  const [okBadge, failBadge] = await driver.exec(
    "return [document.getElementById('epgPrimaryStatus').textContent, document.querySelector('#epgAdditionalList [data-epg-badge]').textContent]",
  );
  const count = Number(/\d+/.exec(okBadge)?.[0]);
  assert.ok(count > 0, okBadge);
  assert.equal(okBadge, t("login.epg.sourceStatusOk", { count }));
  for (const sel of ["#epgTestStatus", "#epgPrimaryStatus", "#epgAdditionalList [data-epg-badge]"]) await expectVisible(driver, sel);
  await driver.exec("document.getElementById('epgTestStatus').scrollIntoView({ block: 'center' });");
  await screenshot(app, "login-epg-test");
  assert.match(failBadge, new RegExp(`^${t("login.epg.sourceStatusError", { error: "HTTP 401" }).replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`));
});

test("a new user's first journey: an account added here lists its channels on Live TV and one plays", async () => {
  const { primary } = fakes;
  const driver = await openLogin();
  await fill(driver, "#title", "First TV");
  await fill(driver, "#serverUrl", primary.url);
  await fill(driver, "#username", primary.username);
  await fill(driver, "#password", primary.password);
  await tap(driver, "#saveBtn");
  await waitFor(async () => new URL(await driver.url()).pathname.startsWith("/livetv"), "the live page");
  await waitFor(
    async () => Number(await driver.exec("return document.getElementById('list-status')?.dataset.channelCount ?? 0")) > 0,
    "the channel list",
    60000,
  );
  await waitFor(async () => await driver.exec(`return document.documentElement.hasAttribute("data-splash-done");`), "the splash to end");
  const first = await driver.exec("return document.querySelector('#viewport .livetv-row').dataset.channelId");
  await expectVisible(driver, `#viewport [data-channel-id="${first}"]`, { uncovered: true });
  await screenshot(app, "login-first-journey-list");
  await driver.click(`#viewport [data-channel-id="${first}"]`);
  await waitFor(async () => {
    const v = await driver.exec(`const v = document.querySelector("#player-wrap video");
      return v && { t: v.currentTime, frames: v.getVideoPlaybackQuality?.().totalVideoFrames ?? 0 };`);
    return v && v.t > 0.5 && v.frames > 0;
  }, "the chosen channel to play", 60000);
  await expectPicture(app, "#player-wrap video", { timeoutMs: 60000 });
  await screenshot(app, "login-first-journey-playing");
});
