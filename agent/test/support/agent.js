import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { createAgent } from '../../src/agent.js';

export const TOKEN = 'a'.repeat(64);

export function tempHome() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'agent-test-'));
}

// A request with full control over the headers the guard looks at.
export function request(port, method, urlPath, { body, headers = {}, token = TOKEN, raw } = {}) {
  const payload = raw !== undefined ? raw : body === undefined ? null : JSON.stringify(body);
  const h = { Host: `127.0.0.1:${port}`, ...headers };
  if (token) h.Authorization = `Bearer ${token}`;
  if (payload !== null) h['Content-Type'] = 'application/json';
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers: h }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json = null;
        try {
          json = JSON.parse(text);
        } catch {
          // left null for the test to see
        }
        resolve({ status: res.statusCode, headers: res.headers, body: json, text });
      });
    });
    req.on('error', reject);
    if (payload !== null) req.write(payload);
    req.end();
  });
}

// Starts an in-process agent on a free port with its own HOME.
export async function startAgent({ env = {}, overrides = {}, flows, browser, logger } = {}) {
  const home = tempHome();
  const agent = createAgent({
    env: { HOME: home, AGENT_AUTH_TOKEN: TOKEN, AGENT_QUIET: '1', ...env },
    overrides: { dataDir: path.join(home, 'data'), profileDir: path.join(home, 'handover'), ...overrides },
    flows,
    browser,
    logger,
  });
  const port = await agent.listen(0);
  const call = (method, p, opts) => request(port, method, p, opts);
  return {
    agent,
    port,
    home,
    call,
    get: (p, opts) => call('GET', p, opts),
    post: (p, body, opts = {}) => call('POST', p, { ...opts, body }),
    async close() {
      await agent.close('test');
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

// Collects the events of one session's socket.
export function openEvents(port, sessionId, { token = TOKEN, headers = {} } = {}) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ws/session/${sessionId}`, {
    headers: { Authorization: `Bearer ${token}`, ...headers },
  });
  const events = [];
  const waiters = [];
  const key = (e) => `${e.timestamp}|${e.event}|${e.message}`;
  const add = (evt) => {
    if (events.some((e) => key(e) === key(evt))) return;
    events.push(evt);
    for (const w of [...waiters]) if (w.pred(evt)) {
      waiters.splice(waiters.indexOf(w), 1);
      w.resolve(evt);
    }
  };
  ws.on('message', (data) => add(JSON.parse(String(data))));
  const opened = new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('unexpected-response', (_req, res) => reject(Object.assign(new Error('refused'), { status: res.statusCode })));
    ws.once('error', reject);
  });
  return {
    ws,
    events,
    opened,
    // `since` skips events already seen, e.g. a failure before a retry
    next(pred, timeoutMs = 15000, since = 0) {
      const hit = events.slice(since).find(pred);
      if (hit) return Promise.resolve(hit);
      return new Promise((resolve, reject) => {
        const w = { pred, resolve };
        waiters.push(w);
        setTimeout(() => reject(new Error(`event not seen; got ${events.map((e) => e.event).join(',')}`)), timeoutMs).unref();
      });
    },
    // events sent before the socket opened, taken from the session log
    preload(items) {
      for (const item of items) add(item);
      events.sort((x, y) => (x.timestamp < y.timestamp ? -1 : x.timestamp > y.timestamp ? 1 : 0));
    },
    close: () => ws.close(),
  };
}

// A logger that keeps its lines for the test to read.
export function recordingLogger() {
  const lines = [];
  return {
    lines,
    info: (m) => lines.push({ level: 'INFO', m }),
    warn: (m) => lines.push({ level: 'WARN', m }),
    error: (m) => lines.push({ level: 'ERROR', m }),
  };
}

export const waitFor = async (fn, timeoutMs = 10000, everyMs = 50) => {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, everyMs));
  }
};
