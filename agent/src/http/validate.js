import { AgentError } from '../errors.js';

const bad = (msg) => new AgentError(400, msg);

export function requireSessionId(body) {
  const id = body.sessionId;
  if (typeof id !== 'string' || !id.trim()) throw bad('缺少 sessionId');
  return id.trim();
}

export function optionalText(body, key) {
  const v = body[key];
  if (v === undefined || v === null) return null;
  if (typeof v !== 'string' && typeof v !== 'number') throw bad(`${key} 必须是文本`);
  return String(v).trim();
}

// Options are a flat map of text; numbers and booleans are taken as their
// text, nested values are refused rather than guessed at.
export function readOptions(body) {
  const v = body.options;
  if (v === undefined || v === null) return {};
  if (typeof v !== 'object' || Array.isArray(v)) throw bad('options 必须是对象');
  const out = {};
  for (const [k, val] of Object.entries(v)) {
    if (val === null || val === undefined) out[k] = '';
    else if (['string', 'number', 'boolean'].includes(typeof val)) out[k] = String(val);
    else throw bad(`options.${k} 必须是文本`);
  }
  return out;
}

export function readInteger(body, key, { min = -100000, max = 100000 } = {}) {
  const v = body[key];
  if (typeof v !== 'number' || !Number.isInteger(v)) throw bad(`${key} 必须是整数`);
  if (v < min || v > max) throw bad(`${key} 超出范围`);
  return v;
}

export function readLimit(query) {
  const raw = query.get('limit');
  if (raw === null || raw === '') return 100;
  if (!/^\d+$/.test(raw)) throw bad('limit 必须是正整数');
  return Math.min(Math.max(Number(raw), 1), 1000);
}
