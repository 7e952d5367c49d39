import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const ZIP_LOCAL = 0x04034b50;
const ZIP_CENTRAL = 0x02014b50;
const ZIP_END = Buffer.from([0x50, 0x4b, 0x05, 0x06]);

// The entries of a zip archive, inflated, read from its central directory
// (the local headers of a streamed zip carry no sizes).
export function unzip(buf) {
  const end = buf.lastIndexOf(ZIP_END);
  if (end < 0) return [];
  const count = buf.readUInt16LE(end + 10);
  let p = buf.readUInt32LE(end + 16);
  const out = [];
  for (let i = 0; i < count && buf.readUInt32LE(p) === ZIP_CENTRAL; i += 1) {
    const method = buf.readUInt16LE(p + 10);
    const size = buf.readUInt32LE(p + 20);
    const nameLen = buf.readUInt16LE(p + 28);
    const local = buf.readUInt32LE(p + 42);
    const name = buf.toString('utf8', p + 46, p + 46 + nameLen);
    const start = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28);
    const raw = buf.subarray(start, start + size);
    out.push({ name, data: method === 8 ? zlib.inflateRawSync(raw) : raw });
    p += 46 + nameLen + buf.readUInt16LE(p + 30) + buf.readUInt16LE(p + 32);
  }
  return out;
}

function* files(dir) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) yield* files(p);
    else if (e.isFile()) yield p;
  }
}

// Every file under `root` holding `needle` as UTF-8 or UTF-16 text, looking
// into zip entries and gzip streams too; a hit inside an archive reads
// `file!entry`.
export function findText(root, needle) {
  const forms = [Buffer.from(needle, 'utf8'), Buffer.from(needle, 'utf16le')];
  const hits = [];
  let scanned = 0;
  const look = (label, buf, depth) => {
    scanned += 1;
    if (forms.some((f) => buf.includes(f))) hits.push(label);
    if (depth > 2 || buf.length < 4) return;
    if (buf.readUInt32LE(0) === ZIP_LOCAL) {
      for (const e of unzip(buf)) look(`${label}!${e.name}`, e.data, depth + 1);
    } else if (buf[0] === 0x1f && buf[1] === 0x8b) {
      let plain = null;
      try {
        plain = zlib.gunzipSync(buf);
      } catch {
        // not gzip after all
      }
      if (plain) look(`${label}!gunzip`, plain, depth + 1);
    }
  };
  for (const f of files(root)) look(path.relative(root, f), fs.readFileSync(f), 0);
  return { hits, scanned };
}
