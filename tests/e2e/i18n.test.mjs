// Interface languages in the real program: the settings page's language list switches every
// bundled pack in place, without a reload, and a right-to-left pick mirrors the frame.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { launch, waitFor, ORIGIN, ROOT } from "../support/harness.mjs";
import { expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";

const PACKS = join(ROOT, "web/i18n/packs");
const packs = Object.fromEntries(
  readdirSync(PACKS)
    .filter((f) => f.endsWith(".json"))
    .map((f) => [f.slice(0, -5), JSON.parse(readFileSync(join(PACKS, f), "utf8"))]),
);
const en = JSON.parse(readFileSync(join(ROOT, "web/i18n/en.json"), "utf8"));

let app;
before(async () => {
  app = await launch();
});
after(async () => {
  await app?.close();
});

async function pick(driver, code) {
  await driver.exec(
    `const s = document.querySelector('#settings-language select');
     s.value = arguments[0];
     s.dispatchEvent(new Event('change', { bubbles: true }));`,
    [code],
  );
  await waitFor(async () => (await driver.exec("return document.documentElement.lang")) === code, `the ${code} table`);
  return driver.exec(`const rail = document.querySelector('.rail-item[href="/"]').getBoundingClientRect();
    return {
      home: document.querySelector('.rail-item[href="/"] .rail-label').textContent,
      heading: document.querySelector('#settings-language-title').textContent,
      dir: document.documentElement.dir,
      direction: getComputedStyle(document.body).direction,
      railOnRight: rail.left > innerWidth / 2,
      sameDocument: window.__xtMarker === 1,
    }`);
}

test("the language list switches among every bundled language without a reload", async () => {
  const { driver } = app;
  await driver.go(`${ORIGIN}/settings`);
  // The list is in the page before its island hydrates; a change before that would be lost.
  await waitFor(
    async () => await driver.exec(
      "return !!document.querySelector('#settings-language select option[value=de]') && !document.querySelector('#settings-language astro-island[ssr]')"),
    "the language list",
  );
  await driver.exec("window.__xtMarker = 1");
  await expectVisible(driver, "#settings-language select", { uncovered: true });
  for (const code of [...Object.keys(packs), "en"]) {
    const table = code === "en" ? en : packs[code];
    const rtl = table._meta.dir === "rtl";
    const seen = await pick(driver, code);
    assert.deepEqual(
      seen,
      {
        home: table["nav.home"],
        heading: table["settings.section.language"],
        dir: rtl ? "rtl" : "ltr",
        direction: rtl ? "rtl" : "ltr",
        railOnRight: rtl,
        sameDocument: true,
      },
      code,
    );
    // The whole page, not only the two texts above, says it in the picked language.
    if (code !== "en") await expectTranslated(driver, code);
    // The card stands apart from the title bar and from the rail on whichever side it is.
    const gaps = await driver.exec(`const card = document.getElementById('settings-language').getBoundingClientRect();
      const rail = document.querySelector('[data-sidebar-rail]').getBoundingClientRect();
      const bar = document.getElementById('xt-titlebar').getBoundingClientRect();
      return { top: Math.round(card.top - bar.bottom), side: Math.round(arguments[0] ? rail.left - card.right : card.left - rail.right) };`, [rtl]);
    assert.ok(gaps.top >= 12 && gaps.side >= 12, `${code}: the language card lies ${JSON.stringify(gaps)} px from the frame`);
    await expectVisible(driver, "#settings-language select", { uncovered: true });
    await screenshot(app, `i18n-settings-${code}`);
  }
});
