#!/usr/bin/env node
// Play to first decoded frame of a WebM movie on the movie detail page, where it plays from its
// VOD proxy session, against the same file played from its direct provider URL in a bare video
// element of the same page (the reference). One run each; the ratio is what to read. Run by hand
// after `make native`:
//   node bench/vod-webm-start.mjs
import { launch, bundleModuleExports, waitFor, ORIGIN } from "../tests/support/harness.mjs";
import { startFakeProvider, makeCatalogue } from "../tests/support/fake-provider.mjs";

const ID = 302;
const fake = await startFakeProvider({ catalogue: makeCatalogue({ playback: true }) });
const app = await launch();
const d = app.driver;

// Milliseconds from now until the element in `selector` has decoded a frame.
const FIRST_FRAME = `
  const started = performance.now();
  const find = () => document.querySelector(arguments[0]);
  return await new Promise((resolve) => {
    const check = () => {
      const v = find();
      if (v && (v.getVideoPlaybackQuality?.().totalVideoFrames ?? 0) > 0 && v.currentTime > 0) return resolve(performance.now() - started);
      setTimeout(check, 5);
    };
    check();
  });`;

try {
  await d.go(`${ORIGIN}/receiver`);
  await d.exec(`(0, eval)(arguments[0]);`, [await bundleModuleExports("playlist-store.ts", "XtStore")]);
  const added = await d.execAsync(`const e = await XtStore.playlistStore.addEntry(a[0]); await XtStore.playlistStore.selectEntry(e._id); return e._id;`,
    [{ type: "xtream", title: "Bench", serverUrl: fake.url, username: fake.username, password: fake.password }]);
  if (!added.ok) throw new Error(added.err);

  await d.go(`${ORIGIN}/movies/detail?id=${ID}`);
  await waitFor(async () => d.exec(`return !document.getElementById("movie-detail-title").hidden`), "the page", 60000);
  // The press and the wait run in one script so that the clock starts with the press.
  const proxied = await d.execAsync(`
    const wait = (async () => { ${FIRST_FRAME} })();
    document.getElementById("movie-detail-play").click();
    return await wait;`, ["#movie-detail-player-wrap video"], 120000);
  const src = await d.exec(`return document.querySelector("#movie-detail-player-wrap video").currentSrc`);
  if (!proxied.ok || !/^http:\/\/127\.0\.0\.1:\d+\/[^/]+\/stream\.webm$/.test(src)) throw new Error(`no proxied start (${src}): ${proxied.err}`);

  await d.go(`${ORIGIN}/receiver`);
  const direct = await d.execAsync(`
    const v = document.createElement("video");
    v.id = "bench-direct"; v.preload = "auto"; v.muted = false;
    document.body.append(v);
    const wait = (async () => { ${FIRST_FRAME} })();
    v.src = a[1]; void v.play();
    return await wait;`, ["#bench-direct", fake.streamUrl("movie", ID, "webm")], 120000);
  if (!direct.ok) throw new Error(direct.err);

  console.log(`WebM play to first frame: proxy ${proxied.ok.toFixed(0)} ms, direct ${direct.ok.toFixed(0)} ms, ratio ${(proxied.ok / direct.ok).toFixed(2)}`);
} finally {
  await app.close();
  await fake.close();
}
