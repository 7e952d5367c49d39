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
// backend's own origin, never to a file host named in the data.
export async function downloadMaterial(url, { merchantToken, merchantBase, dir, name, signal }) {
  if (!/^https?:\/\//i.test(url)) throw new Error('资料地址不是 http(s) 地址');
  const headers = {};
  if (merchantToken && merchantBase && sameOrigin(url, merchantBase)) {
    headers.Authorization = `Bearer ${merchantToken}`;
  }
  const res = await fetch(url, { headers, signal: AbortSignal.any([signal, AbortSignal.timeout(30000)].filter(Boolean)) });
  if (!res.ok) throw new Error(`下载资料失败（HTTP ${res.status}）`);
  const declared = Number(res.headers.get('content-length'));
  if (declared > MAX_BYTES) throw new Error('资料文件过大');
  const buf = Buffer.from(await res.arrayBuffer());
  if (buf.length > MAX_BYTES) throw new Error('资料文件过大');
  if (buf.length === 0) throw new Error('资料文件为空');
  const type = String(res.headers.get('content-type') || '').split(';')[0].trim();
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const file = path.join(dir, `${name}${EXT[type] || '.bin'}`);
  fs.writeFileSync(file, buf, { mode: 0o600 });
  return file;
}

// The address for a slot: an explicit option first, then the hand-over file.
export function materialUrl(slot, facts, options) {
  const optionKey = { license: 'businessLicenseUrl', idFront: 'idCardPortraitUrl', idBack: 'idCardEmblemUrl' }[slot];
  return String(options[optionKey] || '').trim() || fileUrlFor(facts.files, slot);
}
