import fs from 'node:fs';
import path from 'node:path';
import { decryptEnvelope } from './envelope.js';

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// Reads one hand-over file. Missing or empty → null; anything damaged throws
// with a message that names the file but never its content.
export function readDataFile(file, keys) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw new Error(`${path.basename(file)} 读取失败：${err.code || err.message}`);
  }
  if (!text.trim()) return null;
  let plain;
  try {
    plain = decryptEnvelope(text, keys);
  } catch (err) {
    throw new Error(`${path.basename(file)} ${err.message}`);
  }
  let value;
  try {
    value = JSON.parse(plain);
  } catch {
    throw new Error(`${path.basename(file)} 不是有效的 JSON`);
  }
  if (!isObject(value)) throw new Error(`${path.basename(file)} 不是 JSON 对象`);
  return value;
}

export function loadHandOver(profileDir, keys) {
  const result = { profile: null, contact: null, errors: [] };
  for (const [slot, name] of [['profile', 'Profile.json'], ['contact', 'data.json']]) {
    try {
      result[slot] = readDataFile(path.join(profileDir, name), keys);
    } catch (err) {
      result.errors.push({ file: name, error: err.message });
    }
  }
  return result;
}
