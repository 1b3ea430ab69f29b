// The documentation page in the real program: the embedded site's address from the query and the
// stored theme and accent, and what it says when the site cannot be reached. The site itself is
// never reached: every https request goes to a loopback proxy that records where the frame
// wanted to go and refuses it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { launch, waitFor, ORIGIN } from "../support/harness.mjs";
import { expectNotVisible, expectVisible, screenshot } from "../support/sight.mjs";

const DOCS = "https://docs.tamo-vuru.app";
const connects = [];
let proxy;
let app;

before(async () => {
  proxy = createServer((socket) => {
    socket.once("data", (head) => {
      const line = head.toString("latin1").split("\r\n")[0];
      connects.push(line);
      socket.end("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    });
    socket.on("error", () => {});
  });
  await new Promise((res) => proxy.listen(0, "127.0.0.1", res));
  const via = `http://127.0.0.1:${proxy.address().port}`;
  app = await launch({ env: { https_proxy: via, HTTPS_PROXY: via, no_proxy: "localhost,127.0.0.1" } });
});
after(async () => {
  await app?.close();
  proxy?.close();
});

async function openDocs(driver, query, setup = "") {
  await driver.go(`${ORIGIN}/`);
  await driver.exec(`localStorage.clear(); ${setup}`);
  await driver.go(`${ORIGIN}/docs${query}`);
  await waitFor(async () => !!(await driver.exec("return document.getElementById('xt-docs-frame')?.getAttribute('src')")), "the docs frame");
  return driver.exec(`const f = document.getElementById('xt-docs-frame');
    return {
      src: f.getAttribute('src'),
      sandbox: f.getAttribute('sandbox'),
      referrer: f.getAttribute('referrerpolicy'),
      preconnect: document.querySelector('link[rel=preconnect]')?.getAttribute('href'),
      title: document.title,
    }`);
}

test("the docs page frames the site with the user's theme, accent and page", async () => {
  const { driver } = app;
  const cases = [
    ["", "", `${DOCS}/?embed=1&theme=dark`],
    ["?p=getting-started", "", `${DOCS}/getting-started/?embed=1&theme=dark`],
    ["?p=../../x", "", `${DOCS}/x/?embed=1&theme=dark`],
    ["", "localStorage.setItem('xt_theme', 'light'); localStorage.setItem('xt_accent', 'violet');", `${DOCS}/?embed=1&theme=light&accent=violet`],
    ["", "localStorage.setItem('xt_accent', 'random');", `${DOCS}/?embed=1&theme=dark`],
  ];
  for (const [query, setup, src] of cases) {
    const seen = await openDocs(driver, query, setup);
    assert.deepEqual(seen, {
      src,
      sandbox: "allow-scripts allow-same-origin allow-popups allow-popups-to-escape-sandbox",
      referrer: "no-referrer",
      preconnect: DOCS,
      title: "Documentation | Tamo VURU App",
    });
  }
  await waitFor(async () => connects.some((l) => l.startsWith("CONNECT docs.tamo-vuru.app:443")), "the frame to ask for the docs site");
});

test("the frame's title follows the interface language", async () => {
  const { driver } = app;
  await openDocs(driver, "", "localStorage.setItem('xt_locale', 'de');");
  await waitFor(
    async () => (await driver.exec("return document.getElementById('xt-docs-frame').title")) === "Dokumentation der Tamo VURU App",
    "the German frame title",
  );
});

test("without the site the placeholder gives way to the offline notice and its link", async () => {
  const { driver } = app;
  await openDocs(driver, "");
  await expectVisible(driver, "#xt-docs-skeleton");
  // The wait is bounded (ten seconds); the generous limit is for a loaded machine.
  await expectVisible(driver, "#xt-docs-offline a", { timeoutMs: 60000 });
  await expectNotVisible(driver, "#xt-docs-skeleton");
  const notice = await driver.exec(`const o = document.getElementById('xt-docs-offline');
    return { text: o.textContent.replace(/\\s+/g, ' ').trim(), href: o.querySelector('a').getAttribute('href'), framed: !document.getElementById('xt-docs-frame').hidden };`);
  assert.deepEqual(notice, {
    text: `Documentation requires JavaScript and a network connection. Open it directly at ${DOCS}`,
    href: DOCS,
    framed: false,
  });
  await screenshot(app, "docs-offline");
});
