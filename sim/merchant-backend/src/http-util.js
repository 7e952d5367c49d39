// Shared answer helpers. Every answer is the backend's envelope
// {"code", "msg", "message", "data"}; failures carry the text in both
// "msg" and "message" because callers read one or the other.

export class HttpError extends Error {
  constructor(status, message, { code = status, headers = {} } = {}) {
    super(message);
    this.status = status;
    this.code = code;
    this.headers = headers;
  }
}

export function sendJson(res, status, body, headers = {}) {
  if (res.headersSent || res.destroyed) return;
  const text = JSON.stringify(body);
  res.writeHead(status, {
    'content-type': 'application/json; charset=utf-8',
    'content-length': Buffer.byteLength(text),
    'cache-control': 'no-store',
    ...headers,
  });
  res.end(text);
}

export function ok(res, data, msg = '成功', { status = 200, code = 0 } = {}) {
  const body = { code, msg, message: msg };
  if (data !== undefined) body.data = data;
  sendJson(res, status, body);
}

export function fail(res, status, message, { code = status, headers = {} } = {}) {
  sendJson(res, status, { code, msg: message, message }, headers);
}

const MAX_JSON_BYTES = 1024 * 1024;
// An oversized body is still read (and dropped) up to this much, so the client
// gets the 413 instead of a broken pipe; leaving a for-await loop early would
// tear the socket down.
const DRAIN_LIMIT = 64 * 1024 * 1024;

/** Reads a JSON request body (bounded). Throws HttpError 400/413. */
export async function readJson(req, maxBytes = MAX_JSON_BYTES) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > DRAIN_LIMIT) throw new HttpError(413, '请求体过大', { headers: { connection: 'close' } });
    if (size <= maxBytes) chunks.push(chunk);
  }
  if (size > maxBytes) throw new HttpError(413, '请求体过大');
  const text = Buffer.concat(chunks).toString('utf8');
  if (!text.trim()) throw new HttpError(400, '请求体不能为空');
  try {
    return JSON.parse(text);
  } catch {
    throw new HttpError(400, '请求体不是有效的 JSON');
  }
}

export function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
