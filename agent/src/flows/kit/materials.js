import fs from 'node:fs';
import path from 'node:path';

const MAX_BYTES = 20 * 1024 * 1024;

// Material slots and the names the backend files them under.
export const SLOTS = {
  license: ['license', 'businessLicense', '营业执照'],
  idFront: ['idFront', '身份证正面', '身份证人像页', '法人身份证正面', '身份证人像面'],
  idBack: ['idBack', '身份证反面', '身份证国徽页', '法人身份证反面', '身份证背面', '身份证国徽面'],
};

const EXT = { 'image/png': '.png', 'image/jpeg': '.jpg', 'application/pdf': '.pdf', 'image/webp': '.webp' };

function fileUrlFor(files, slot) {
  const names = SLOTS[slot];
  const hit = files.find((f) => {
    const label = String(f.field ?? f.fileType ?? '').trim();
    const scope = String(f.scope ?? 'common').trim() || 'common';
    return scope === 'common' && names.includes(label);
  });
  return hit ? String(hit.url || '').trim() : '';
}

function sameOrigin(a, b) {
  try {
    return new URL(a).origin === new URL(b).origin;
  } catch {
    return false;
  }
}

// Downloads one material. The merchant token goes only to the merchant
// backend's own origin, never to a file host named in the data. The size is
// counted while the body streams: a host that sends no length (or lies about
// it) cannot fill memory or disk.
export async function downloadMaterial(url, { merchantToken, merchantBase, dir, name, signal, maxBytes = MAX_BYTES }) {
  if (!/^https?:\/\//i.test(url)) throw new Error('资料地址不是 http(s) 地址');
  const headers = {};
  if (merchantToken && merchantBase && sameOrigin(url, merchantBase)) {
    headers.Authorization = `Bearer ${merchantToken}`;
  }
  const cut = new AbortController();
  const res = await fetch(url, {
    headers,
    signal: AbortSignal.any([signal, cut.signal, AbortSignal.timeout(30000)].filter(Boolean)),
  });
  const tooBig = () => {
    cut.abort();
    return new Error(`资料文件过大（上限 ${maxBytes} 字节）`);
  };
  if (!res.ok) {
    cut.abort();
    throw new Error(`下载资料失败（HTTP ${res.status}）`);
  }
  if (Number(res.headers.get('content-length')) > maxBytes) throw tooBig();
  const chunks = [];
  let size = 0;
  for await (const chunk of res.body ?? []) {
    size += chunk.length;
    if (size > maxBytes) throw tooBig();
    chunks.push(chunk);
  }
  if (size === 0) throw new Error('资料文件为空');
  // a stopped session has already cleared its folder; write nothing after that
  signal?.throwIfAborted();
  const type = String(res.headers.get('content-type') || '').split(';')[0].trim();
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const file = path.join(dir, `${name}${EXT[type] || '.bin'}`);
  fs.writeFileSync(file, Buffer.concat(chunks, size), { mode: 0o600 });
  return file;
}

// The address for a slot: an explicit option first, then the hand-over file.
export function materialUrl(slot, facts, options) {
  const optionKey = { license: 'businessLicenseUrl', idFront: 'idCardPortraitUrl', idBack: 'idCardEmblemUrl' }[slot];
  return String(options[optionKey] || '').trim() || fileUrlFor(facts.files, slot);
}
