// What the benches of the real program share: the engine's processes below the driver and their
// memory from /proc, generated XMLTV guides, and Live TV's search typed key by key.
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

/** CPU seconds (user + system) a process has used: of all its threads, or of its main thread
 * alone (the page's thread in a web process). Unlike a clock, it hardly moves with the load of
 * the machine. */
export function cpuSeconds(pid, { mainThread = false } = {}) {
  try {
    const stat = readFileSync(mainThread ? `/proc/${pid}/task/${pid}/stat` : `/proc/${pid}/stat`, "utf8");
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(f[11]) + Number(f[12])) / 100;
  } catch {
    return 0;
  }
}

/** What `pids` used from `before` (pid → seconds, as `cpuTotals` gives) until now. */
export const cpuTotals = (pids, o) => new Map(pids.map((pid) => [pid, cpuSeconds(pid, o)]));
export const cpuSince = (before, pids, o) => pids.reduce((sum, pid) => sum + cpuSeconds(pid, o) - (before.get(pid) ?? 0), 0);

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
 * `ids` channels "Ch<n>.bench" until the guide has about `mb` megabytes; with `ids` and `fill`,
 * such channels after those of `ids` until then (the channels of a guide that the list does not
 * have). With `quirks`, the programmes take turns in the forms of QUIRKS instead. Resolves to
 * its size.
 */
export async function writeGuide(path, { mb = 10, ids = null, fill = false, perChannel = 200, startMs = Math.floor(Date.now() / 1800e3) * 1800e3 - 100 * 1800e3, quirks = false } = {}) {
  const out = createWriteStream(path);
  const write = (s) => (out.write(s) ? null : new Promise((r) => out.once("drain", r)));
  await write('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE tv SYSTEM "xmltv.dtd">\n<tv generator-info-name="bench">\n');
  let bytes = 0;
  for (let c = 0; ids && c < ids.length ? true : (!ids || fill) && bytes < mb * MB; c++) {
    const id = ids && c < ids.length ? ids[c] : `Ch${c}.bench`;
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

// ---- Live TV search --------------------------------------------------------------------------

export const SEARCH_QUERY = "france";

// One round: the search cleared, then the query typed key by key. Each key sets the field's
// value and sends the "input" event the field sends for a typed key; the key is done when the
// status line is written again (the list writes it with the rows, in the same task) and the
// shown list is that key's answer. A pause after each key stands for the typist.
const SEARCH_ROUND = `
const [query, pauseMs] = a;
const search = document.getElementById("search");
const status = document.getElementById("list-status");
const hook = window.__xtLiveTv;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const norm = (s) => s.normalize("NFKD").replace(/[\\u0300-\\u036f]/g, "").toLowerCase();
search.value = "";
search.dispatchEvent(new Event("input", { bubbles: true }));
const whole = Number(status.dataset.channelCount);
await new Promise((done) => { const t = () => (hook.getShown().length === whole ? done() : setTimeout(t, 20)); t(); });
await sleep(300);
const gaps = [];
let last = performance.now();
let typing = true;
const frame = (t) => { gaps.push(t - last); last = t; if (typing) requestAnimationFrame(frame); };
requestAnimationFrame((t) => { last = t; requestAnimationFrame(frame); });
await sleep(100);
// The same span with no key: the frame rhythm of the page and the machine on their own.
const idleFrom = gaps.length;
await sleep(query.length * (pauseMs + 30));
const idleGaps = gaps.splice(idleFrom);
const keys = [];
for (let k = 1; k <= query.length; k++) {
  const text = query.slice(0, k);
  const matches = (c) => norm(c.name + " " + c.category).includes(text);
  const took = await new Promise((done) => {
    let t0 = 0;
    const seen = new MutationObserver(() => {
      const s = hook.getShown();
      if (search.value === text && s.length > 0 && s.length < whole && s.slice(0, 50).every(matches)) {
        seen.disconnect();
        done(performance.now() - t0);
      }
    });
    seen.observe(status, { childList: true, characterData: true, subtree: true });
    t0 = performance.now();
    search.value = text;
    search.dispatchEvent(new InputEvent("input", { bubbles: true, data: query[k - 1], inputType: "insertText" }));
  });
  keys.push(took);
  await sleep(pauseMs);
}
typing = false;
return { keys, longestFrame: Math.max(...gaps), idleFrame: Math.max(...idleGaps), shown: hook.getShown().length };`;

export const quantile = (xs, p) => {
  const s = [...xs].sort((x, y) => x - y);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
};

/**
 * `rounds` rounds of SEARCH_QUERY typed on the open Live TV page of driver `d`: every key's time
 * to its rows, the longest frame while typing and over as long a span with no key, and the
 * number of channels the whole query shows. `onRound(r, round)` sees each round.
 */
export async function searchRounds(d, rounds, onRound = () => {}, pauseMs = 120) {
  const keys = [];
  let longest = 0;
  let idle = 0;
  let shown = 0;
  for (let r = 0; r < rounds; r++) {
    const res = await d.execAsync(SEARCH_ROUND, [SEARCH_QUERY, pauseMs], 600000);
    if (!res.ok) throw new Error(res.err);
    keys.push(...res.ok.keys);
    longest = Math.max(longest, res.ok.longestFrame);
    idle = Math.max(idle, res.ok.idleFrame);
    shown = res.ok.shown;
    onRound(r, res.ok);
  }
  return { keys, longest, idle, shown };
}

/**
 * A loopback server that makes a body of `size` bytes on the fly (nothing on disk), answering
 * every path; `url(path)` names one of them.
 */
export async function startBodyServer(size, contentType) {
  const { createServer } = await import("node:http");
  const piece = Buffer.alloc(1 << 20);
  for (let i = 0; i < piece.length; i++) piece[i] = (i * 7) & 0xff;
  const server = createServer((req, res) => {
    res.writeHead(200, { "content-type": contentType, "content-length": size });
    let sent = 0;
    const pump = () => {
      while (sent < size) {
        const n = Math.min(piece.length, size - sent);
        sent += n;
        if (!res.write(n === piece.length ? piece : piece.subarray(0, n))) return res.once("drain", pump);
      }
      res.end();
    };
    pump();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: (path) => `http://127.0.0.1:${server.address().port}${path}`, close: () => server.close() };
}
