#!/usr/bin/env node
// Runs end-to-end test files in parallel lanes, each file in a test process of its own, and
// reports each file, the slowest ones and one count line that scripts/test reads:
//   node scripts/run-e2e.mjs --lanes 4 --limit 1800 --log DIR tests/e2e/*.test.mjs
//
// A file fails when a test of it fails, when it runs past its limit, or when a process it
// started is still running after it ended (named, then killed). A run that failed in at most
// three files runs those once more, alone: a test that then passes is reported by name as
// flaky, so it is seen and mended, and does not fail the run.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, mkdirSync, readFileSync, statSync, writeFileSync, createWriteStream } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ownedProcesses } from "../tests/support/processes.mjs";

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  if (i < 0) return fallback;
  const [v] = args.splice(i, 2).slice(1);
  return v;
};
const lanes = Math.max(1, Number(opt("lanes", 1)));
const limitS = Number(opt("limit", 1800));
const logDir = opt("log", null) ?? mkdtempSync(join(tmpdir(), "e2e-logs-"));
const timesFile = opt("times", null);
const files = args;
mkdirSync(logDir, { recursive: true });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Earlier runs' times order the files longest first, so that a long file does not start last;
// without them, a file's size stands in for its time.
const known = (() => {
  try {
    return timesFile ? JSON.parse(readFileSync(timesFile, "utf8")) : {};
  } catch {
    return {};
  }
})();
const weight = (f) => known[f] ?? statSync(f).size / 1000;

// The counts and failed tests of a TAP log (the runner's closing lines count top-level tests).
function readTap(text) {
  const count = (what) => Number(text.match(new RegExp(`^# ${what} (\\d+)$`, "gm"))?.at(-1)?.split(" ")[2] ?? NaN);
  const failed = [...text.matchAll(/^not ok \d+ - (.*)$/gm)].map((m) => m[1]);
  return { pass: count("pass"), fail: count("fail"), failed };
}

async function runFile(file, tag) {
  const owner = `${tag}-${randomBytes(4).toString("hex")}`;
  const log = join(logDir, `${file.replace(/[^A-Za-z0-9.-]+/g, "_")}.${tag}.log`);
  const out = createWriteStream(log);
  const started = Date.now();
  const proc = spawn(process.execPath, ["--test", "--test-force-exit", "--test-reporter=tap", "--test-timeout=600000", file], {
    env: { ...process.env, TAMO_TEST_OWNER: owner },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  proc.stdout.pipe(out, { end: false });
  proc.stderr.pipe(out, { end: false });
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    try {
      process.kill(-proc.pid, "SIGTERM");
    } catch {}
    setTimeout(() => {
      try {
        process.kill(-proc.pid, "SIGKILL");
      } catch {}
    }, 30000).unref();
  }, limitS * 1000);
  const code = await new Promise((res) => proc.once("close", (c, sig) => res(sig ? `signal ${sig}` : c)));
  clearTimeout(timer);
  await new Promise((r) => out.end(r));
  const seconds = (Date.now() - started) / 1000;
  // What the file's process did not end itself (a process killed on its limit ends nothing).
  let left = ownedProcesses(owner);
  for (const end = Date.now() + 5000; left.length && Date.now() < end; left = ownedProcesses(owner)) await sleep(100);
  for (const { pid } of left) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
  const text = readFileSync(log, "utf8");
  const tap = readTap(text);
  const problems = [];
  if (timedOut) problems.push(`stopped at its limit of ${limitS} s`);
  if (left.length) problems.push(`left running: ${left.map((p) => `${p.name} (${p.pid})`).join(", ")}`);
  if (Number.isNaN(tap.pass)) problems.push(`no test counts (exit ${code})`);
  const ok = !problems.length && code === 0 && tap.fail === 0;
  return { file, seconds, ok, code, text, problems, pass: tap.pass || 0, fail: ok ? 0 : Math.max(1, tap.fail || 0), failed: tap.failed };
}

async function runAll(list, width, tag) {
  const queue = [...list];
  const results = [];
  const lane = async () => {
    for (let f; (f = queue.shift()); ) {
      const r = await runFile(f, tag);
      results.push(r);
      const counts = `${r.pass} passed${r.fail ? `, ${r.fail} failed` : ""}`;
      console.log(`${r.ok ? "ok  " : "FAIL"} ${r.seconds.toFixed(1).padStart(7)} s  ${f}  (${counts})`);
      if (!r.ok) {
        for (const p of r.problems) console.log(`     ${p}`);
        console.log(r.text.replace(/^/gm, "     | "));
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(width, list.length) }, lane));
  return results;
}

const order = [...files].sort((a, b) => weight(b) - weight(a));
const started = Date.now();
const results = await runAll(order, lanes, "run");
let passed = results.reduce((n, r) => n + r.pass, 0);
let failed = results.reduce((n, r) => n + r.fail, 0);
const bad = results.filter((r) => !r.ok);
const flaky = [];
if (bad.length >= 1 && bad.length <= 3 && bad.every((r) => !r.problems.some((p) => p.startsWith("stopped")))) {
  console.log(`== running again alone: ${bad.map((r) => r.file).join(" ")}`);
  const again = await runAll(bad.map((r) => r.file), 1, "again");
  if (again.every((r) => r.ok)) {
    for (const r of bad) flaky.push(...(r.failed.length ? r.failed.map((n) => `${r.file}: ${n}`) : [`${r.file}: ${r.problems.join("; ")}`]));
    passed = results.filter((r) => r.ok).reduce((n, r) => n + r.pass, 0) + again.reduce((n, r) => n + r.pass, 0);
    failed = 0;
  }
}

console.log(`\n== the ten slowest files (of ${results.length}, ${((Date.now() - started) / 1000).toFixed(0)} s on ${lanes} lanes)`);
for (const r of [...results].sort((a, b) => b.seconds - a.seconds).slice(0, 10)) console.log(`${r.seconds.toFixed(1).padStart(8)} s  ${r.file}`);
if (flaky.length) {
  console.log("\n== flaky: failed in the full run and passed alone (each a defect to mend):");
  for (const f of flaky) console.log(`  flaky: ${f}`);
}
if (timesFile) {
  const times = { ...known };
  for (const r of results) times[r.file] = Math.round(r.seconds);
  try {
    writeFileSync(timesFile, JSON.stringify(times, null, 1) + "\n");
  } catch {}
}
console.log(`e2e counts: ${passed} passed, ${failed} failed`);
process.exit(failed || (bad.length && !flaky.length) ? 1 : 0);
