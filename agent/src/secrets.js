import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

function readExisting(file) {
  try {
    const text = fs.readFileSync(file, 'utf8').trim();
    return text || null;
  } catch {
    return null;
  }
}

// Same rule as the app: keep a non-empty value, otherwise make 32 random bytes
// as lower-case hex and store them owner-only.
export function readOrCreate(dir, name) {
  const file = path.join(dir, name);
  const existing = readExisting(file);
  if (existing) return existing;
  const value = crypto.randomBytes(32).toString('hex');
  try {
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(file, value, { mode: 0o600 });
  } catch {
    // an unwritable folder still yields a usable value for this call
  }
  return value;
}

export function hexToBytes(text) {
  const t = String(text).trim();
  if (t.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(t)) return Buffer.alloc(0);
  return Buffer.from(t, 'hex');
}

export function keyFromText(text) {
  const bytes = hexToBytes(text);
  if (bytes.length === 32) return bytes;
  return crypto.createHash('sha256').update(String(text), 'utf8').digest();
}

// Token source: the environment first, else the per-user file. The file is
// re-read on each call so a token the app rewrites takes effect at once.
export function tokenProvider(cfg) {
  if (cfg.authToken) {
    const fixed = cfg.authToken;
    return () => fixed;
  }
  return () => readOrCreate(cfg.secretDir, 'agent-token');
}

export function dataKey(cfg) {
  return keyFromText(readOrCreate(cfg.secretDir, 'agent-data-key'));
}

export function legacyKey(cfg) {
  return crypto.createHash('sha256').update(cfg.legacyPassphrase, 'utf8').digest();
}
