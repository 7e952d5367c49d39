import { randomBytes } from 'node:crypto';
import { DIGEST_FAULTS, MANIFEST_PATH, MEMBERS } from './manifest.js';

// Failure rules. A rule matches by method and path (exact, prefix, or every
// app-facing path when it names neither) and carries one or more effects.
// Every matching rule applies; for the same effect the later rule wins, so a
// global trickle and a per-path wrong digest combine.

const MATCH_KEYS = ['id', 'method', 'path', 'pathPrefix', 'times'];
// Effects that rewrite manifest members only make sense on the manifest.
const MANIFEST_EFFECTS = ['digest', 'urlVersion', 'wrongTypes'];
const EFFECTS = ['delayMs', 'hang', 'status', 'body', 'contentType', 'html', 'redirect', 'corrupt', 'chunked', 'trickle', 'cut', 'endless', ...MANIFEST_EFFECTS];
const REDIRECTS = [301, 302, 303, 307, 308];

const TRICKLE_DEFAULTS = { chunkBytes: 1024, delayMs: 50 };

function wholeNumber(value, min, max) {
  return Number.isInteger(value) && value >= min && value <= max;
}

export function validateRule(raw) {
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) throw new Error('a rule must be an object');
  // A misspelt effect would silently do nothing and the test would pass for the wrong reason.
  const unknown = Object.keys(raw).filter((k) => !MATCH_KEYS.includes(k) && !EFFECTS.includes(k));
  if (unknown.length) throw new Error(`unknown rule setting ${unknown.map((k) => `"${k}"`).join(', ')}`);

  const rule = {
    id: raw.id === undefined ? randomBytes(4).toString('hex') : raw.id,
    method: raw.method === undefined ? null : String(raw.method).toUpperCase(),
    path: raw.path ?? null,
    pathPrefix: raw.pathPrefix ?? null,
    times: raw.times ?? null,
    effects: {},
  };
  if (typeof rule.id !== 'string' || !rule.id) throw new Error('"id" must be a non-empty string');
  for (const key of ['path', 'pathPrefix']) {
    if (rule[key] !== null && (typeof rule[key] !== 'string' || !rule[key].startsWith('/'))) {
      throw new Error(`"${key}" must be a string starting with "/"`);
    }
  }
  if (rule.path !== null && rule.pathPrefix !== null) throw new Error('give "path" or "pathPrefix", not both');
  if (rule.times !== null && !wholeNumber(rule.times, 1, 1e9)) throw new Error('"times" must be a positive whole number');

  const fx = rule.effects;
  for (const key of EFFECTS) if (raw[key] !== undefined && raw[key] !== false) fx[key] = raw[key];
  if (!Object.keys(fx).length) throw new Error(`the rule does nothing: give one of ${EFFECTS.join(', ')}`);

  if (fx.delayMs !== undefined && !wholeNumber(fx.delayMs, 0, 600000)) throw new Error('"delayMs" must be 0..600000');
  for (const key of ['hang', 'html', 'corrupt', 'chunked', 'endless']) {
    if (fx[key] !== undefined && fx[key] !== true) throw new Error(`"${key}" must be true or false`);
  }
  if (fx.status !== undefined && !wholeNumber(fx.status, 200, 599)) throw new Error('"status" must be an HTTP status 200..599');
  for (const key of ['body', 'contentType', 'redirect']) {
    if (fx[key] !== undefined && typeof fx[key] !== 'string') throw new Error(`"${key}" must be a string`);
  }
  if (fx.html && fx.body !== undefined) throw new Error('give "html" or "body", not both');
  if (fx.redirect !== undefined) {
    if (fx.status === undefined) fx.status = 302;
    if (!REDIRECTS.includes(fx.status)) throw new Error(`a redirect needs one of the statuses ${REDIRECTS.join(', ')}`);
  }
  if (fx.cut !== undefined && fx.cut !== true && !wholeNumber(fx.cut, 0, Number.MAX_SAFE_INTEGER)) {
    throw new Error('"cut" must be true (half the body) or the number of body bytes to send');
  }
  if (fx.trickle !== undefined) fx.trickle = validateTrickle(fx.trickle);
  if (fx.endless && fx.cut !== undefined) throw new Error('give "endless" or "cut", not both');

  if (fx.digest !== undefined && !DIGEST_FAULTS.includes(fx.digest)) {
    throw new Error(`"digest" must be one of ${DIGEST_FAULTS.join(', ')}`);
  }
  if (fx.urlVersion !== undefined && fx.urlVersion !== true && !(typeof fx.urlVersion === 'string' && /^\d+\.\d+\.\d+$/.test(fx.urlVersion))) {
    throw new Error('"urlVersion" must be true (next patch version) or a version X.Y.Z');
  }
  if (fx.wrongTypes !== undefined && fx.wrongTypes !== true) {
    if (!Array.isArray(fx.wrongTypes) || !fx.wrongTypes.length || fx.wrongTypes.some((m) => !MEMBERS.includes(m))) {
      throw new Error(`"wrongTypes" must be true or a list of members from ${MEMBERS.join(', ')}`);
    }
  }
  rule.manifestOnly = MANIFEST_EFFECTS.some((k) => fx[k] !== undefined);
  if (rule.manifestOnly && !couldMatch(rule, MANIFEST_PATH)) {
    throw new Error(`${MANIFEST_EFFECTS.join(', ')} only apply to ${MANIFEST_PATH}`);
  }
  return rule;
}

function validateTrickle(value) {
  if (value === true) return { ...TRICKLE_DEFAULTS };
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new Error('"trickle" must be true or {chunkBytes, delayMs}');
  }
  const extra = Object.keys(value).filter((k) => !(k in TRICKLE_DEFAULTS));
  if (extra.length) throw new Error(`unknown trickle setting "${extra[0]}"`);
  const trickle = { ...TRICKLE_DEFAULTS, ...value };
  if (!wholeNumber(trickle.chunkBytes, 1, 16 * 1024 * 1024)) throw new Error('"trickle.chunkBytes" must be 1..16777216');
  if (!wholeNumber(trickle.delayMs, 0, 60000)) throw new Error('"trickle.delayMs" must be 0..60000');
  return trickle;
}

function couldMatch(rule, pathname) {
  if (rule.path !== null) return rule.path === pathname;
  if (rule.pathPrefix !== null) return pathname.startsWith(rule.pathPrefix);
  return true;
}

export function publicRule(rule) {
  const out = { id: rule.id };
  if (rule.method) out.method = rule.method;
  if (rule.path !== null) out.path = rule.path;
  if (rule.pathPrefix !== null) out.pathPrefix = rule.pathPrefix;
  if (rule.times !== null) out.times = rule.times;
  return { ...out, ...rule.effects };
}

export class Faults {
  constructor() {
    this.rules = [];
  }

  add(rawRules) {
    const added = (Array.isArray(rawRules) ? rawRules : [rawRules]).map(validateRule);
    const ids = new Set(this.rules.map((r) => r.id));
    for (const rule of added) {
      if (ids.has(rule.id)) throw new Error(`a rule with id "${rule.id}" exists already`);
      ids.add(rule.id);
    }
    this.rules.push(...added);
    return added;
  }

  clear() {
    this.rules = [];
  }

  /** Merged effects of every rule matching this request, each counted as used. */
  take(method, pathname) {
    const matched = this.rules.filter(
      (r) =>
        (!r.method || r.method === method || (r.method === 'GET' && method === 'HEAD')) &&
        couldMatch(r, pathname) &&
        (!r.manifestOnly || pathname === MANIFEST_PATH),
    );
    for (const rule of matched) {
      if (rule.times !== null && --rule.times === 0) this.rules = this.rules.filter((r) => r !== rule);
    }
    return { ids: matched.map((r) => r.id), effects: Object.assign({}, ...matched.map((r) => r.effects)) };
  }
}
