// Setup codes in the real program: the dialog on the add-playlist page talks to a stand-in for the
// provisioning service at its configured https address (through a loopback proxy), shows each
// answer's message, and saves the account it gets.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { clearPlaylists, launch, waitFor, ORIGIN, ROOT } from "../support/harness.mjs";
import { startFakeProvider } from "../support/fake-provider.mjs";
import { canIsolateTrust, startFakeSetupService } from "../support/fake-setup-service.mjs";
import { expectVisible, screenshot } from "../support/sight.mjs";

const en = JSON.parse(readFileSync(join(ROOT, "web/i18n/en.json"), "utf8"));
const SERVICE = new URL(JSON.parse(readFileSync(join(ROOT, "web/config/services.json"), "utf8")).setupBase);
const isolated = canIsolateTrust();

let app;
let svc;
let provider;

before(async () => {
  if (!isolated) return;
  provider = await startFakeProvider({});
  svc = await startFakeSetupService({ host: SERVICE.hostname });
  app = await launch({ env: svc.env, wrap: svc.wrap });
});
after(async () => {
  await app?.close();
  await svc?.close();
  await provider?.close();
});

const skip = isolated ? false : "needs a private mount namespace to trust the test CA";

async function openDialog(driver) {
  await driver.go(`${ORIGIN}/login/`);
  await waitFor(() => driver.exec("return document.documentElement.dataset.loginReady === '1'"), "the login page");
  await expectVisible(driver, "#setup-customer", { uncovered: true });
  await driver.click("#setup-customer");
  await waitFor(() => driver.exec("return document.getElementById('tamo-setup-dialog')?.open === true"), "the dialog");
}

async function submit(driver, typed) {
  await expectVisible(driver, "#tamo-setup-code", { uncovered: true });
  await driver.type("#tamo-setup-code", typed);
  await expectVisible(driver, "[data-setup-connect]", { uncovered: true });
  await driver.click("[data-setup-connect]");
}

const statusText = (driver) => driver.exec("return document.getElementById('tamo-setup-status').textContent");

test("each answer of the service gives its message; a short code sends nothing", { skip }, async () => {
  const { driver } = app;
  await clearPlaylists(driver);
  await openDialog(driver);

  await screenshot(app, "setup-code-dialog");
  await submit(driver, "1234567");
  assert.equal(await statusText(driver), en["setup.invalid"]);
  await expectVisible(driver, "#tamo-setup-status");
  await screenshot(app, "setup-code-invalid");
  assert.equal(svc.requests.length, 0, "seven digits send nothing");

  const cases = [
    [{ status: 404, body: "" }, "setup.invalid"],
    [{ status: 429, body: "" }, "setup.rateLimited"],
    [{ status: 500, body: "" }, "setup.unavailable"],
    [{ status: 200, body: { serverUrl: "ftp://x", username: "u", password: "p", name: "n" } }, "setup.invalid"],
    ["hang", "setup.network"],
  ];
  for (const [answer, key] of cases) {
    svc.answer = answer;
    const before = svc.requests.length;
    await submit(driver, "1234-5678");
    await waitFor(async () => (await statusText(driver)) === en[key], `${key} for ${JSON.stringify(answer)}`, 60000);
    await expectVisible(driver, "#tamo-setup-status");
    if (key !== "setup.invalid") await screenshot(app, `setup-code-${key.slice("setup.".length)}`);
    assert.equal(svc.requests.length, before + 1);
    assert.equal(await driver.exec("return document.getElementById('tamo-setup-code').disabled"), false);
  }
  for (const r of svc.requests) {
    assert.equal(r.method, "POST");
    assert.equal(r.path, "/api/setup-code");
    assert.match(r.headers["content-type"], /^application\/json/);
    assert.deepEqual(JSON.parse(r.body), { code: "12345678" });
  }
  assert.ok(svc.connects.every((l) => l.startsWith(`CONNECT ${SERVICE.hostname}:443 `)), svc.connects.join("\n"));
});

test("a redeemed code saves its account and opens the live page", { skip }, async () => {
  const { driver } = app;
  await clearPlaylists(driver);
  await openDialog(driver);
  svc.answer = { status: 200, body: { serverUrl: provider.url, username: provider.username, password: provider.password, name: "Gift TV" } };
  await submit(driver, "1234 5678");
  await waitFor(async () => new URL(await driver.url()).pathname.startsWith("/livetv"), "the live page");
  const state = await driver.exec("return JSON.parse(localStorage.getItem('xt_playlists'))");
  assert.equal(state.entries.length, 1);
  const e = state.entries[0];
  assert.deepEqual(
    { type: e.type, title: e.title, serverUrl: e.serverUrl, username: e.username, password: e.password, selected: state.selectedId === e._id },
    { type: "xtream", title: "Gift TV", serverUrl: provider.url, username: provider.username, password: provider.password, selected: true },
  );
});

test("Escape closes the dialog and gives the focus back", { skip }, async () => {
  const { driver } = app;
  await openDialog(driver);
  await expectVisible(driver, "#tamo-setup-code", { uncovered: true });
  await driver.type("#tamo-setup-code", "12");
  await driver.press("Escape");
  await waitFor(() => driver.exec("return document.getElementById('tamo-setup-dialog') === null"), "the dialog to close");
  assert.equal(await driver.exec("return document.activeElement?.id"), "setup-customer");
});
