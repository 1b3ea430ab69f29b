// Arrow keys on the desktop pages in the real program: they reach every control, leave text
// fields' carets alone, and leave a key that a control handled itself with that control.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, waitFor, ORIGIN } from "../support/harness.mjs";
import { expectVisible } from "../support/sight.mjs";

let app;
before(async () => {
  app = await launch();
});
after(async () => {
  await app?.close();
});

const focused = (driver) =>
  driver.exec(`const el = document.activeElement;
    if (!el || el === document.body) return null;
    document.querySelectorAll("[data-e2e-focused]").forEach((e) => e.removeAttribute("data-e2e-focused"));
    el.setAttribute("data-e2e-focused", "");
    const r = el.getBoundingClientRect();
    return { tag: el.tagName, id: el.id, top: Math.round(r.top), left: Math.round(r.left), caret: el.selectionStart ?? null };`);

test("the first arrow key focuses a visible control, the next ones move between controls", async () => {
  const { driver } = app;
  await driver.go(`${ORIGIN}/settings`);
  await waitFor(() => driver.exec(`return document.readyState === "complete" && !!window.SpatialNavigation;`), "the settings page");
  await driver.exec(`document.activeElement?.blur();`);
  await driver.press("ArrowDown");
  let first = null;
  await waitFor(async () => (first = await focused(driver)) !== null, "a control to take the focus");
  await expectVisible(driver, "[data-e2e-focused]");
  const seen = new Set([JSON.stringify(first)]);
  for (let i = 0; i < 4; i++) {
    await driver.press("ArrowDown");
    const now = await focused(driver);
    assert.ok(now, "the focus stays on a control");
    seen.add(JSON.stringify({ ...now, caret: null }));
  }
  assert.ok(seen.size >= 3, `Down moves through controls: ${[...seen].join(" | ")}`);
  await expectVisible(driver, "[data-e2e-focused]");
});

test("Left and Right move a text field's caret; a key a control handled stays with it", async () => {
  const { driver } = app;
  await driver.exec(`const main = document.querySelector("main") ?? document.body;
    const box = document.createElement("div");
    box.id = "e2e-keys";
    box.innerHTML = '<input id="e2e-text" type="text" value="abcdef"><button id="e2e-own">own keys</button><button id="e2e-next">next</button>';
    main.prepend(box);
    document.getElementById("e2e-own").addEventListener("keydown", (e) => { if (e.key.startsWith("Arrow")) e.preventDefault(); });
    window.SpatialNavigation.makeFocusable();
    const t = document.getElementById("e2e-text"); t.focus(); t.setSelectionRange(3, 3);`);
  await driver.press("ArrowLeft");
  assert.deepEqual(
    await driver.exec(`return [document.activeElement.id, document.activeElement.selectionStart];`),
    ["e2e-text", 2],
  );
  await driver.exec(`document.getElementById("e2e-own").focus();`);
  for (const key of ["ArrowDown", "ArrowRight", "ArrowUp", "ArrowLeft"]) {
    await driver.press(key);
    assert.equal(await driver.exec(`return document.activeElement.id;`), "e2e-own", key);
  }
});
