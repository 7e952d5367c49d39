import crypto from 'node:crypto';

const PREFIX = 'AGENT1:';

export function encryptToEnvelope(text, key) {
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
  const body = Buffer.concat([cipher.update(Buffer.from(text, 'utf8')), cipher.final()]);
  return PREFIX + Buffer.concat([nonce, body, cipher.getAuthTag()]).toString('base64');
}

function tryDecrypt(raw, key) {
  const nonce = raw.subarray(0, 12);
  const tag = raw.subarray(raw.length - 16);
  const decipher = crypto.createDecipheriv('aes-256-gcm', key, nonce);
  decipher.setAuthTag(tag);
  return Buffer.concat([decipher.update(raw.subarray(12, raw.length - 16)), decipher.final()]);
}

// Plain text passes through; an envelope is opened with the user's key, then
// with the legacy key that older releases wrote with.
export function decryptEnvelope(text, keys) {
  const t = String(text).trim();
  if (!t.startsWith(PREFIX)) return t;
  const b64 = t.slice(PREFIX.length);
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(b64)) throw new Error('数据文件不是有效的 Base64');
  const raw = Buffer.from(b64, 'base64');
  if (raw.length < 28) throw new Error('数据文件内容过短');
  let last;
  for (const key of keys) {
    if (!key) continue;
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(tryDecrypt(raw, key));
    } catch (err) {
      last = err;
    }
  }
  throw new Error(`数据文件无法解密：${last?.message ?? '没有可用的密钥'}`);
}
