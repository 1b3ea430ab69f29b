#!/usr/bin/env node
// Which programmes our XMLTV reader keeps against @iptv/xmltv on the same guide, and why each
// one it does not keep is dropped. Run by hand (in Node, no program needed):
//
//   node bench/epg-count-diff.mjs [--sizes=10,100] [--guides=plain,quirks] [--examples=5]
//
// "plain" is the guide bench's generated guide (the same file, in $TMPDIR/xt-epg-bench);
// "quirks" the same channels with their programmes written in the forms feeds use (attribute
// order, quotes, tags over several lines, times without seconds or in other zones, CDATA,
// references, self-closing elements, ids in other case or not declared, duplicates).
//
// Both readers see the guide's <programme> elements in document order, so they are paired one
// to one; each programme @iptv/xmltv returns that ours does not keep is put down to the rule of
// ours that drops it. Programmes both keep are compared on start, stop and title. Our reader
// is also fed the guide in pieces, as a stream is, and must keep the same programmes.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { moduleFile } from "../tests/support/harness.mjs";
import { writeGuide } from "./bench-support.mjs";

const args = Object.fromEntries(process.argv.slice(2).map((a) => a.replace(/^--/, "").split("=")));
const SIZES = (args.sizes ?? "10,100").split(",").map(Number);
const GUIDES = (args.guides ?? "plain,quirks").split(",");
const EXAMPLES = Number(args.examples ?? 5);
const DIR = join(tmpdir(), "xt-epg-bench");
const here = fileURLToPath(new URL(".", import.meta.url));
const web = join(here, "..", "web");
const require = createRequire(join(web, "package.json"));

async function loadOurs() {
  const { build } = require("esbuild");
  const dir = mkdtempSync(join(tmpdir(), "epg-count-"));
  const entry = join(dir, "entry.ts");
  writeFileSync(
    entry,
    `export * from ${JSON.stringify(moduleFile("epg-xmltv.ts"))};\nexport { XmlTvStream } from ${JSON.stringify(moduleFile("epg-nownext.ts"))};\n`,
  );
  const out = await build({ entryPoints: [entry], bundle: true, format: "esm", write: false, platform: "neutral" });
  const file = join(dir, "ours.mjs");
  writeFileSync(file, out.outputFiles[0].text);
  try {
    return await import(pathToFileURL(file).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function guide(mb, kind) {
  mkdirSync(DIR, { recursive: true });
  const path = join(DIR, kind === "plain" ? `guide-${mb}.xml` : `guide-${kind}-${mb}.xml`);
  if (!existsSync(path) || Date.now() - statSync(path).mtimeMs > 6 * 3600e3) {
    process.stderr.write(`generating the ${mb} MB ${kind} guide...\n`);
    await writeGuide(path, { mb, quirks: kind === "quirks" });
  }
  return path;
}

// ---- what @iptv/xmltv hands back, bridged to plain values -------------------------------------

const NAMED = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };
// It returns text with references still in it, and a CDATA section as "![CDATA[…]]".
const decode = (s) => {
  const cdata = /^!\[CDATA\[([\s\S]*)\]\]$/.exec(s);
  if (cdata) return cdata[1];
  return s.replace(/&(#x[0-9a-f]+|#\d+|\w+);/gi, (m, b) => (b[0] === "#" ? String.fromCodePoint(b[1] === "x" || b[1] === "X" ? parseInt(b.slice(2), 16) : parseInt(b.slice(1), 10)) : (NAMED[b] ?? m)));
};
const theirTitle = (p) => {
  const v = p.title?.[0]?._value;
  return v === undefined ? "Untitled" : decode(v).trim() || "Untitled";
};
const ms = (v) => (v === undefined || v === null ? NaN : new Date(v).getTime());

// ---- one guide -----------------------------------------------------------------------------------

async function run(mb, kind) {
  const ours = await loadOurs();
  const { parseXmltv } = await import(pathToFileURL(join(web, "node_modules/@iptv/xmltv/dist/xmltv.js")).href);
  const text = readFileSync(await guide(mb, kind), "utf8");
  const now = Date.now();
  const w = ours.clipWindow(now, null);

  const kept = ours.parseXmlTvText(text, null, now);
  // How many of each programme ours keeps; a duplicate finds its count used up by the first.
  const keptKey = new Map();
  let keptCount = 0;
  for (const [channel, list] of kept.programmes) {
    for (const p of list) {
      const key = `${channel}|${p.start}|${p.stop}|${p.title}`;
      keptKey.set(key, (keptKey.get(key) ?? 0) + 1);
      keptCount++;
    }
  }
  const keptTimes = new Set();
  for (const [channel, list] of kept.programmes) for (const p of list) keptTimes.add(`${channel}|${p.start}|${p.stop}`);
  const take = (key) => {
    const left = keptKey.get(key) ?? 0;
    if (left) keptKey.set(key, left - 1);
    return left > 0;
  };

  // Every <programme> element our scanner meets, with the rule that drops it (null: kept).
  const elements = [];
  const tally = { values: 0, explicit: 0 };
  ours.scanElements(text, 0, {
    tv() {},
    channel() {},
    programme(attrs, title, desc) {
      const got = ours.programmeFrom(attrs, title, desc, tally);
      let why = null;
      if (!got) {
        const start = ours.parseXmlTvDate(attrs.start);
        const stop = ours.parseXmlTvDate(attrs.stop);
        why = !(attrs.channel ?? "") ? "without a channel"
          : !start ? "a start time it cannot read"
          : !stop ? "a stop time it cannot read"
          : "a stop not after its start";
        elements.push({ attrs, why });
        return;
      }
      const p = got.programme;
      if (p.stop < w.fromMs) why = "ended before the past window (7 days)";
      else if (p.start > w.toMs) why = "starting after the future window (36 hours)";
      else if (!take(`${got.channel}|${p.start}|${p.stop}|${p.title}`)) {
        why = keptTimes.has(`${got.channel}|${p.start}|${p.stop}`) ? "repeating one it keeps (same channel, start and stop)" : "overlapping one it keeps (other times)";
      }
      elements.push({ attrs, why, channel: got.channel, programme: p });
    },
  }, { final: true, doctype: { allowed: true } });

  const theirs = parseXmltv(text).programmes ?? [];
  const n = (x) => x.toLocaleString("en");
  const out = [`${mb} MB ${kind} guide: ours keeps ${n(keptCount)} programmes, @iptv/xmltv returns ${n(theirs.length)}; <programme> elements seen: ours ${n(elements.length)}, @iptv/xmltv ${n(theirs.length)}`];

  const reasons = new Map();
  const examples = new Map();
  const note = (map, why, example) => {
    map.set(why, (map.get(why) ?? 0) + 1);
    if (example && (examples.get(why)?.length ?? 0) < EXAMPLES) (examples.get(why) ?? examples.set(why, []).get(why)).push(example);
  };
  const read = new Map(); // programmes both keep but read differently
  const pairs = Math.min(elements.length, theirs.length);
  for (let i = 0; i < pairs; i++) {
    const e = elements[i];
    const t = theirs[i];
    const tag = `channel=${JSON.stringify(e.attrs.channel)} start=${JSON.stringify(e.attrs.start)} stop=${JSON.stringify(e.attrs.stop)}`;
    if (e.why) {
      note(reasons, e.why, tag);
      continue;
    }
    const p = e.programme;
    if (p.start !== ms(t.start) || p.stop !== ms(t.stop)) note(read, "times read differently", `${tag}: ours ${new Date(p.start).toISOString()}–${new Date(p.stop).toISOString()}, theirs ${t.start}–${t.stop}`);
    else if (String(t.channel ?? "").toLowerCase() !== e.channel && decode(String(t.channel ?? "")).toLowerCase() !== e.channel) note(read, "channel read differently", `${tag}: theirs ${JSON.stringify(t.channel)}`);
    else if (theirTitle(t) !== p.title) note(read, "titles read differently", `${tag}: ours ${JSON.stringify(p.title)}, theirs ${JSON.stringify(theirTitle(t))}`);
  }

  const dropped = [...reasons.values()].reduce((a, b) => a + b, 0);
  out.push(`  of its ${n(theirs.length - keptCount)} more, ours drops ${n(dropped)}: ${[...reasons].map(([why, k]) => `${n(k)} ${why}`).join("; ") || "none"}`);
  out.push(`  kept by both but read differently: ${[...read].map(([why, k]) => `${n(k)} ${why}`).join("; ") || "none"}`);

  // The same reader fed in pieces, as a stream or a kept feed is: pieces end anywhere, inside
  // tags, names, references and multi-byte text.
  const whole = JSON.stringify([...kept.programmes]);
  for (const size of [65_536, 4_099]) {
    const collector = new ours.GuideCollector(w);
    const stream = new ours.XmlTvStream(collector);
    for (let at = 0; at < text.length; at += size) stream.push(text.slice(at, at + size));
    stream.finish();
    const same = JSON.stringify([...collector.result().programmes]) === whole;
    out.push(`  fed in ${n(size)}-character pieces: ${same ? "the same programmes" : "OTHER PROGRAMMES (UNEXPLAINED)"}`);
  }
  // Elements one reader saw and the other did not cannot be paired (and the pairs after them
  // are off): a scanner fault to look into.
  const unpaired = elements.length - theirs.length;
  if (unpaired) out.push(`  UNPAIRED: ${unpaired > 0 ? "ours" : "@iptv/xmltv"} saw ${n(Math.abs(unpaired))} more <programme> elements`);
  out.push(`  left unexplained: ${n(theirs.length - keptCount - dropped)}`);
  for (const [why, list] of examples) {
    out.push(`  e.g. ${why}:`);
    for (const x of list) out.push(`    ${x}`);
  }
  console.log(out.join("\n"));
}

// @iptv/xmltv holds a 100 MB guide in some 3 GB of objects: one child per guide, with room.
if (!args.child) {
  for (const mb of SIZES) {
    for (const kind of GUIDES) {
      const r = spawnSync(process.execPath, ["--max-old-space-size=12288", fileURLToPath(import.meta.url), `--child=1`, `--sizes=${mb}`, `--guides=${kind}`, `--examples=${EXAMPLES}`], { stdio: "inherit" });
      if (r.status !== 0) process.exitCode = 1;
    }
  }
} else {
  await run(SIZES[0], GUIDES[0]);
}
