import { randomBytes } from 'node:crypto';

// Test-only failure injection. A rule matches by method and path (exact or
// prefix) and may delay the request, answer with a status and body of its own,
// answer with a broken JSON body, drop the connection, or never answer.

const ACTIONS = ['status', 'body', 'json', 'malformed', 'close', 'hang'];

export function validateRule(raw) {
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) throw new Error('rule must be an object');
  const rule = {
    id: typeof raw.id === 'string' && raw.id ? raw.id : randomBytes(4).toString('hex'),
    method: raw.method ? String(raw.method).toUpperCase() : null,
    path: raw.path ? String(raw.path) : null,
    pathPrefix: raw.pathPrefix ? String(raw.pathPrefix) : null,
    times: raw.times === undefined || raw.times === null ? null : Number(raw.times),
    delayMs: raw.delayMs === undefined ? 0 : Number(raw.delayMs),
    status: raw.status === undefined ? null : Number(raw.status),
    body: raw.body === undefined ? null : String(raw.body),
    json: raw.json === undefined ? undefined : raw.json,
    contentType: raw.contentType ? String(raw.contentType) : null,
    malformed: Boolean(raw.malformed),
    close: Boolean(raw.close),
    hang: Boolean(raw.hang),
  };
  if (!rule.path && !rule.pathPrefix) throw new Error('rule needs "path" or "pathPrefix"');
  if (rule.times !== null && !(Number.isInteger(rule.times) && rule.times > 0)) throw new Error('"times" must be a positive integer');
  if (!(Number.isFinite(rule.delayMs) && rule.delayMs >= 0 && rule.delayMs <= 600000)) throw new Error('"delayMs" must be 0..600000');
  if (rule.status !== null && !(Number.isInteger(rule.status) && rule.status >= 100 && rule.status <= 599)) {
    throw new Error('"status" must be an HTTP status');
  }
  if (!rule.delayMs && !ACTIONS.some((a) => raw[a] !== undefined && raw[a] !== false)) {
    throw new Error('rule does nothing: give delayMs or an answer');
  }
  return rule;
}

export class Faults {
  constructor() {
    this.rules = [];
  }

  add(rawRules) {
    const added = (Array.isArray(rawRules) ? rawRules : [rawRules]).map(validateRule);
    this.rules.push(...added);
    return added;
  }

  clear() {
    this.rules = [];
  }

  /** The first matching rule, counted as used. */
  take(method, pathname) {
    const rule = this.rules.find(
      (r) =>
        (!r.method || r.method === method) &&
        (r.path ? r.path === pathname : pathname.startsWith(r.pathPrefix)),
    );
    if (!rule) return null;
    if (rule.times !== null && --rule.times === 0) this.rules = this.rules.filter((r) => r !== rule);
    return rule;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref?.());

/** Applies a rule; true when the rule answered (or dropped) the request itself. */
export async function applyFault(rule, req, res) {
  if (rule.delayMs) await sleep(rule.delayMs);
  if (rule.hang) {
    req.resume();
    return true;
  }
  if (rule.close) {
    req.socket.destroy();
    return true;
  }
  let body = null;
  let type = rule.contentType;
  if (rule.malformed) {
    body = rule.body ?? '{"code":0,"msg":"成功","data":{"profile":';
    type ||= 'application/json; charset=utf-8';
  } else if (rule.json !== undefined) {
    body = JSON.stringify(rule.json);
    type ||= 'application/json; charset=utf-8';
  } else if (rule.body !== null) {
    body = rule.body;
    type ||= 'text/plain; charset=utf-8';
  }
  if (body === null && rule.status === null) return false;
  req.resume();
  const payload = Buffer.from(body ?? '');
  res.writeHead(rule.status ?? 200, {
    'content-type': type || 'application/json; charset=utf-8',
    'content-length': payload.length,
    connection: 'close',
  });
  res.end(payload);
  return true;
}
