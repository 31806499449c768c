// Draws the 512x512 application icon (RGBA PNG): a rounded tile with a broom-like "V" mark.
// Run once when the artwork changes: node tools/make-icon.mjs public/app-icon.png
import { deflateSync } from 'node:zlib';
import { writeFileSync } from 'node:fs';

const size = 512;
const pixels = Buffer.alloc(size * size * 4);

function crc32(buf) {
  let c, crc = 0xffffffff;
  for (let n = 0; n < buf.length; n++) {
    c = (crc ^ buf[n]) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

// Signed distance to a segment, for the anti-aliased strokes of the mark.
function segDist(px, py, ax, ay, bx, by) {
  const dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

const radius = 110, margin = 16;
for (let y = 0; y < size; y++) {
  for (let x = 0; x < size; x++) {
    const cx = Math.min(Math.max(x + 0.5, margin + radius), size - margin - radius);
    const cy = Math.min(Math.max(y + 0.5, margin + radius), size - margin - radius);
    const d = Math.hypot(x + 0.5 - cx, y + 0.5 - cy) - radius;
    const inside = Math.max(0, Math.min(1, 0.5 - d));
    if (inside <= 0) continue;
    const g = (x + y) / (2 * size);
    let r = 40 + 20 * g, gr = 110 + 90 * g, b = 230 - 40 * g;
    const stroke = Math.min(segDist(x, y, 150, 150, 256, 370), segDist(x, y, 256, 370, 362, 150)) - 34;
    const mark = Math.max(0, Math.min(1, 0.5 - stroke));
    r = r * (1 - mark) + 255 * mark;
    gr = gr * (1 - mark) + 255 * mark;
    b = b * (1 - mark) + 255 * mark;
    const i = (y * size + x) * 4;
    pixels[i] = Math.round(r);
    pixels[i + 1] = Math.round(gr);
    pixels[i + 2] = Math.round(b);
    pixels[i + 3] = Math.round(255 * inside);
  }
}

const raw = Buffer.alloc((size * 4 + 1) * size);
for (let y = 0; y < size; y++) {
  raw[y * (size * 4 + 1)] = 0;
  pixels.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
}
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(size, 0);
ihdr.writeUInt32BE(size, 4);
ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
writeFileSync(process.argv[2] ?? 'public/app-icon.png', png);
