// What the benches of the real program share: the engine's processes below the driver and their
// memory from /proc, and generated XMLTV guides.
import { createWriteStream, readdirSync, readFileSync, writeFileSync } from "node:fs";

export const MB = 1_000_000;

// ---- the engine's processes ------------------------------------------------------------------

function procs() {
  const out = [];
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      out.push({ pid: Number(d), ppid, comm });
    } catch {}
  }
  return out;
}

/** The web (or, with "WebKitNetworkP", network) processes below the driver's process tree. */
export function webProcesses(rootPid, prefix = "WebKitWebProces") {
  const all = procs();
  const below = new Set([rootPid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of all) if (below.has(p.ppid) && !below.has(p.pid)) below.add(p.pid), (grew = true);
  }
  return all.filter((p) => below.has(p.pid) && p.comm.startsWith(prefix)).map((p) => p.pid);
}

export const kib = (pid, field) => Number((readFileSync(`/proc/${pid}/status`, "utf8").match(new RegExp(`${field}:\\s+(\\d+)`)) ?? [])[1] ?? 0);
/** Sets each process's peak (VmHWM) back to its present size. */
export const resetPeak = (pids) => pids.forEach((pid) => writeFileSync(`/proc/${pid}/clear_refs`, "5"));
export const peakMiB = (pids) => Math.max(...pids.map((pid) => kib(pid, "VmHWM"))) / 1024;
export const rssMiB = (pids) => Math.max(...pids.map((pid) => kib(pid, "VmRSS"))) / 1024;

/** Resident MiB of a process by kind of mapping: anonymous (heaps), file-backed (code, fonts, data) and shared memory. */
export function rssByKind(pid) {
  const out = { anon: 0, file: 0, shmem: 0 };
  for (const line of readFileSync(`/proc/${pid}/status`, "utf8").split("\n")) {
    const m = line.match(/^Rss(Anon|File|Shmem):\s+(\d+)/);
    if (m) out[m[1].toLowerCase()] = Number(m[2]) / 1024;
  }
  return out;
}

// ---- guides ----------------------------------------------------------------------------------

const TITLES = ["Nachrichten", "Le Journal &amp; Météo", "Спорт &lt;live&gt;", "ニュース", "Película &quot;Clásica&quot;", "Kids' Hour", "العربية اليوم", "🎬 Cinema"];
const pad = (n) => String(n).padStart(2, "0");
const digits = (ms) => {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}`;
};
const xt = (ms) => `${digits(ms)}00 +0000`;

/**
 * The ways feeds write one programme, each the same programme to a reader of the format: the
 * start tag in any attribute order, quoting and layout, times with their seconds left out or in
 * another zone, titles in CDATA or references, a self-closing element, a channel id in other
 * case or not among the guide's channels. The last one writes the programme twice: a duplicate
 * that a guide keeps once.
 */
const QUIRKS = [
  (p) => `<programme start="${xt(p.s)}" stop="${xt(p.e)}" channel="${p.id}"><title>${p.title}</title></programme>`,
  (p) => `<programme channel="${p.id}" stop="${xt(p.e)}" start="${xt(p.s)}"><title>${p.title}</title></programme>`,
  (p) => `<programme start='${xt(p.s)}' stop='${xt(p.e)}' channel='${p.id}'><title lang='en'>${p.title}</title></programme>`,
  (p) => `<programme\n      start = "${xt(p.s)}"\n\tstop="${xt(p.e)}"\r\n      channel="${p.id}"\n    >\n      <title\n>${p.title}</title\n>\n    </programme\n>`,
  (p) => `<programme start="${digits(p.s)} +0000" stop="${digits(p.e)} +0000" channel="${p.id}"><title>${p.title}</title></programme>`,
  (p) => `<programme start="${digits(p.s + 2 * 3600e3)}00+0200" stop="${digits(p.e - 5.5 * 3600e3)}-0530" channel="${p.id}"><title>${p.title}</title></programme>`,
  (p) => `<programme start="${xt(p.s)}" stop="${xt(p.e)}" channel="${p.id}"><title><![CDATA[${p.title} & <more>]]></title></programme>`,
  (p) => `<programme start="${xt(p.s)}" stop="${xt(p.e)}" channel="${p.id}"/>`,
  (p) => `<programme start="${xt(p.s)}" stop="${xt(p.e)}" channel="${p.id}"><title>${p.title} &#8211; &#x263A; &amp; &lt;b&gt;</title></programme>`,
  (p) => `<programme start="${xt(p.s)}" stop="${xt(p.e)}" channel="${p.id.toUpperCase()}"><title>${p.title}</title></programme>`,
  (p) => `<programme start="${xt(p.s)}" stop="${xt(p.e)}" channel="Undeclared.${p.id}"><title>${p.title}</title></programme>`,
  (p) => `${QUIRKS[0](p)}<programme start="${xt(p.s)}" stop="${xt(p.e)}" channel="${p.id}"><title>${p.title}</title></programme>`,
];

/**
 * Writes a guide of half-hour programmes (entities, CDATA, comments, multi-byte titles) to
 * `path`: for the channels `ids` names, `perChannel` programmes each from `startMs`, or without
 * `ids` channels "Ch<n>.bench" until the guide has about `mb` megabytes. With `quirks`, the
 * programmes take turns in the forms of QUIRKS instead. Resolves to its size.
 */
export async function writeGuide(path, { mb = 10, ids = null, perChannel = 200, startMs = Math.floor(Date.now() / 1800e3) * 1800e3 - 100 * 1800e3, quirks = false } = {}) {
  const out = createWriteStream(path);
  const write = (s) => (out.write(s) ? null : new Promise((r) => out.once("drain", r)));
  await write('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE tv SYSTEM "xmltv.dtd">\n<tv generator-info-name="bench">\n');
  let bytes = 0;
  for (let c = 0; ids ? c < ids.length : bytes < mb * MB; c++) {
    const id = ids ? ids[c] : `Ch${c}.bench`;
    const lines = [`  <channel id="${id}"><display-name lang="en">Channel ${c} HD</display-name><icon src="http://127.0.0.1/logo/${c}.png"/></channel>\n`];
    for (let i = 0; i < perChannel; i++) {
      const s = startMs + i * 1800e3;
      const title = TITLES[(c + i) % TITLES.length];
      if (quirks) {
        lines.push(`  ${QUIRKS[(c + i) % QUIRKS.length]({ id, s, e: s + 1800e3, title: `${title} ${i}` })}\n`);
        continue;
      }
      const desc =
        i % 4 === 0 ? `<desc lang="en"><![CDATA[Part ${i} <b>of</b> the & series]]></desc>`
        : i % 4 === 1 ? `<desc lang="en">Episode ${i} &#8211; &#x263A; ${title}</desc>`
        : i % 4 === 2 ? "<desc/>"
        : `<!-- <programme start="x"> --><desc>Line ${i}</desc>`;
      lines.push(`  <programme start="${xt(s)}" stop="${xt(s + 1800e3)}" channel="${id}" catchup-id="${c}-${i}"><title lang="en">${title} ${i}</title><sub-title>Sub ${i}</sub-title>${desc}<category>News</category></programme>\n`);
    }
    const chunk = lines.join("");
    bytes += Buffer.byteLength(chunk);
    await write(chunk);
  }
  await write("</tv>\n");
  await new Promise((r) => out.end(r));
  return bytes;
}
