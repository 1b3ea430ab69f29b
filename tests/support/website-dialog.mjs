// Working the Add from website dialog as a keyboard user does, for the files that test it.
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { expectVisible } from "./sight.mjs";

const TAB = "\uE004";
export const DIALOG = "#add-from-website-dialog";
export const OPEN_BTN = "#settings-add-from-website";
export const URL_FIELD = "#add-from-website-dialog-url";

/** The focused element's id, else the names of its data attributes, else its tag. */
export const active = (d) =>
  d.exec(`const a = document.activeElement; return a ? (a.id || a.dataset && Object.keys(a.dataset).join(",") || a.tagName) : null;`);

/** The dialog's view while it is open, else null. */
export const view = (d) =>
  d.exec(`return document.querySelector(arguments[0])?.open ? document.querySelector(arguments[0]).dataset.view : null;`, [DIALOG]);

/** Tabs through the page until the element with this id has the focus. */
export async function tabTo(d, id) {
  for (let i = 0; i < 40; i++) {
    if ((await active(d)) === id) return;
    await d.press(TAB);
  }
  assert.fail(`Tab never reached #${id}; focus is on ${await active(d)}`);
}

/** From the settings page: Tab to the button, Enter, and the input view at rest with the focus in its field. */
export async function openByKeyboard(d) {
  await expectVisible(d, OPEN_BTN, { uncovered: true });
  await tabTo(d, OPEN_BTN.slice(1));
  await d.press("Enter");
  await waitFor(async () => (await view(d)) === "input", "the dialog's input view");
  await expectVisible(d, URL_FIELD, { uncovered: true });
  assert.equal(await active(d), URL_FIELD.slice(1), "the URL field has the focus");
  // The dialog fades in; the pictures are of it in place.
  await waitFor(() => d.exec(`return document.getAnimations().every((a) => a.playState !== "running");`), "the dialog's opening animation");
}
