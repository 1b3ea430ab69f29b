// The page's own language switch in the real program: `setLocale` of the built i18n module that
// the page itself imported (a second copy of the module would switch only itself), found by the
// name under which its chunk exports it.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { ROOT } from "./harness.mjs";

function pageSetLocale() {
  const dir = join(ROOT, "web/dist/_astro");
  for (const file of readdirSync(dir).filter((f) => /^i18n\.[\w-]+\.js$/.test(f))) {
    const src = readFileSync(join(dir, file), "utf8");
    const local = /[\s,;]([\w$]+)=[\w$]+\.setLocale\b/.exec(src)?.[1];
    if (!local) continue;
    const escaped = local.replace(/\$/g, "\\$");
    const renamed = new RegExp(`[{,]${escaped} as ([\\w$]+)[,}]`).exec(src)?.[1];
    const name = renamed ?? (new RegExp(`[{,]${escaped}[,}]`).test(src) ? local : null);
    if (name) return { url: `/_astro/${file}`, name };
  }
  throw new Error("no built i18n chunk exports setLocale");
}

// Switches the page in `driver` to `code` as its language list would; resolves once applied.
export async function switchPageLanguage(driver, code) {
  const { url, name } = pageSetLocale();
  const r = await driver.execAsync(`const m = await import(a[0]); await m[a[1]](a[2]); return document.documentElement.lang;`, [url, name, code]);
  if (r.ok !== code) throw new Error(`the page did not switch to ${code}: ${JSON.stringify(r)}`);
}
