// The page frame in the real program: painted themes, the title bar, the rail's breakpoints, the
// head bootstrap's redirects and the language of a German system.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { launch, waitFor, ORIGIN } from "../support/harness.mjs";
import { expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";

let app;
before(async () => {
  app = await launch();
});
after(async () => {
  await app?.close();
});

// Any CSS colour the engine reports (oklch included) as sRGB through a canvas.
const RGB_OF = `
  const c = document.createElement('canvas'); c.width = c.height = 1;
  const g = c.getContext('2d'); g.fillStyle = arguments[0]; g.fillRect(0, 0, 1, 1);
  return Array.from(g.getImageData(0, 0, 1, 1).data.slice(0, 3));`;

async function paintedBackground(driver) {
  const css = await driver.exec("return getComputedStyle(document.body).backgroundColor");
  return driver.exec(RGB_OF, [css]);
}

async function openPage(driver, path, setup = "") {
  await driver.go(`${ORIGIN}/`);
  await driver.exec(`localStorage.clear(); sessionStorage.clear(); ${setup}`);
  await driver.go(`${ORIGIN}${path}`);
}

test("the home page paints the frame in the dark theme by default and in the light theme when chosen", async () => {
  const { driver } = app;
  await openPage(driver, "/");
  const dark = await paintedBackground(driver);
  assert.ok(dark.every((v) => v < 60), `dark background ${dark}`);
  const frame = await driver.exec(`return {
    native: document.documentElement.getAttribute('data-native-desktop'),
    scheme: document.documentElement.style.colorScheme,
    bar: document.getElementById('xt-titlebar').getBoundingClientRect().height,
    buttons: Array.from(document.querySelectorAll('#xt-titlebar button')).map((b) => b.dataset.action),
    edges: Array.from(document.querySelectorAll('#xt-resize-edges [data-direction]')).map((z) => z.dataset.direction),
    firstRun: document.documentElement.getAttribute('data-first-run'),
    welcome: getComputedStyle(document.querySelector('.welcome-card')).display,
  }`);
  assert.deepEqual(frame, {
    native: "1",
    scheme: "dark",
    bar: 36,
    buttons: ["minimize", "maximize", "close"],
    edges: ["North", "South", "East", "West", "SouthWest", "SouthEast"],
    firstRun: "true",
    welcome: "block",
  });
  await expectVisible(driver, ".welcome-card", { uncovered: true });
  for (const action of ["minimize", "maximize", "close"]) {
    await expectVisible(driver, `#xt-titlebar [data-action="${action}"]`, { uncovered: true });
  }
  await screenshot(app, "frame-home-dark");

  await openPage(driver, "/", "localStorage.setItem('xt_theme', 'light');");
  const light = await paintedBackground(driver);
  assert.ok(light.every((v) => v > 200), `light background ${light}`);
  assert.equal(await driver.exec("return document.documentElement.style.colorScheme"), "light");
  await expectVisible(driver, ".welcome-card", { uncovered: true });
  await screenshot(app, "frame-home-light");
});

test("an accent preset recolours the accent token before the page scripts run", async () => {
  const { driver } = app;
  const accentOf = () =>
    driver
      .exec(`const p = document.createElement('span'); p.className = 'text-accent'; document.body.appendChild(p);
             return getComputedStyle(p).color`)
      .then((c) => driver.exec(RGB_OF, [c]));
  await openPage(driver, "/movies");
  const fuchsia = await accentOf();
  await openPage(driver, "/movies", "localStorage.setItem('xt_accent', 'blue');");
  assert.equal(await driver.exec("return document.documentElement.dataset.accent"), "blue");
  const blue = await accentOf();
  assert.ok(blue[2] > blue[0] && fuchsia[0] > fuchsia[2], `fuchsia ${fuchsia}, blue ${blue}`);
  await screenshot(app, "frame-movies-blue-accent");
});

test("the rail follows its breakpoints and the stored collapse", async () => {
  const { driver } = app;
  const rail = () =>
    driver.exec(`const r = document.querySelector('[data-sidebar-rail]');
      const label = r.querySelector('.rail-label');
      return { width: Math.round(r.getBoundingClientRect().width), label: getComputedStyle(label).display !== 'none',
               brand: getComputedStyle(r.querySelector('.rail-brand')).display, root: parseFloat(getComputedStyle(document.documentElement).fontSize) }`);
  try {
    await openPage(driver, "/livetv", "localStorage.setItem('xt_sidebar_collapsed', '0');");
    let r = await rail();
    assert.deepEqual([r.width, r.label], [16 * r.root, true]);
    await expectVisible(driver, '[data-sidebar-rail] .rail-item[href="/"] .rail-label');
    await screenshot(app, "frame-rail-open");

    await openPage(driver, "/livetv", "localStorage.setItem('xt_sidebar_collapsed', '1');");
    r = await rail();
    assert.deepEqual([r.width, r.label], [4 * r.root, false]);
    await expectVisible(driver, '[data-sidebar-rail] .rail-item[href="/"]', { uncovered: true });
    // The brand emblem keeps its size on the narrow rail, and the toggle beside it stays whole.
    await expectVisible(driver, "#sidebar-collapse-toggle", { uncovered: true });
    const emblem = await driver.exec(`const b = document.querySelector('[data-sidebar-rail] .rail-emblem').getBoundingClientRect();
      const t = document.getElementById('sidebar-collapse-toggle').getBoundingClientRect();
      const rail = document.querySelector('[data-sidebar-rail]').getBoundingClientRect();
      return { size: [Math.round(b.width), Math.round(b.height)], toggleInside: t.left >= rail.left && t.right <= rail.right };`);
    assert.deepEqual(emblem, { size: [32, 32], toggleInside: true });
    await screenshot(app, "frame-rail-collapsed");

    // Between 48em and 64em the rail is always the icon rail, whatever is stored.
    await driver.request("POST", driver.s("/window/rect"), { width: 900, height: 700 });
    await waitFor(async () => (await driver.exec("return innerWidth")) === 900, "the window to narrow");
    await openPage(driver, "/livetv", "localStorage.setItem('xt_sidebar_collapsed', '0');");
    r = await rail();
    assert.deepEqual([r.width, r.label, r.brand], [4 * r.root, false, "none"]);
    await expectVisible(driver, '[data-sidebar-rail] .rail-item[href="/"]', { uncovered: true });
    await screenshot(app, "frame-rail-narrow-window");
  } finally {
    await driver.request("POST", driver.s("/window/rect"), { width: 1300, height: 850 });
  }
});

test("the receiver boot sends a desktop page to the receiver until the user leaves it", async () => {
  const { driver } = app;
  const boot = "localStorage.setItem('xt_receiver_mode', '1'); localStorage.setItem('xt_receiver_boot', '1');";
  await openPage(driver, "/movies", boot);
  await waitFor(async () => (await driver.url()).startsWith(`${ORIGIN}/receiver`), "the receiver page");
  assert.equal(await driver.title(), "Receiver | Tamo VURU App");
  await screenshot(app, "frame-receiver");
  await driver.exec("sessionStorage.setItem('xt_receiver_exited', '1')");
  await driver.go(`${ORIGIN}/movies`);
  assert.equal(await driver.title(), "Movies | Tamo VURU App");
});

// The served page is written into a same-origin frame whose user agent names a TV; the frame
// keeps the page's address, so its head script sees the real route.
async function loadAsTv(driver, path, ua) {
  await openPage(driver, path);
  return driver.execAsync(
    `const html = await (await fetch(location.href)).text();
     const f = document.createElement('iframe');
     document.body.appendChild(f);
     const w = f.contentWindow;
     Object.defineProperty(w.navigator, 'userAgent', { get: () => a[0] });
     const landed = new Promise((res) => f.addEventListener('load', () => res(w.location.pathname + w.location.search)));
     w.document.open(); w.document.write(html); w.document.close();
     const first = w.location.pathname + w.location.search;
     // Every case is sent on; a frame that stays on its first address after a long bound says so.
     const to = await Promise.race([landed, new Promise((r) => setTimeout(() => r(first), 20000))]);
     return { to, flags: ['xt_is_tv', 'xt_perf_mode', 'xt_receiver_mode', 'xt_perf_mode_auto', 'xt_receiver_mode_auto', 'xt_receiver_boot'].map((k) => localStorage.getItem(k)) };`,
    [ua],
  );
}

test("a TV user agent is sent to the TV route of the page", async () => {
  const { driver } = app;
  const tvUa = "Mozilla/5.0 (SMART-TV; Linux; Tizen 6.0) AppleWebKit/537.36 SamsungBrowser/4.0 TV Safari/537.36";
  const cases = [
    ["/movies/detail?id=7", "/tv/movies/detail?id=7"],
    ["/favorites?x=1", "/tv"],
    ["/livetv/", "/tv/live"],
  ];
  for (const [from, to] of cases) {
    // The frame's own redirect unloads a document while the script runs; the driver now and then
    // takes that for the main page's and drops the answer ("no such frame"): such a run is repeated.
    let r;
    for (let attempt = 1; ; attempt++) {
      try {
        r = await loadAsTv(driver, from, tvUa);
        break;
      } catch (e) {
        if (attempt >= 3 || !/no such frame|before the unload event/.test(e.message)) throw e;
      }
    }
    assert.equal(r.ok?.to, to, `${from}: ${JSON.stringify(r)}`);
    assert.deepEqual(r.ok.flags, ["1", "1", "1", "1", "1", null]);
  }
});

test("a German system starts in German, translated from the cache before the page scripts run", async () => {
  const de = await launch({ env: { LANG: "de_DE.UTF-8" } });
  try {
    const { driver } = de;
    await driver.go(`${ORIGIN}/movies`);
    await waitFor(async () => (await driver.exec("return localStorage.getItem('xt_locale_messages_v3')")) !== null, "the German table");
    const first = await driver.exec(`return {
      home: document.querySelector('.rail-item[href="/"] .rail-label').textContent,
      series: document.querySelector('.rail-item[href="/series"] .rail-label').textContent,
      stored: localStorage.getItem('xt_locale'),
      cache: JSON.parse(localStorage.getItem('xt_locale_messages_v3')).code }`);
    assert.deepEqual(first, { home: "Startseite", series: "Serien", stored: null, cache: "de" });
    await expectTranslated(driver, "de");
    await screenshot(de, "frame-german-system-movies");

    // The same page with its module scripts removed: only the inline head script runs, so what
    // is German here was translated while the page was parsed.
    const r = await driver.execAsync(
      `const html = (await (await fetch('/movies')).text()).replace(/<script type="module"[^>]*>[\\s\\S]*?<\\/script>/g, '');
       const f = document.createElement('iframe');
       document.body.appendChild(f);
       const w = f.contentWindow;
       w.document.open(); w.document.write(html); w.document.close();
       await new Promise((res) => (w.document.readyState === 'complete' ? res() : f.addEventListener('load', res)));
       return { home: w.document.querySelector('.rail-item[href="/"] .rail-label').textContent,
                lang: w.document.documentElement.lang,
                modules: w.document.querySelectorAll('script[type="module"]').length };`,
    );
    assert.deepEqual(r.ok, { home: "Startseite", lang: "de", modules: 0 });
  } finally {
    await de.close();
  }
});

test("the splash shows once per run, and the shortcuts open search and the keyboard help", async () => {
  const { driver } = app;
  await openPage(driver, "/movies");
  await waitFor(async () => (await driver.exec("return sessionStorage.getItem('xt_splash_done')")) === "1", "the splash to retire");
  assert.equal(await driver.exec("return document.getElementById('xt-app-splash')"), null);
  await driver.go(`${ORIGIN}/series`);
  const next = await driver.exec(`return { done: document.documentElement.hasAttribute('data-splash-done'),
    display: getComputedStyle(document.getElementById('xt-app-splash')).display }`);
  assert.deepEqual(next, { done: true, display: "none" });

  const key = (k, mods = {}) =>
    driver.exec(`document.dispatchEvent(new KeyboardEvent('keydown', Object.assign({ key: arguments[0], bubbles: true, cancelable: true }, arguments[1])))`, [k, mods]);
  // The shell installs its shortcuts once the page's scripts have run: the key is sent until it is heard.
  await waitFor(async () => {
    await key("?");
    return driver.exec(`return !!document.getElementById('xt-keyboard-help')?.open`);
  }, "the keyboard help", 30000);
  await expectVisible(driver, "#xt-keyboard-help h3", { uncovered: true });
  await screenshot(app, "frame-keyboard-help");
  const place = await driver.exec(`const d = document.getElementById('xt-keyboard-help').getBoundingClientRect();
    const bar = document.getElementById('xt-titlebar').getBoundingClientRect();
    return { top: d.top, bottom: d.bottom, bar: bar.bottom, view: innerHeight };`);
  assert.ok(place.top >= place.bar && place.bottom <= place.view, `the help stands between the title bar and the window's foot: ${JSON.stringify(place)}`);
  const help = await driver.exec(`const d = document.getElementById('xt-keyboard-help');
    return { open: d.open, sections: Array.from(d.querySelectorAll('h3')).map((h) => h.textContent) }`);
  assert.deepEqual(help, { open: true, sections: ["Global", "Live TV channel list", "Movies + Series", "Cast remote", "Player"] });
  await driver.exec("document.getElementById('xt-keyboard-help').close()");
  await key("K", { ctrlKey: true });
  await waitFor(async () => (await driver.url()) === `${ORIGIN}/search`, "the search page");
});

test("the title-bar buttons act on the GTK window", async (t) => {
  const wm = await launch({ windowManager: true });
  try {
    const { driver } = wm;
    const probe = await driver.invoke("window:is_maximized", {});
    if (probe.err?.includes("not found")) {
      t.skip("this build has no window module");
      return;
    }
    const state = () =>
      driver.exec(`return { bar: document.getElementById('xt-titlebar').hasAttribute('data-maximized'),
        label: document.querySelector('#xt-titlebar [data-action="maximize"]').getAttribute('aria-label'),
        edges: getComputedStyle(document.getElementById('xt-resize-edges')).display }`);
    const press = async (action) => {
      await expectVisible(driver, `#xt-titlebar [data-action="${action}"]`, { uncovered: true });
      await driver.click(`#xt-titlebar [data-action="${action}"]`);
    };

    await press("maximize");
    await waitFor(async () => (await driver.invoke("window:is_maximized", {})).ok === true, "the window to maximize");
    await waitFor(async () => (await state()).bar, "the title bar to follow");
    assert.deepEqual(await state(), { bar: true, label: "Restore", edges: "none" });
    // The window manager's new size can arrive after the maximized state.
    await waitFor(async () => (await driver.rect()).width === 1920, "the window to fill the screen");
    await screenshot(wm, "frame-maximized");

    await press("maximize");
    await waitFor(async () => (await driver.invoke("window:is_maximized", {})).ok === false, "the window to restore");
    await waitFor(async () => !(await state()).bar, "the title bar to follow");
    assert.deepEqual(await state(), { bar: false, label: "Maximize", edges: "block" });

    // The pointer goes through the display server: a driver click waits for the page's next
    // frame, which a minimized window may never draw.
    await expectVisible(driver, '#xt-titlebar [data-action="minimize"]', { uncovered: true });
    const win = await driver.rect();
    const at = await driver.exec(`const r = document.querySelector('#xt-titlebar [data-action="minimize"]').getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`);
    await promisify(execFile)("xdotool", ["mousemove", "--sync", String(win.x + at[0]), String(win.y + at[1]), "click", "1"],
      { env: { ...process.env, DISPLAY: wm.display } });
    await waitFor(async () => (await driver.exec("return document.visibilityState")) === "hidden", "the window to minimize");
    await driver.invoke("window:unminimize", {});
    await waitFor(async () => (await driver.exec("return document.visibilityState")) === "visible", "the window to come back");
  } finally {
    await wm.close();
  }
});
