// The TV sign-in view in the real program: pasted links fill the account and its backups,
// Connect saves only what answered, and a new playlist shows in the desktop switcher.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { clearPlaylists, launch, waitFor, ORIGIN, ROOT } from "../support/harness.mjs";
import { startFakeProvider, startFakeProviders } from "../support/fake-provider.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";

const en = JSON.parse(readFileSync(join(ROOT, "web/i18n/en.json"), "utf8"));
const t = (key, params = {}) => en[key].replace(/\{(\w+)\}/g, (m, k) => (k in params ? String(params[k]) : m));

let app;
let fakes;
let html;

before(async () => {
  fakes = await startFakeProviders({ mirrors: 1 });
  html = await startFakeProvider({});
  await html.setFault({ kind: "respond", path: "/list.m3u", status: 200, headers: { "content-type": "text/html" }, body: "<html><body>Sign in</body></html>" });
  app = await launch();
});
after(async () => {
  await app?.close();
  await fakes?.close();
  await html?.close();
});

const q = (name) => `[data-tv-login="${name}"]`;

// A control of the view, brought into view and seen uncovered before it is used.
async function seen(driver, name) {
  await driver.exec("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });", [q(name)]);
  await expectVisible(driver, q(name), { uncovered: true });
}

async function openTvLogin(driver) {
  await clearPlaylists(driver);
  await driver.exec("localStorage.setItem('xt_is_tv', '1');");
  await driver.go(`${ORIGIN}/tv/login`);
  await waitFor(() => driver.exec("return !!document.querySelector(arguments[0])", [q("connect")]), "the sign-in view");
}

const paste = (driver, selector, text) =>
  driver.exec(`const i = document.querySelector(arguments[0]); i.focus(); i.value = arguments[1];
    i.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste', data: arguments[1] }));`, [selector, text]);
const value = (driver, name) => driver.exec("return document.querySelector(arguments[0]).value", [q(name)]);
const stored = (driver) => driver.exec("return JSON.parse(localStorage.getItem('xt_playlists') || '{\"entries\":[]}')");

async function connectAndWait(driver) {
  await seen(driver, "connect");
  await driver.click(q("connect"));
  await waitFor(async () => {
    if (new URL(await driver.url()).pathname.replace(/\/$/, "") === "/tv") return true;
    const s = await driver.exec("const s = document.querySelector(arguments[0]); return s ? s.dataset.style : null", [q("status")]);
    return s === "unavailable";
  }, "the connection result");
}

test("two pasted Xtream links give one account with one backup, saved on Connect", async () => {
  const { driver } = app;
  const [primary, mirror] = fakes.all;
  await openTvLogin(driver);
  await seen(driver, "paste");
  await paste(driver, q("paste"), `${primary.apiUrl()} ${mirror.apiUrl("get_live_streams")}`);
  assert.deepEqual(
    [await value(driver, "server"), await value(driver, "user"), await value(driver, "pass")],
    [primary.url, primary.username, primary.password],
  );
  assert.equal(await driver.exec("return document.querySelector(arguments[0]).textContent", [q("mirrors")]),
    t("tv.login.field.pasteLink.mirrorsDetected", { count: 1 }));
  await seen(driver, "mirrors");
  await seen(driver, "title");
  await driver.type(q("title"), "Living room");
  await screenshot(app, "tv-login-filled");
  await connectAndWait(driver);
  assert.equal(new URL(await driver.url()).pathname.replace(/\/$/, ""), "/tv");
  const state = await stored(driver);
  assert.equal(state.entries.length, 1);
  const e = state.entries[0];
  assert.deepEqual(
    { type: e.type, title: e.title, serverUrl: e.serverUrl, mirrors: e.mirrors, selected: state.selectedId === e._id },
    {
      type: "xtream",
      title: "Living room",
      serverUrl: primary.url,
      mirrors: [{ serverUrl: mirror.url, username: mirror.username, password: mirror.password }],
      selected: true,
    },
  );
  // The desktop switcher shows the new playlist.
  await driver.exec("localStorage.removeItem('xt_is_tv');");
  await driver.go(`${ORIGIN}/settings`);
  await waitFor(async () => (await driver.exec("return document.getElementById('ps-trigger')?.textContent ?? ''")).includes("Living room"), "the switcher");
  await expectVisible(driver, "#ps-trigger", { uncovered: true });
});

test("an unreachable account and a web page instead of a playlist save nothing", async () => {
  const { driver } = app;
  const gone = await startFakeProvider({});
  await gone.setFault("refuse");
  try {
    const cases = [
      { paste: gone.apiUrl(), text: t("login.status.unreachable") },
      { paste: `${html.url}/list.m3u`, text: t("login.status.badResponseM3U") },
      { paste: `${fakes.primary.url}/player_api.php?username=${fakes.primary.username}&password=wrong`, text: t("login.status.badCredentials") },
    ];
    for (const [i, c] of cases.entries()) {
      await openTvLogin(driver);
      await seen(driver, "paste");
      await paste(driver, q("paste"), c.paste);
      await connectAndWait(driver);
      assert.equal(await driver.exec("return document.querySelector(arguments[0]).textContent", [q("status")]), c.text, c.paste);
      await seen(driver, "status");
      await screenshot(app, `tv-login-failed-${["unreachable", "web-page", "rejected"][i]}`);
      assert.equal((await stored(driver)).entries.length, 0);
      assert.equal(await driver.exec("return document.querySelector(arguments[0]).disabled", [q("connect")]), false);
    }
  } finally {
    await gone.close();
  }
});

test("Connect with an empty field names it and keeps the focus there", async () => {
  const { driver } = app;
  await openTvLogin(driver);
  await seen(driver, "server");
  await driver.type(q("server"), "tv.example:8080");
  await seen(driver, "connect");
  await driver.click(q("connect"));
  assert.equal(await driver.exec("return document.querySelector(arguments[0]).textContent", [q("status")]), t("login.status.allRequired"));
  assert.equal(await driver.exec("return document.activeElement?.dataset.tvLogin"), "user");
  await seen(driver, "status");
  await expectVisible(driver, q("user"));
  // The view scrolled down to its buttons; the rail stays in sight whole.
  await seen(driver, "connect");
  for (const item of ['a[href="/tv"]', "#tv-nav-playlist-btn"]) await expectVisible(driver, `#tv-nav ${item}`, { uncovered: true });
  await screenshot(app, "tv-login-field-missing");
});

test("the setup-code dialog on TV: arrows walk its controls and Back closes it", async () => {
  const { driver } = app;
  await openTvLogin(driver);
  await seen(driver, "setup");
  await driver.click(q("setup"));
  await waitFor(() => driver.exec("return document.activeElement?.id === 'tamo-setup-code'"), "the code input focused");
  for (const sel of ["#tamo-setup-code", "[data-setup-connect]", "[data-setup-cancel]"]) await expectVisible(driver, sel, { uncovered: true });
  await screenshot(app, "tv-login-setup-code");
  const at = () => driver.exec("const a = document.activeElement; return a.id || ('setupConnect' in a.dataset ? 'connect' : 'setupCancel' in a.dataset ? 'cancel' : a.tagName)");
  const walk = [];
  for (const key of ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowUp"]) {
    await driver.press(key);
    walk.push(await at());
  }
  assert.deepEqual(walk, ["connect", "cancel", "tamo-setup-code", "cancel"]);
  await driver.press("Escape");
  await waitFor(() => driver.exec("return document.getElementById('tamo-setup-dialog') === null"), "the dialog to close");
  assert.equal(await driver.exec("return document.activeElement?.dataset.tvLogin"), "setup");
});
