// The harness's checks of what the user sees catch what they are for, in the real web view.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launch, ORIGIN, waitFor } from "../support/harness.mjs";
import { startMediaServer } from "../support/fake-media.mjs";
import { expectPicture, expectTranslated, screenshot, untranslatedTexts, whyHidden } from "../support/sight.mjs";

let app, media;
before(async () => {
  media = await startMediaServer();
  app = await launch();
});
after(async () => {
  await app?.close();
  await media?.close();
});

test("visibility: each way an element can be unseen is named", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`document.body.innerHTML = \`
    <div id="shown" style="width:100px;height:20px">shown</div>
    <div hidden><p id="in-hidden">x</p></div>
    <div style="display:none"><p id="in-none">x</p></div>
    <p id="zero" style="width:0;height:0;overflow:hidden">x</p>
    <p id="faded" style="opacity:0">x</p>
    <p id="invisible" style="visibility:hidden">x</p>
    <p id="away" style="position:fixed;left:-500px;top:0;width:100px">x</p>
    <p id="under" style="position:fixed;left:0;top:200px;width:100px;height:50px">x</p>
    <div id="cover" style="position:fixed;left:0;top:190px;width:200px;height:80px;background:#000"></div>\`;`);
  const cases = [
    ["#shown", null],
    ["#in-hidden", /ancestor div has the hidden attribute/],
    ["#in-none", /display:none/],
    ["#zero", /0x0 box/],
    ["#faded", /opacity 0/],
    ["#invisible", /visibility:hidden/],
    ["#away", /outside the viewport/],
    ["#missing", /no element matches/],
  ];
  for (const [sel, want] of cases) {
    const why = await whyHidden(d, sel);
    if (want === null) assert.equal(why, null, sel);
    else assert.match(String(why), want, sel);
  }
  assert.equal(await whyHidden(d, "#under"), null);
  assert.match(await whyHidden(d, "#under", { uncovered: true }), /covered by div#cover/);
});

test("picture: a playing video shows one, an empty video box does not", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`document.body.innerHTML =
    '<video id="v" muted loop style="position:fixed;left:0;top:0;width:480px;height:360px;z-index:9"></video>' +
    '<video id="blank" style="position:fixed;left:500px;top:0;width:320px;height:240px;background:#000;z-index:9"></video>';
    const v = document.getElementById("v"); v.src = arguments[0]; v.play();`, [media.url("/movie.mp4")]);
  await waitFor(async () => (await d.exec(`return document.getElementById("v").currentTime`)) > 0.5, "playback", 30000);
  await expectPicture(app, "#v");
  await screenshot(app, "sight-picture");
  await assert.rejects(expectPicture(app, "#blank", { timeoutMs: 3000 }), /#blank shows no picture/);
  await d.exec(`document.getElementById("v").hidden = true`);
  await assert.rejects(expectPicture(app, "#v", { timeoutMs: 3000 }), /#v is not visible: video#v has the hidden attribute/);
});

test("translation: English texts on a German page are found, names and German texts are not", async () => {
  const d = app.driver;
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`document.documentElement.lang = "de"; document.body.innerHTML =
    '<p>Settings</p><p>Tamo VURU</p><p>Wiedergabeliste hinzufügen</p>' +
    '<input placeholder="Search channels"><p hidden>Settings</p><button aria-label="Close" style="width:40px;height:20px"></button>';`);
  const found = await untranslatedTexts(d, "de");
  assert.ok(found.includes("Search channels") && found.includes("Close") && found.filter((t) => t === "Settings").length === 1, JSON.stringify(found));
  assert.ok(!found.includes("Tamo VURU"));
  
  await assert.rejects(expectTranslated(d, "de"), /English text on a page in de/);
  await d.exec(`document.body.innerHTML = '<p>Tamo VURU</p>'`);
  await expectTranslated(d, "de");

  // The title bar's labels are English in every language; Spanish "Series" is Spanish too.
  await d.exec(`document.body.innerHTML = '<header id="xt-titlebar"><button aria-label="Close" style="width:40px;height:20px">Close</button></header>' +
    '<p>Series</p><p>Settings</p>';`);
  assert.deepEqual(await untranslatedTexts(d, "es"), ["Settings"]);
});
