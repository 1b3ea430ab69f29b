// The TV shell in the real program, driven by key presses: the rail, sections, Back, dialogs,
// text fields and right-to-left pages.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, waitFor, ORIGIN } from "../support/harness.mjs";
import { expectTranslated, expectVisible, screenshot } from "../support/sight.mjs";

let app;
before(async () => {
  app = await launch();
});
after(async () => {
  await app?.close();
});

// The views the shell has mounted since the page loaded, by path, as it announces them.
const RECORD_MOUNTS = `if (!window.__mounts) {
  window.__mounts = [];
  document.addEventListener("xt:tv-view-mounted", (e) => window.__mounts.push(e.detail?.path ?? location.pathname));
}`;
const mountCount = (driver) => driver.exec("return window.__mounts.length");
// The view at `path` mounted after the first `from` mounts.
const mounted = (driver, from, path) =>
  waitFor(() => driver.exec("return window.__mounts.slice(arguments[0]).includes(arguments[1])", [from, path]), `the view at ${path} mounted`);

// The page handles keys in order: once a later key has reached it, a Back that went to the
// history has moved the address.
async function keysHandled(driver) {
  await driver.exec(`window.__lastKeyUp = null;
    if (!window.__keyUps) { window.__keyUps = true; window.addEventListener("keyup", (e) => (window.__lastKeyUp = e.key), true); }`);
  await driver.press("\uE008"); // Shift: moves nothing
  await waitFor(() => driver.exec("return window.__lastKeyUp === 'Shift'"), "a later key to reach the page");
}

// A 2 by 2 grid of cards below a search field, standing in for a view's content.
const FIXTURE = `
  const root = document.querySelector('[data-tv-view-root]');
  root.innerHTML = '<input type="search" data-focus-key="q" style="margin-top:8rem">' +
    '<div style="display:grid;grid-template-columns:repeat(2,10rem);gap:2rem;margin-top:2rem">' +
    ['a', 'b', 'c', 'd'].map((k) => '<button data-focus-key="' + k + '" style="height:6rem">' + k + '</button>').join('') +
    '</div>';
  window.SpatialNavigation.makeFocusable();
  root.querySelector('[data-focus-key="' + arguments[0] + '"]').focus();`;

async function openTv(driver, path, setup = "") {
  // Not "/": a TV device is sent on from there to "/tv", and the page would go away under the
  // setup script.
  await driver.go(`${ORIGIN}/receiver`);
  await driver.exec(`localStorage.clear(); sessionStorage.clear(); localStorage.setItem('xt_is_tv', '1'); ${setup}`);
  await driver.go(`${ORIGIN}${path}`);
  await waitFor(() => driver.exec("return !!window.__xtTvShellBooted && !!window.SpatialNavigation"), "the TV shell");
  await driver.exec(RECORD_MOUNTS);
  await waitFor(() => driver.exec("return document.activeElement && document.activeElement !== document.body"), "first focus");
}

const focused = (driver) =>
  driver.exec(`const el = document.activeElement;
    return { key: el.dataset.focusKey ?? null, rail: !!el.closest('#tv-nav'), href: el.getAttribute('href'), dialog: el.closest('dialog')?.id ?? null };`);

async function go(driver, path) {
  await expectVisible(driver, `#tv-nav a[href='${path}']`, { uncovered: true });
  const from = await mountCount(driver);
  await driver.exec("document.querySelector(`#tv-nav a[href='${arguments[0]}']`).focus()", [path]);
  await driver.press("Enter");
  await waitFor(() => driver.exec("return location.pathname === arguments[0] && document.getElementById('tv-main').dataset.tvView !== undefined", [path]), path);
  await mounted(driver, from, path);
}

test("a TV page shows the rail with the current route marked and mounts its view in place", async () => {
  const { driver } = app;
  await openTv(driver, "/tv/movies/detail?id=7");
  const shell = await driver.exec(`return {
    tv: document.documentElement.getAttribute('data-tv'),
    view: document.getElementById('tv-main').dataset.tvView,
    active: Array.from(document.querySelectorAll('#tv-nav [data-tv-nav-active="true"]')).map((a) => a.getAttribute('href')),
    current: document.querySelector('#tv-nav [aria-current="page"]')?.getAttribute('href'),
  }`);
  assert.deepEqual(shell, { tv: "1", view: "movies-detail", active: ["/tv/movies"], current: "/tv/movies" });
  await expectVisible(driver, "#tv-nav");
  await expectVisible(driver, "#tv-main");
  await screenshot(app, "tv-shell-movies-detail");
  await driver.exec("window.__sameDocument = true; document.documentElement.setAttribute('data-density', 'compact')");
  await go(driver, "/tv/plans");
  const after = await driver.exec(`return {
    same: window.__sameDocument === true,
    view: document.getElementById('tv-main').dataset.tvView,
    marked: document.querySelectorAll('#tv-nav [data-tv-nav-active="true"]').length,
    density: document.documentElement.getAttribute('data-density'),
    tvUi: document.documentElement.getAttribute('data-tv-ui'),
  }`);
  assert.deepEqual(after, { same: true, view: "plans", marked: 0, density: "compact", tvUi: "1" });
  await screenshot(app, "tv-shell-plans");
});

test("Up and Down from a card never enter the rail; Right from the rail returns to the remembered card", async () => {
  const { driver } = app;
  await openTv(driver, "/tv");
  await driver.exec(FIXTURE, ["a"]);
  await driver.press("ArrowUp");
  assert.equal((await focused(driver)).key, "q");
  await driver.press("ArrowUp");
  assert.deepEqual(await focused(driver), { key: "q", rail: false, href: null, dialog: null });
  await driver.exec(FIXTURE, ["c"]);
  await driver.press("ArrowDown");
  assert.equal((await focused(driver)).key, "c");

  await driver.exec(FIXTURE, ["d"]);
  await driver.press("ArrowLeft", "ArrowLeft");
  assert.equal((await focused(driver)).rail, true);
  await driver.press("ArrowUp", "ArrowUp", "ArrowUp");
  assert.equal((await focused(driver)).rail, true);
  await driver.press("ArrowRight");
  assert.equal((await focused(driver)).key, "c");
});

test("Back does nothing on /tv, goes back from /tv/movies, and with a dialog open closes only the dialog", async () => {
  const { driver } = app;
  await openTv(driver, "/tv");
  await driver.press("Escape");
  await keysHandled(driver);
  assert.equal(await driver.exec("return location.pathname"), "/tv");

  await go(driver, "/tv/movies");
  await driver.exec(FIXTURE, ["a"]);
  await driver.exec(`const d = document.createElement('dialog'); d.id = 'one';
    d.innerHTML = '<button data-x="1">one</button><button>two</button>'; document.body.appendChild(d); d.show();`);
  await waitFor(async () => (await focused(driver)).dialog === "one", "focus in the dialog");
  await driver.press("Escape");
  await keysHandled(driver);
  assert.deepEqual(await driver.exec("return [location.pathname, document.getElementById('one').open]"), ["/tv/movies", false]);

  await driver.press("Escape");
  await waitFor(() => driver.exec("return location.pathname === '/tv'"), "back to /tv");
});

test("two stacked dialogs hold the focus; the page comes back only after both close", async () => {
  const { driver } = app;
  await openTv(driver, "/tv");
  await go(driver, "/tv/series");
  await driver.exec(FIXTURE, ["a"]);
  const open = (id) =>
    driver.exec(`const d = document.createElement('dialog'); d.id = arguments[0];
      d.style.cssText = 'position:fixed;inset:auto;left:40%;top:30%';
      d.innerHTML = '<button>x</button><button>y</button>'; document.body.appendChild(d); d.show();`, [id]);
  await open("outer");
  await waitFor(async () => (await focused(driver)).dialog === "outer", "focus in the outer dialog");
  await open("inner");
  await waitFor(async () => (await focused(driver)).dialog === "inner", "focus in the inner dialog");
  await expectVisible(driver, "#inner button", { uncovered: true });
  await screenshot(app, "tv-shell-stacked-dialogs");
  await driver.press("Escape");
  await keysHandled(driver);
  await driver.exec("document.querySelector('#outer button').focus()");
  await driver.press("ArrowLeft", "ArrowLeft", "ArrowUp", "ArrowDown");
  assert.equal((await focused(driver)).dialog, "outer", "still trapped in the outer dialog");
  await driver.press("Escape");
  await keysHandled(driver);
  assert.equal(await driver.exec("return location.pathname"), "/tv/series");
  await driver.exec("document.querySelector('[data-focus-key=\"a\"]').focus()");
  await driver.press("ArrowRight");
  assert.equal((await focused(driver)).key, "b");
});

test("a search field lets the arrows pass until OK; OK or Escape ends the editing", async () => {
  const { driver } = app;
  await openTv(driver, "/tv/search");
  await driver.exec(FIXTURE, ["q"]);
  const field = () =>
    driver.exec(`const q = document.querySelector('[data-focus-key="q"]');
      return { mode: q.getAttribute('inputmode'), editing: q.dataset.tvEditing ?? null, value: q.value, caret: q.selectionStart, focused: document.activeElement === q };`);
  assert.deepEqual(await field(), { mode: "none", editing: null, value: "", caret: 0, focused: true });
  await driver.press("ArrowDown");
  assert.equal((await focused(driver)).key, "a");
  await driver.press("ArrowUp", "Enter", "x", "y", "ArrowLeft");
  assert.deepEqual(await field(), { mode: null, editing: "1", value: "xy", caret: 1, focused: true });
  await driver.press("Escape");
  await keysHandled(driver);
  assert.deepEqual(await field(), { mode: "none", editing: null, value: "xy", caret: 1, focused: true });
  assert.equal(await driver.exec("return location.pathname"), "/tv/search");
  await driver.press("Enter", "Enter");
  assert.equal((await field()).editing, null);
});

test("on a right-to-left page the rail is on the right and the arrows mirror", async () => {
  const { driver } = app;
  await openTv(driver, "/tv", "localStorage.setItem('xt_locale', 'ar');");
  await driver.exec(FIXTURE, ["a"]);
  const sides = await driver.exec(`return [document.getElementById('tv-nav').getBoundingClientRect().left,
    document.querySelector('[data-focus-key="a"]').getBoundingClientRect().left]`);
  assert.ok(sides[0] > sides[1], `rail at ${sides[0]}, card at ${sides[1]}`);
  await expectVisible(driver, "#tv-nav", { uncovered: true });
  await expectTranslated(driver, "ar");
  await screenshot(app, "tv-shell-rtl");
  await driver.press("ArrowRight");
  assert.equal((await focused(driver)).rail, true);
  await driver.press("ArrowDown", "ArrowLeft");
  assert.equal((await focused(driver)).key, "a");
  await driver.press("ArrowRight", "ArrowRight");
  assert.equal((await focused(driver)).key, "a");
});

test("Back to a grid puts the focus on the same card even when the grid draws it a moment later", async () => {
  const { driver } = app;
  await openTv(driver, "/tv");
  await go(driver, "/tv/movies");
  const grid = `const root = document.querySelector('[data-tv-view-root]');
    root.innerHTML = ['a', 'b', 'c'].map((k) => '<a href="/tv/movies/detail?id=' + k + '" data-focus-key="' + k + '">' + k + '</a>').join(' ');
    window.SpatialNavigation.makeFocusable();`;
  await driver.exec(grid);
  await driver.exec("document.querySelector('[data-focus-key=\"c\"]').focus()");
  const toDetail = await mountCount(driver);
  await driver.press("Enter");
  await waitFor(() => driver.exec("return location.pathname === '/tv/movies/detail'"), "the detail page");
  assert.equal(await driver.exec("return sessionStorage.getItem('xt_tv_focus:/tv/movies')"), "c");
  await mounted(driver, toDetail, "/tv/movies/detail");
  const back = await mountCount(driver);
  await driver.press("Escape");
  await waitFor(() => driver.exec("return location.pathname === '/tv/movies' && document.getElementById('tv-main').dataset.tvView === 'movies'"), "back on the grid");
  await mounted(driver, back, "/tv/movies");
  await driver.exec(grid);
  await waitFor(async () => (await focused(driver)).key === "c", "focus back on card c");

  // A fresh forward visit forgets the card and starts at the view's own first focus (the movie
  // grid's filter bar).
  await go(driver, "/tv/series");
  await go(driver, "/tv/movies");
  assert.equal(await driver.exec("return sessionStorage.getItem('xt_tv_focus:/tv/movies')"), null);
  await waitFor(async () => (await focused(driver)).key === "tv-grid-category", "the grid's first focus");
});

test("the focus glide outlines a focused ring and stays off the rail", async () => {
  const { driver } = app;
  await openTv(driver, "/tv");
  await driver.exec(`const root = document.querySelector('[data-tv-view-root]');
    root.innerHTML = '<button class="tv-focus-ring" data-focus-key="a" style="width:10rem;height:5rem;margin-top:6rem">a</button>';
    window.SpatialNavigation.makeFocusable();`);
  const glide = () =>
    driver.exec(`const g = document.querySelector('.tv-focus-glide'); const b = document.querySelector('[data-focus-key="a"]').getBoundingClientRect();
      return { visible: g?.dataset.visible ?? null, marker: document.documentElement.getAttribute('data-tv-glide'),
        fits: !!g && Math.abs(g.getBoundingClientRect().width - b.width) <= 1 && Math.abs(g.getBoundingClientRect().top - b.top) <= 1 };`);
  await driver.exec("document.querySelector('#tv-nav [data-tv-nav-item]').focus()");
  await driver.press("ArrowRight");
  await waitFor(async () => (await glide()).fits, "the glide on the ring");
  assert.deepEqual(await glide(), { visible: "true", marker: "1", fits: true });
  await expectVisible(driver, ".tv-focus-glide");
  await screenshot(app, "tv-shell-focus-glide");
  await driver.press("ArrowLeft");
  await waitFor(async () => (await glide()).visible === "false", "the glide hidden in the rail");
  assert.equal((await glide()).marker, null);
});
