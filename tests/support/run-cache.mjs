// Fixtures that cost time to make (encoded media, page-module bundles), made once per test run
// and shared by every test process of it. A run (scripts/test) names its folder in
// TAMO_TEST_RUN_DIR and removes it at the end; a file run on its own gets a folder of its own,
// removed when its process exits.
import { createHash } from "node:crypto";
import { existsSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statSync, copyFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let runDir = null;
export function runFolder() {
  if (runDir) return runDir;
  if (process.env.TAMO_TEST_RUN_DIR) {
    runDir = process.env.TAMO_TEST_RUN_DIR;
    mkdirSync(runDir, { recursive: true });
  } else {
    runDir = mkdtempSync(join(tmpdir(), "tamo-test-run-"));
    const own = runDir;
    process.once("exit", () => rmSync(own, { recursive: true, force: true }));
  }
  return runDir;
}

export function recipeHash(...parts) {
  const h = createHash("sha256");
  for (const p of parts) h.update(typeof p === "string" ? p : JSON.stringify(p)).update("\0");
  return h.digest("hex").slice(0, 16);
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === "EPERM";
  }
}

// The folder of fixture `name` made by `build(dir)` from the recipe `hash`: built by the first
// process that asks, while the others wait for it. A builder that died leaves its claim behind;
// the next process that finds the claim's owner gone builds in its place. Callers treat the
// folder as read-only: it is the whole run's.
export async function cachedFolder(name, hash, build) {
  const base = join(runFolder(), "fixtures");
  mkdirSync(base, { recursive: true });
  const done = join(base, `${name}-${hash}`);
  const claim = `${done}.claim`;
  for (;;) {
    if (existsSync(done)) return done;
    try {
      mkdirSync(claim);
    } catch (e) {
      if (e.code !== "EEXIST") throw e;
      let owner = 0;
      let age = 0;
      try {
        age = Date.now() - statSync(claim).mtimeMs;
        owner = Number(readFileSync(join(claim, "pid"), "utf8"));
      } catch {}
      // A claim without its pid yet is being made this instant (or by a process that died at
      // once); one whose owner ended is stale.
      if ((owner && !alive(owner)) || (!owner && age > 30000)) rmSync(claim, { recursive: true, force: true });
      else await sleep(100);
      continue;
    }
    writeFileSync(join(claim, "pid"), String(process.pid));
    const work = `${done}.work-${process.pid}`;
    try {
      rmSync(work, { recursive: true, force: true });
      mkdirSync(work);
      await build(work);
      renameSync(work, done);
    } catch (e) {
      rmSync(work, { recursive: true, force: true });
      throw e;
    } finally {
      rmSync(claim, { recursive: true, force: true });
    }
    return done;
  }
}

// A text made by `build()` (a bundle), cached under `name` and its recipe hash.
export async function cachedText(name, hash, build) {
  const dir = await cachedFolder(name, hash, async (work) => writeFileSync(join(work, "text"), await build()));
  return readFileSync(join(dir, "text"), "utf8");
}

// A private copy of a shared folder made of hard links (plain copies across file systems): a
// test may add files to it, and a program under test sees real files, not links out of it.
export function linkTree(from, to) {
  mkdirSync(to, { recursive: true });
  for (const e of readdirSync(from, { withFileTypes: true })) {
    const a = join(from, e.name);
    const b = join(to, e.name);
    if (e.isDirectory()) linkTree(a, b);
    else {
      try {
        linkSync(a, b);
      } catch (err) {
        if (err.code !== "EXDEV" && err.code !== "EPERM") throw err;
        copyFileSync(a, b);
      }
    }
  }
  return to;
}

// A fingerprint of the web sources a bundle can be made of (names, sizes, times), taken once
// per process: a bundle cached by an earlier process is reused only while they stand.
let webPrint = null;
export function webSourcesPrint(webRoot) {
  if (webPrint) return webPrint;
  const h = createHash("sha256");
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true }).sort((x, y) => (x.name < y.name ? -1 : 1))) {
      if (e.name === "node_modules" || e.name === "dist" || e.name === ".astro") continue;
      const p = join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else {
        const s = statSync(p);
        h.update(`${p}\0${s.size}\0${s.mtimeMs}\n`);
      }
    }
  };
  walk(webRoot);
  webPrint = h.digest("hex").slice(0, 16);
  return webPrint;
}
