// The settings page's Playback card in the real program: Auto-detect finds the real mpv and
// Detect reports its version, a wrong path is reported as not found, keyboard use works, and
// inside Flatpak the external rows give way to the sandbox note.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { launch, waitFor, ORIGIN } from "../support/harness.mjs";
import { expectNotVisible, expectVisible, screenshot } from "../support/sight.mjs";

const toasts = (driver) => driver.exec(`return [...document.querySelectorAll(".xt-toast")].map((t) => t.textContent);`);
const clearToasts = (driver) => driver.exec(`document.querySelectorAll(".xt-toast").forEach((n) => n.remove());`);
const mpvVersion = execFileSync("/usr/bin/mpv", ["--version"], { encoding: "utf8" }).split("\n")[0].trim();

test("Auto-detect fills the mpv path, Detect shows the version, a wrong path is not found", { timeout: 240000 }, async () => {
  const app = await launch();
  try {
    const { driver } = app;
    await driver.go(`${ORIGIN}/settings/`);
    await driver.exec(`localStorage.setItem("xt_player_path_mpv", ""); localStorage.setItem("xt_player_backend", "mpv");`);
    await driver.go(`${ORIGIN}/settings/`);
    await expectVisible(driver, '#settings-playback .xt-player-row[data-backend="mpv"]', { scroll: true });
    // First display fills the empty path from discovery.
    await waitFor(async () => (await driver.exec(`return document.querySelector(".xt-player-path").value;`)) === "/usr/bin/mpv",
      "the discovered mpv path", 30000);
    await driver.exec(`document.querySelector(".xt-player-path").value = ""; document.querySelector(".xt-player-path").dispatchEvent(new Event("input", { bubbles: true }));`);

    await driver.click('[data-action="auto-detect"]');
    await waitFor(async () => (await toasts(driver)).some((t) => t.includes(`MPV: ${mpvVersion}`)), "the detected version", 30000);
    assert.equal(await driver.exec(`return document.querySelector(".xt-player-path").value;`), "/usr/bin/mpv");
    await expectVisible(driver, ".xt-toast");
    await screenshot(app, "playback-card-detected");

    // The keyboard reaches the card's controls: Detect from the keyboard.
    await clearToasts(driver);
    await driver.exec(`document.querySelector('[data-action="detect"]').focus();`);
    await driver.press("\uE007");
    await waitFor(async () => (await toasts(driver)).some((t) => t.includes(`MPV: ${mpvVersion}`)), "the version after Enter", 30000);

    await clearToasts(driver);
    await driver.type(".xt-player-path", "/nowhere/mpv");
    await driver.click('[data-action="detect"]');
    await waitFor(async () => (await toasts(driver)).some((t) => t.includes("MPV not found at /nowhere/mpv. Install it or set a custom path.")),
      "the not-found toast", 30000);
    await screenshot(app, "playback-card-not-found");
  } finally {
    await app.close();
  }
});

test("inside Flatpak the sandbox note replaces the external rows", { timeout: 180000 }, async () => {
  const app = await launch({ env: { FLATPAK_ID: "org.example.Tamo" } });
  try {
    const { driver } = app;
    await driver.go(`${ORIGIN}/settings/`);
    assert.equal(await driver.exec(`return window.__XT_SANDBOX__;`), "flatpak");
    await expectVisible(driver, "#settings-playback .xt-player-sandbox-note", { scroll: true });
    assert.equal(await driver.exec(`return document.querySelector(".xt-player-sandbox-note").textContent;`),
      "External players (MPV/VLC) aren't available in Snap or Flatpak installs.");
    await expectNotVisible(driver, '.xt-player-row[data-backend="mpv"]');
    await screenshot(app, "playback-card-flatpak");
  } finally {
    await app.close();
  }
});
