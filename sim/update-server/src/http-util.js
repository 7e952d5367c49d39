// Answer helpers for the control routes. App-facing answers are written by
// deliver.js, which has to be able to misbehave.

export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export function sendJson(res, status, body) {
  if (res.headersSent || res.destroyed) return;
  const text = `${JSON.stringify(body, null, 2)}\n`;
  res.jsonBytes = Buffer.byteLength(text); // for the request log
  res.writeHead(status, {
    'content-type': 'application/json; charset=utf-8',
    'content-length': res.jsonBytes,
    'cache-control': 'no-store',
  });
  res.end(text);
}

/** Reads a whole request body, refusing more than maxBytes. */
export async function readBody(req, maxBytes) {
  const declared = Number(req.headers['content-length']);
  if (Number.isFinite(declared) && declared > maxBytes) {
    req.resume();
    throw new HttpError(413, `body larger than ${maxBytes} bytes`);
  }
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > maxBytes) throw new HttpError(413, `body larger than ${maxBytes} bytes`);
    chunks.push(chunk);
  }
  return Buffer.concat(chunks);
}

export async function readJson(req, maxBytes = 1024 * 1024) {
  const text = (await readBody(req, maxBytes)).toString('utf8');
  if (!text.trim()) throw new HttpError(400, 'empty body, JSON expected');
  try {
    return JSON.parse(text);
  } catch {
    throw new HttpError(400, 'body is not valid JSON');
  }
}

export function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
