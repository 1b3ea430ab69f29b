#!/usr/bin/env node
// Draws the program's own artwork (emblem, word mark, icons, favicons) and writes the web
// manifest. Run again after changing a shape; the outputs are committed.
//   node scripts/draw-artwork.mjs
import { deflateSync } from "node:zlib";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";

const ROOT = resolve(import.meta.dirname, "..");
const STATIC = join(ROOT, "web", "static");
const ICONS = join(ROOT, "config", "icons");

// ---- PNG, ICO, ICNS writers -------------------------------------------------------------
const CRC = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
function png(w, h, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) rgba.copy(raw, y * (w * 4 + 1) + 1, y * w * 4, (y + 1) * w * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
function ico(images) {
  const head = Buffer.alloc(6 + 16 * images.length);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(images.length, 4);
  let offset = head.length;
  images.forEach(({ size, data }, i) => {
    const e = 6 + 16 * i;
    head[e] = size >= 256 ? 0 : size;
    head[e + 1] = size >= 256 ? 0 : size;
    head.writeUInt16LE(1, e + 4);
    head.writeUInt16LE(32, e + 6);
    head.writeUInt32LE(data.length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([head, ...images.map((i) => i.data)]);
}
function icns(entries) {
  const parts = entries.map(({ type, data }) => {
    const h = Buffer.alloc(8);
    h.write(type, 0, "latin1");
    h.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([h, data]);
  });
  const body = Buffer.concat(parts);
  const h = Buffer.alloc(8);
  h.write("icns", 0, "latin1");
  h.writeUInt32BE(body.length + 8, 4);
  return Buffer.concat([h, body]);
}

// ---- shapes (unit coordinates, y down) -----------------------------------------------------
const clamp = (v) => Math.min(1, Math.max(0, v));
function segDist(px, py, ax, ay, bx, by) {
  const dx = bx - ax, dy = by - ay;
  const t = clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy));
  return Math.hypot(px - ax - t * dx, py - ay - t * dy);
}
function inPolygon(px, py, pts) {
  let inside = false;
  for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
    const [xi, yi] = pts[i], [xj, yj] = pts[j];
    if (yi > py !== yj > py && px < ((xj - xi) * (py - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

const RED = [230, 57, 70], GOLD = [245, 197, 66], WHITE = [255, 255, 255], BG = [11, 15, 20];
const CROWN = [[0.3, 0.24], [0.3, 0.09], [0.4, 0.17], [0.5, 0.05], [0.6, 0.17], [0.7, 0.09], [0.7, 0.24]];
const FEED = [0.7, 0.42];

// The emblem: a red dish (a crescent in profile) on a stand, its feed arm, signal arcs and a
// gold crown above. Returns [r, g, b, a] with a in 0..1.
function emblem(x, y) {
  const layers = [];
  // glow behind the dish
  const g = Math.hypot(x - 0.46, y - 0.6);
  layers.push([...RED, 0.35 * clamp(1 - g / 0.42) ** 2]);
  const dish = Math.hypot(x - 0.44, y - 0.6) < 0.27 && Math.hypot(x - 0.56, y - 0.5) > 0.25;
  const stand = segDist(x, y, 0.42, 0.74, 0.38, 0.9) < 0.03 || segDist(x, y, 0.27, 0.92, 0.5, 0.92) < 0.025;
  const arm = segDist(x, y, 0.47, 0.6, FEED[0], FEED[1]) < 0.018 || Math.hypot(x - FEED[0], y - FEED[1]) < 0.04;
  const a = Math.atan2(y - FEED[1], x - FEED[0]);
  const r = Math.hypot(x - FEED[0], y - FEED[1]);
  const arcs = a > -1.45 && a < -0.1 && (Math.abs(r - 0.12) < 0.018 || Math.abs(r - 0.19) < 0.018);
  if (stand) layers.push([...RED, 1]);
  if (dish) layers.push([...RED, 1]);
  if (arm) layers.push([...RED, 1]);
  if (arcs) layers.push([...RED, 1]);
  if (inPolygon(x, y, CROWN)) layers.push([...GOLD, 1]);
  return layers;
}

// Stroke letters in a 0.6 × 1 box.
const LETTERS = {
  T: [[0, 0, 0.6, 0], [0.3, 0, 0.3, 1]],
  A: [[0, 1, 0.3, 0], [0.3, 0, 0.6, 1], [0.12, 0.64, 0.48, 0.64]],
  M: [[0, 1, 0, 0], [0, 0, 0.3, 0.6], [0.3, 0.6, 0.6, 0], [0.6, 0, 0.6, 1]],
  V: [[0, 0, 0.3, 1], [0.3, 1, 0.6, 0]],
  U: [[0, 0, 0, 0.68], [0.6, 0, 0.6, 0.68]],
  R: [[0, 1, 0, 0], [0, 0, 0.32, 0], [0, 0.52, 0.32, 0.52], [0.28, 0.52, 0.6, 1]],
  O: [],
};
function letterHit(ch, x, y, t) {
  for (const [ax, ay, bx, by] of LETTERS[ch]) if (segDist(x, y, ax, ay, bx, by) < t) return true;
  const ring = (cx, cy, rx, ry, keep) => {
    const d = Math.hypot((x - cx) / rx, (y - cy) / ry);
    return keep(x, y) && Math.abs(d - 1) * Math.min(rx, ry) < t;
  };
  if (ch === "O") return ring(0.3, 0.5, 0.3, 0.5, () => true);
  if (ch === "U") return ring(0.3, 0.68, 0.3, 0.32, (_, yy) => yy >= 0.68);
  if (ch === "R") return ring(0.32, 0.26, 0.26, 0.26, (xx) => xx >= 0.32);
  return false;
}

function over(dst, [r, g, b, a]) {
  const out = dst[3] + a * (1 - dst[3]);
  if (out === 0) return [0, 0, 0, 0];
  const mix = (d, s) => (s * a + d * dst[3] * (1 - a)) / out;
  return [mix(dst[0], r), mix(dst[1], g), mix(dst[2], b), out];
}

// Renders w × h with 4 × 4 samples a pixel; paint(x, y) gives the layers at a pixel position.
function render(w, h, paint) {
  const buf = Buffer.alloc(w * h * 4);
  const S = 4;
  for (let py = 0; py < h; py++)
    for (let px = 0; px < w; px++) {
      const acc = [0, 0, 0, 0];
      for (let sy = 0; sy < S; sy++)
        for (let sx = 0; sx < S; sx++) {
          let c = [0, 0, 0, 0];
          for (const l of paint(px + (sx + 0.5) / S, py + (sy + 0.5) / S)) c = over(c, l);
          acc[0] += c[0] * c[3];
          acc[1] += c[1] * c[3];
          acc[2] += c[2] * c[3];
          acc[3] += c[3];
        }
      const i = (py * w + px) * 4;
      const a = acc[3] / (S * S);
      buf[i] = a ? Math.round(acc[0] / acc[3]) : 0;
      buf[i + 1] = a ? Math.round(acc[1] / acc[3]) : 0;
      buf[i + 2] = a ? Math.round(acc[2] / acc[3]) : 0;
      buf[i + 3] = Math.round(a * 255);
    }
  return buf;
}

// An app icon: the emblem on a dark rounded square of the window's background colour.
function icon(size) {
  return render(size, size, (x, y) => {
    const u = x / size, v = y / size;
    const q = 0.2, dx = Math.max(Math.abs(u - 0.5) - (0.5 - q), 0), dy = Math.max(Math.abs(v - 0.5) - (0.5 - q), 0);
    if (Math.hypot(dx, dy) > q) return [];
    return [[...BG, 1], ...emblem(0.1 + u * 0.8, 0.08 + v * 0.84)];
  });
}

function emblemImage(w, h) {
  return render(w, h, (x, y) => emblem(x / w, y / h));
}

function wordMark(w, h) {
  const text = "TAMO VURU";
  const left = h * 0.86;
  // The letters take what width is left after the emblem: 7.6 advances plus the last glyph.
  const cap = Math.min(h * 0.42, (w - left - h * 0.06) / (7.6 * 0.86 + 0.7));
  const top = (h - cap) / 2, advance = cap * 0.86, stroke = 0.075;
  return render(w, h, (x, y) => {
    const layers = [];
    if (x < h * 0.8) layers.push(...emblem(x / (h * 0.8), y / h));
    let cx = left;
    for (const ch of text) {
      if (ch !== " " && x >= cx - cap * 0.1 && x <= cx + cap * 0.7) {
        if (letterHit(ch, (x - cx) / cap, (y - top) / cap, stroke)) layers.push([...WHITE, 1]);
      }
      cx += ch === " " ? advance * 0.6 : advance;
    }
    return layers;
  });
}

// ---- outputs ----------------------------------------------------------------------------
function write(path, data) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, data);
  console.log(`${path.slice(ROOT.length + 1)}: ${data.length} bytes`);
}

const iconPng = (size) => png(size, size, icon(size));
write(join(STATIC, "brand", "tamo-logo.png"), png(1200, 393, wordMark(1200, 393)));
write(join(STATIC, "brand", "tamo-emblem.png"), png(410, 512, emblemImage(410, 512)));
const fav = [16, 32, 48].map((size) => ({ size, data: iconPng(size) }));
write(join(STATIC, "favicon.ico"), ico(fav));
write(join(STATIC, "favicon-32.png"), fav[1].data);
const i256 = iconPng(256), i512 = iconPng(512), i128 = iconPng(128);
write(join(STATIC, "icons", "icon-256.png"), i256);
write(join(STATIC, "icons", "icon-512.png"), i512);
write(join(STATIC, "icons", "icon-180.png"), iconPng(180));
write(
  join(STATIC, "manifest.webmanifest"),
  Buffer.from(
    JSON.stringify(
      {
        name: "Tamo VURU App",
        short_name: "Tamo VURU",
        start_url: "/",
        display: "standalone",
        background_color: "#0b0f14",
        theme_color: "#0b0f14",
        icons: [
          { src: "/icons/icon-256.png", sizes: "256x256", type: "image/png" },
          { src: "/icons/icon-512.png", sizes: "512x512", type: "image/png" },
        ],
      },
      null,
      2,
    ) + "\n",
  ),
);
write(join(ICONS, "32x32.png"), fav[1].data);
write(join(ICONS, "128x128.png"), i128);
write(join(ICONS, "128x128@2x.png"), i256);
write(join(ICONS, "icon.icns"), icns([{ type: "ic07", data: i128 }, { type: "ic08", data: i256 }, { type: "ic09", data: i512 }]));
write(join(ICONS, "icon.ico"), ico([...fav, { size: 256, data: i256 }]));
