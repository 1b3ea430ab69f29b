// The Add from website dialog in the real program, worked by keyboard from the settings page: the
// input view refuses an ftp address, and a search whose native sniffing is refused by the program
// ends in the "couldn't open that page" view instead of waiting; Back, Escape, and the dialog in
// German.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launch, waitFor, ORIGIN } from "../support/harness.mjs";
import { switchPageLanguage } from "../support/page-i18n.mjs";
import { expectNotVisible, expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";

const TAB = "\uE004";
const DIALOG = "#add-from-website-dialog";
const OPEN_BTN = "#settings-add-from-website";
const URL_FIELD = "#add-from-website-dialog-url";
// The window frame's title bar buttons carry fixed English labels in every language.
const FRAME = { ignore: ["Close"] };

let app;

before(async () => {
  app = await launch();
});

after(async () => {
  await app?.close();
});

const active = (d) => d.exec(`const a = document.activeElement; return a ? (a.id || a.dataset && Object.keys(a.dataset).join(",") || a.tagName) : null;`);
const view = (d) => d.exec(`return document.querySelector(arguments[0])?.open ? document.querySelector(arguments[0]).dataset.view : null;`, [DIALOG]);

// Tabs through the page until the button has the focus, as a keyboard user reaches it.
async function tabTo(d, id) {
  for (let i = 0; i < 40; i++) {
    if ((await active(d)) === id) return;
    await d.press(TAB);
  }
  assert.fail(`Tab never reached #${id}; focus is on ${await active(d)}`);
}

async function openByKeyboard(d) {
  await expectVisible(d, OPEN_BTN, { uncovered: true });
  await tabTo(d, OPEN_BTN.slice(1));
  await d.press("Enter");
  await waitFor(async () => (await view(d)) === "input", "the dialog's input view");
  await expectVisible(d, URL_FIELD, { uncovered: true });
  assert.equal(await active(d), URL_FIELD.slice(1), "the URL field has the focus");
  // The dialog fades in; the pictures are of it in place.
  await waitFor(() => d.exec(`return document.getAnimations().every((a) => a.playState !== "running");`), "the dialog's opening animation");
}

test("the dialog refuses an ftp address and ends in the launch failure when sniffing is refused", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/settings`);
  await openByKeyboard(d);
  assert.equal(await d.exec(`return document.getElementById("add-from-website-dialog-title").textContent;`), "Add from website");
  await screenshot(app, "add-from-website-input");

  await d.type(URL_FIELD, "ftp://x");
  await d.press("Enter");
  await expectVisible(d, `${DIALOG} .sniffer-dialog__error`);
  assert.equal(await d.exec(`return document.querySelector(arguments[0]).textContent;`, [`${DIALOG} .sniffer-dialog__error`]), "Enter a valid page URL.");
  assert.equal(await d.exec(`return document.querySelector(arguments[0]).value;`, [URL_FIELD]), "ftp://x", "the typed text stays");
  await screenshot(app, "add-from-website-invalid");

  // This build has no native sniffer: the program refuses the command, and the dialog says the
  // page could not be opened.
  const refused = await d.invoke("sniff_page", { url: "http://127.0.0.1:9/live", timeoutMs: 1000 });
  assert.ok(refused.err, `sniff_page was answered: ${JSON.stringify(refused)}`);
  await d.type(URL_FIELD, "127.0.0.1:9/live");
  await d.press("Enter");
  await waitFor(async () => (await view(d)) === "failure", "the failure view", 30000);
  const failure = `${DIALOG} [data-sniffer-failure="launch"]`;
  await expectVisible(d, failure, { uncovered: true });
  assert.equal(
    await d.exec(`return document.querySelector(arguments[0]).textContent;`, [failure]),
    "Couldn't open that page in the background. Wait a moment and try again.",
  );
  await screenshot(app, "add-from-website-launch-failure");

  // Back (the first button has the focus) returns to the address as it was searched.
  assert.ok((await active(d)).split(",").includes("snifferBack"), "Back has the focus");
  await d.press("Enter");
  await waitFor(async () => (await view(d)) === "input", "the input view again");
  assert.equal(await d.exec(`return document.querySelector(arguments[0]).value;`, [URL_FIELD]), "https://127.0.0.1:9/live");

  await d.press("Escape");
  await waitFor(async () => (await view(d)) === null, "the dialog to close");
  await expectNotVisible(d, DIALOG);
  assert.equal(await active(d), OPEN_BTN.slice(1), "the focus is back on the button");
});

test("the dialog speaks the page's language", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/settings`);
  await expectVisible(d, OPEN_BTN);
  await switchPageLanguage(d, "de");
  await expectTranslated(d, "de", FRAME);
  await openByKeyboard(d);
  await expectTranslated(d, "de", FRAME);
  await screenshot(app, "add-from-website-input-de");
  await d.type(URL_FIELD, "127.0.0.1:9/live");
  await d.press("Enter");
  await waitFor(async () => (await view(d)) === "failure", "the failure view", 30000);
  await expectTranslated(d, "de", FRAME);
  await screenshot(app, "add-from-website-launch-failure-de");
  await d.press("Escape");
  await waitFor(async () => (await view(d)) === null, "the dialog to close");
  await switchPageLanguage(d, "en");
});
