// Packs PNG images into one .ico file (PNG-compressed entries, Windows Vista and later).
// Usage: node make_ico.mjs --out zestrel.ico a-16.png a-32.png ... (each square, at most 256 px)
import { readFileSync, writeFileSync } from "node:fs";

const args = process.argv.slice(2);
const outAt = args.indexOf("--out");
if (outAt < 0 || !args[outAt + 1]) throw new Error("usage: make_ico.mjs --out file.ico image.png...");
const out = args[outAt + 1];
const inputs = args.filter((_, i) => i !== outAt && i !== outAt + 1);

const images = inputs.map((path) => {
  const png = readFileSync(path);
  if (png.readUInt32BE(0) !== 0x89504e47) throw new Error(`${path} is not a PNG`);
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  if (width !== height || width > 256) throw new Error(`${path}: ${width}x${height} cannot be an icon image`);
  return { png, size: width };
}).sort((a, b) => a.size - b.size);

const header = Buffer.alloc(6 + 16 * images.length);
header.writeUInt16LE(0, 0);
header.writeUInt16LE(1, 2); // icon
header.writeUInt16LE(images.length, 4);
let offset = header.length;
images.forEach(({ png, size }, i) => {
  const at = 6 + 16 * i;
  header.writeUInt8(size === 256 ? 0 : size, at);
  header.writeUInt8(size === 256 ? 0 : size, at + 1);
  header.writeUInt8(0, at + 2); // no palette
  header.writeUInt8(0, at + 3);
  header.writeUInt16LE(1, at + 4); // planes
  header.writeUInt16LE(32, at + 6); // bits per pixel
  header.writeUInt32LE(png.length, at + 8);
  header.writeUInt32LE(offset, at + 12);
  offset += png.length;
});
writeFileSync(out, Buffer.concat([header, ...images.map((i) => i.png)]));
