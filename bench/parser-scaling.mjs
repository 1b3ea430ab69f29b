#!/usr/bin/env node
// Times each text reader on the hostile shapes that once made it super-linear, at 1, 2, 4 and
// 8 MiB, and prints the time per MiB: a linear reader keeps that figure flat as the input
// grows. Run by hand:
//   node bench/parser-scaling.mjs [rounds]
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { moduleFile } from "../tests/support/harness.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const require = createRequire(join(here, "..", "web", "package.json"));
const MIB = 1024 * 1024;
const rounds = Number(process.argv[2] ?? 3);

async function loadReaders() {
  const { build } = require("esbuild");
  const dir = mkdtempSync(join(tmpdir(), "parser-scaling-"));
  try {
    const entry = join(dir, "entry.ts");
    writeFileSync(entry, `export { parseM3U, looksLikeHlsManifest } from ${JSON.stringify(moduleFile("m3u-parser.ts"))};
export { parseXmlTvText } from ${JSON.stringify(moduleFile("epg-xmltv.ts"))};
export { parseNowNextText } from ${JSON.stringify(moduleFile("epg-nownext.ts"))};\n`);
    const out = await build({ entryPoints: [entry], bundle: true, format: "esm", write: false, platform: "neutral" });
    const file = join(dir, "readers.mjs");
    writeFileSync(file, out.outputFiles[0].text);
    return await import(pathToFileURL(file).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// A text of about `bytes` made of `unit` repeated, between `head` and `tail`.
const fill = (bytes, unit, head = "", tail = "") => head + unit.repeat(Math.max(1, Math.floor(bytes / unit.length))) + tail;
const programme = (i, body) =>
  `<programme start="20260101${String(i % 24).padStart(2, "0")}0000 +0000" stop="20260101${String((i + 1) % 24).padStart(2, "0")}0000 +0000" channel="c${i % 50}">${body}</programme>\n`;
const guide = (bytes, body) => {
  const unit = programme(1, body);
  const n = Math.max(1, Math.floor(bytes / unit.length));
  let s = '<?xml version="1.0"?><tv><channel id="c1"><display-name>One</display-name></channel>\n';
  for (let i = 0; i < n; i++) s += programme(i, body);
  return s + "</tv>\n";
};

const shapes = [
  { reader: "looksLikeHlsManifest", shape: "blank lines", make: (b) => fill(b, "\n"), run: (r, t) => r.looksLikeHlsManifest(t) },
  { reader: "looksLikeHlsManifest", shape: "#EXTINF lines, no #EXTM3U", make: (b) => fill(b, "#EXTINF:-1,x\n"), run: (r, t) => r.looksLikeHlsManifest(t) },
  { reader: "parseM3U", shape: "blank lines", make: (b) => fill(b, "\n", "#EXTM3U\n"), run: (r, t) => r.parseM3U(t) },
  { reader: "parseM3U", shape: "x-tvg-url of commas", make: (b) => fill(b, ",", '#EXTM3U x-tvg-url="', '"\n'), run: (r, t) => r.parseM3U(t) },
  { reader: "parseM3U", shape: "unterminated quotes", make: (b) => fill(b, '#EXTINF:-1 tvg-name="a,b\nhttp://x/1\n', "#EXTM3U\n"), run: (r, t) => r.parseM3U(t) },
  { reader: "parseM3U", shape: "CR-only line ends", make: (b) => fill(b, "#EXTINF:-1,Chan\rhttp://x/1\r", "#EXTM3U\r"), run: (r, t) => r.parseM3U(t) },
  { reader: "parseXmlTvText", shape: "unclosed <title>", make: (b) => guide(b, "<title>News"), run: (r, t) => r.parseXmlTvText(t, null, Date.UTC(2026, 0, 1)) },
  { reader: "parseXmlTvText", shape: "programmes without </programme>", make: (b) => guide(b, "<title>x</title><desc>d</desc>").replaceAll("</programme>", ""), run: (r, t) => r.parseXmlTvText(t, null, Date.UTC(2026, 0, 1)) },
  { reader: "parseXmlTvText", shape: "one open tag of attributes", make: (b) => fill(b, ' a="1"', '<tv><programme'), run: (r, t) => r.parseXmlTvText(t, null, Date.UTC(2026, 0, 1)) },
  { reader: "parseNowNextText", shape: "unclosed <title>", make: (b) => guide(b, "<title>News"), run: (r, t) => r.parseNowNextText(t, Date.UTC(2026, 0, 1)) },
];

function timeOf(fn) {
  let best = Infinity;
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    try {
      fn();
    } catch {
      // A reader that refuses the text still had to read it; the time is what counts here.
    }
    best = Math.min(best, performance.now() - t0);
  }
  return best;
}

const readers = await loadReaders();
const sizes = [1, 2, 4, 8];
const rows = [];
for (const s of shapes) {
  // One untimed read first, so the 1 MiB figure is not the compiler's warm-up.
  timeOf(() => s.run(readers, s.make(MIB)));
  const perMiB = sizes.map((m) => {
    const text = s.make(m * MIB);
    return timeOf(() => s.run(readers, text)) / (text.length / MIB);
  });
  rows.push({
    reader: s.reader,
    shape: s.shape,
    ...Object.fromEntries(sizes.map((m, i) => [`ms/MiB at ${m} MiB`, perMiB[i].toFixed(1)])),
    "8 MiB / 1 MiB": (perMiB[3] / perMiB[0]).toFixed(2),
  });
}
console.table(rows);
console.log("A linear reader keeps ms/MiB flat: the last column stays near 1 (a quadratic one shows about 8).");
