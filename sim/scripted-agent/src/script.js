// A script: canned answers per route, consumed in order; once a route's queue
// is used up the route behaves as the default session machine again.

export const ROUTES = [
  'GET /health',
  'GET /api/session/current',
  'POST /api/session/start',
  'POST /api/session/resume',
  'POST /api/session/retry',
  'POST /api/session/stop',
  'GET /api/session/logs',
  'GET /api/display/primary-work-area',
  'POST /api/window/layout',
  'POST /api/system/shutdown',
];

const TOP_KEYS = ['note', 'auth', 'workArea', 'routes', 'refuseSockets', 'session'];
const ANSWER_KEYS = ['note', 'times', 'repeat', 'delayMs', 'hang', 'drop', 'raw', 'rawBase64', 'contentType',
  'status', 'code', 'message', 'data', 'replace', 'events'];
const EVENT_KEYS = ['note', 'delayMs', 'event', 'level', 'message', 'payload', 'set', 'omit', 'timestamp', 'rawFrame'];
export const SET_KEYS = ['status', 'currentStep', 'lastError', 'retryable', 'retryMode', 'retryStepCode',
  'retryStepName', 'retryStepIndex', 'siteStatuses', 'platform'];
const OMITTABLE = ['event', 'timestamp', 'level', 'message', 'sessionId', 'payload'];
export const AUTH_MODES = ['check', 'refuse', 'garbage'];
export const SOCKET_REFUSALS = ['refuse', 'reset', 'close'];
export const SESSION_ID = /^[A-Za-z0-9-]{1,64}$/;

export class ScriptError extends Error {}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function fail(where, what) {
  throw new ScriptError(`${where}: ${what}`);
}

// Typos in a hand-written script should stop the run, not silently play defaults.
function onlyKeys(obj, allowed, where) {
  if (!isObject(obj)) fail(where, 'must be an object');
  for (const k of Object.keys(obj)) if (!allowed.includes(k)) fail(where, `unknown key "${k}"`);
}

function whole(value, where, min = 0) {
  if (!Number.isInteger(value) || value < min) fail(where, `must be a whole number >= ${min}`);
  return value;
}

export function parseWorkArea(value, where = 'workArea') {
  const parts = typeof value === 'string'
    ? value.split(',').map((v) => Number(v.trim()))
    : isObject(value) ? [value.x, value.y, value.width, value.height] : [];
  if (parts.length !== 4 || !parts.every(Number.isFinite)) fail(where, 'needs x, y, width and height');
  const [x, y, width, height] = parts;
  return { x, y, width, height };
}

function checkSet(set, where) {
  onlyKeys(set, SET_KEYS, where);
  if (set.currentStep !== undefined && set.currentStep !== null && !isObject(set.currentStep)) {
    fail(`${where}.currentStep`, 'must be an object or null');
  }
  if (set.siteStatuses !== undefined && !Array.isArray(set.siteStatuses)) fail(`${where}.siteStatuses`, 'must be a list');
  return { ...set };
}

export function parseEvent(raw, where) {
  onlyKeys(raw, EVENT_KEYS, where);
  const ev = { delayMs: raw.delayMs === undefined ? 0 : whole(raw.delayMs, `${where}.delayMs`) };
  if (raw.rawFrame !== undefined) {
    if (typeof raw.rawFrame !== 'string') fail(`${where}.rawFrame`, 'must be text');
    return { ...ev, rawFrame: raw.rawFrame };
  }
  if (typeof raw.event !== 'string' || !raw.event) fail(`${where}.event`, 'must be a non-empty text');
  ev.event = raw.event;
  for (const k of ['level', 'message', 'timestamp']) {
    if (raw[k] !== undefined) {
      if (typeof raw[k] !== 'string') fail(`${where}.${k}`, 'must be text');
      ev[k] = raw[k];
    }
  }
  if (Object.hasOwn(raw, 'payload')) ev.payload = raw.payload;
  if (raw.set !== undefined) ev.set = checkSet(raw.set, `${where}.set`);
  if (raw.omit !== undefined) {
    if (!Array.isArray(raw.omit) || raw.omit.some((k) => !OMITTABLE.includes(k))) {
      fail(`${where}.omit`, `must list some of ${OMITTABLE.join(', ')}`);
    }
    ev.omit = [...raw.omit];
  }
  return ev;
}

export function parseEvents(list, where) {
  if (!Array.isArray(list)) fail(where, 'must be a list');
  return list.map((e, i) => parseEvent(e, `${where}[${i}]`));
}

function answerKind(a, where) {
  const kinds = [];
  if (a.hang) kinds.push('hang');
  if (a.drop) kinds.push('drop');
  const raw = a.raw !== undefined || a.rawBase64 !== undefined;
  if (raw) kinds.push('raw');
  // a status alone also goes with raw bytes: an HTML error page, say
  const statusFails = !raw && a.status !== undefined && (a.status < 200 || a.status > 299);
  if ((a.code !== undefined && a.code !== 0) || statusFails) kinds.push('error');
  if (a.data !== undefined) kinds.push('data');
  if (kinds.length > 1) fail(where, `mixes ${kinds.join(' and ')}`);
  return kinds[0] || 'default';
}

function parseAnswer(raw, where) {
  onlyKeys(raw, ANSWER_KEYS, where);
  const a = { ...raw };
  delete a.note;
  a.times = raw.times === undefined ? 1 : whole(raw.times, `${where}.times`, 1);
  a.delayMs = raw.delayMs === undefined ? 0 : whole(raw.delayMs, `${where}.delayMs`);
  if (raw.status !== undefined) {
    if (!Number.isInteger(raw.status) || raw.status < 100 || raw.status > 599) fail(`${where}.status`, 'must be an HTTP status');
  }
  if (raw.code !== undefined && typeof raw.code !== 'number') fail(`${where}.code`, 'must be a number');
  if (raw.raw !== undefined && typeof raw.raw !== 'string') fail(`${where}.raw`, 'must be text');
  if (raw.rawBase64 !== undefined && typeof raw.rawBase64 !== 'string') fail(`${where}.rawBase64`, 'must be text');
  if (raw.data !== undefined && !isObject(raw.data)) fail(`${where}.data`, 'must be an object');
  a.kind = answerKind(raw, where);
  a.events = raw.events === undefined ? [] : parseEvents(raw.events, `${where}.events`);
  return a;
}

export function parseSocketRefusal(raw, where) {
  onlyKeys(raw, ['times', 'mode', 'status'], where);
  const mode = raw.mode ?? 'refuse';
  if (!SOCKET_REFUSALS.includes(mode)) fail(`${where}.mode`, `must be one of ${SOCKET_REFUSALS.join(', ')}`);
  const status = raw.status ?? 503;
  if (!Number.isInteger(status) || status < 400 || status > 599) fail(`${where}.status`, 'must be 400..599');
  return { times: whole(raw.times ?? 1, `${where}.times`, 0), mode, status };
}

export function parseScript(raw) {
  onlyKeys(raw, TOP_KEYS, 'script');
  const auth = raw.auth ?? 'check';
  if (!AUTH_MODES.includes(auth)) fail('script.auth', `must be one of ${AUTH_MODES.join(', ')}`);
  const routes = new Map();
  if (raw.routes !== undefined) {
    if (!isObject(raw.routes)) fail('script.routes', 'must be an object');
    for (const [key, list] of Object.entries(raw.routes)) {
      if (!ROUTES.includes(key)) fail('script.routes', `unknown route "${key}" (known: ${ROUTES.join(', ')})`);
      const entries = Array.isArray(list) ? list : [list];
      routes.set(key, entries.map((e, i) => parseAnswer(e, `routes["${key}"][${i}]`)));
    }
  }
  let session = null;
  if (raw.session !== undefined) {
    onlyKeys(raw.session, ['sessionId', ...SET_KEYS], 'script.session');
    const { sessionId, ...fields } = raw.session;
    if (sessionId !== undefined && (typeof sessionId !== 'string' || !SESSION_ID.test(sessionId))) {
      fail('script.session.sessionId', 'must be 1-64 letters, digits or dashes');
    }
    session = { ...checkSet(fields, 'script.session'), ...(sessionId ? { sessionId } : {}) };
  }
  return {
    auth,
    workArea: raw.workArea === undefined ? null : parseWorkArea(raw.workArea, 'script.workArea'),
    routes,
    refuseSockets: raw.refuseSockets === undefined ? null : parseSocketRefusal(raw.refuseSockets, 'script.refuseSockets'),
    session,
  };
}

export class Script {
  constructor(parsed = parseScript({})) {
    this.auth = parsed.auth;
    this.workArea = parsed.workArea;
    this.queues = new Map([...parsed.routes].map(([k, list]) => [k, list.map((a) => ({ ...a, left: a.times }))]));
  }

  // The next canned answer for a route, or null for the default behaviour.
  take(route) {
    const queue = this.queues.get(route);
    if (!queue || queue.length === 0) return null;
    const head = queue[0];
    if (head.repeat) return head;
    head.left -= 1;
    if (head.left <= 0) queue.shift();
    return head;
  }
}
