// Runs the program as a child process, the way the app's tests will.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

export const TOKEN = 'c0ffee'.repeat(8);
const MAIN = fileURLToPath(new URL('../src/main.js', import.meta.url));

// env values of undefined remove the variable from the child's environment.
export async function startSim({ args = [], env = {} } = {}) {
  const childEnv = { ...process.env, AGENT_AUTH_TOKEN: TOKEN, ...env };
  for (const [k, v] of Object.entries(childEnv)) if (v === undefined) delete childEnv[k];
  const proc = spawn(process.execPath, [MAIN, '--port', '0', ...args], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => proc.once('exit', (code) => resolve(code)));
  const port = await new Promise((resolve, reject) => {
    exited.then((code) => reject(new Error(`exited ${code}: ${stderr}`)));
    createInterface({ input: proc.stdout }).on('line', (line) => {
      const m = /^LISTENING (\d+)$/.exec(line);
      if (m) resolve(Number(m[1]));
    });
  });
  const call = (method, path, opts) => request(port, method, path, opts);
  return {
    port,
    proc,
    exited,
    stderr: () => stderr,
    call,
    get: (path, opts) => call('GET', path, opts),
    post: (path, body, opts = {}) => call('POST', path, { ...opts, body }),
    control: (method, name, body) => call(method, `/__control/${name}`, { body, token: null }),
    events: (sessionId, opts) => openEvents(port, sessionId, opts),
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      await exited;
    },
  };
}

// A request with full control over the headers the guard looks at.
export function request(port, method, path, { body, raw, token = TOKEN, headers = {}, timeoutMs } = {}) {
  const payload = raw !== undefined ? raw : body === undefined ? null : JSON.stringify(body);
  const h = { Host: `127.0.0.1:${port}`, ...headers };
  if (token) h.Authorization = `Bearer ${token}`;
  if (payload !== null) h['Content-Type'] = 'application/json';
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers: h, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const bytes = Buffer.concat(chunks);
        const text = bytes.toString('utf8');
        let json = null;
        try {
          json = JSON.parse(text);
        } catch {
          // left null for the test to see
        }
        resolve({ status: res.statusCode, headers: res.headers, body: json, text, bytes });
      });
    });
    if (timeoutMs) req.setTimeout(timeoutMs, () => req.destroy(new Error('timed out')));
    req.on('error', reject);
    if (payload !== null) req.write(payload);
    req.end();
  });
}

// Collects one session's frames. `opened` rejects with the HTTP status of a
// refused upgrade; `next(pred)` waits for a frame not yet taken.
export function openEvents(port, sessionId, { token = TOKEN, headers = {} } = {}) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ws/session/${sessionId}`, {
    headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), ...headers },
  });
  const frames = [];
  let waiter = null;
  let taken = 0;
  const poke = () => {
    if (!waiter) return;
    for (let i = taken; i < frames.length; i += 1) {
      if (waiter.pred(frames[i])) {
        taken = i + 1;
        const w = waiter;
        waiter = null;
        w.resolve(frames[i]);
        return;
      }
    }
  };
  ws.on('message', (data) => {
    const text = data.toString('utf8');
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      // kept as text
    }
    frames.push({ text, json, event: json?.event });
    poke();
  });
  const opened = new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('unexpected-response', (_req, res) => {
      const err = new Error(`upgrade refused with ${res.statusCode}`);
      err.status = res.statusCode;
      res.resume();
      reject(err);
    });
    ws.once('error', reject);
  });
  opened.catch(() => {});
  const closed = new Promise((resolve) => ws.once('close', (code) => resolve(code)));
  return {
    ws,
    frames,
    opened,
    closed,
    next(pred = () => true, timeoutMs = 2000) {
      const test = typeof pred === 'string' ? (f) => f.event === pred : pred;
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no frame matched within ${timeoutMs} ms; got ${frames.map((f) => f.text).join(' | ')}`)), timeoutMs);
        waiter = { pred: test, resolve: (f) => { clearTimeout(timer); resolve(f); } };
        poke();
      });
    },
    close() {
      ws.terminate();
      return closed;
    },
  };
}
