// Shared helpers: an in-process server on a free port, a JSON control client,
// and a raw HTTP client that shows what fetch() would smooth over (missing
// Content-Length, a body that ends early, the timing of pieces).
import { createHash } from 'node:crypto';
import { Agent, request } from 'node:http';
import { startUpdateServer } from '../src/app.js';

export const MANIFEST = '/desktop/win/latest.json';

export async function startServer(opts = {}) {
  const server = await startUpdateServer({ log: false, ...opts });
  const base = server.baseUrl;
  return {
    ...server,
    base,
    control: (method, path, body) => control(base, method, path, body),
    get: (path, options) => rawGet(base + path, options),
    async manifest() {
      const res = await rawGet(base + MANIFEST);
      return { ...res, json: JSON.parse(res.body.toString('utf8')) };
    },
  };
}

/** A control call. body: object → JSON, Buffer/string → sent as is. */
export async function control(base, method, path, body) {
  const init = { method, signal: AbortSignal.timeout(5000) };
  if (body !== undefined) {
    const raw = Buffer.isBuffer(body) || typeof body === 'string';
    init.body = raw ? body : JSON.stringify(body);
    init.headers = { 'content-type': raw ? 'application/octet-stream' : 'application/json' };
  }
  const res = await fetch(`${base}/__control${path}`, init);
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    // left as text
  }
  return { status: res.status, json, text };
}

/**
 * One request over its own connection. Resolves with {status, headers, body,
 * complete, pieces, ms, timedOut}: `complete` is false when the connection
 * ended before the body did; `timedOut` is true when the answer (or the rest
 * of it) did not come within timeoutMs, so a fault shows as a failure, not as
 * a test that never ends. keepAlive asks the server to keep the connection:
 * then only the server ending it can end a short body.
 */
export function rawGet(url, { method = 'GET', headers = {}, timeoutMs = 5000, keepAlive = false } = {}) {
  const started = Date.now();
  const signal = AbortSignal.timeout(timeoutMs);
  const agent = keepAlive ? new Agent({ keepAlive: true }) : false;
  return new Promise((resolve, reject) => {
    let settled = false;
    const finish = (result) => {
      if (settled) return;
      settled = true;
      if (agent) agent.destroy();
      resolve({ ...result, timedOut: signal.aborted, ms: Date.now() - started });
    };
    const req = request(url, { method, headers, agent, signal });
    req.on('error', (err) => {
      if (signal.aborted) finish({});
      else if (!settled) reject(err);
    });
    req.on('response', (res) => {
      const chunks = [];
      const pieces = [];
      res.on('data', (c) => {
        chunks.push(c);
        pieces.push({ at: Date.now() - started, length: c.length });
      });
      res.on('error', () => {}); // a cut body reports "aborted"; `complete` says it
      const done = () =>
        finish({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks), complete: res.complete, pieces });
      // A kept connection stays open after a whole answer, so 'end' is the sign of that.
      res.on('end', done);
      res.on('close', done);
    });
    req.end();
  });
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
