// Holds many connections against a real agent for a while — busy keep-alive
// callers, slow and idle sockets, large unauthorised bodies, event-socket
// churn when one can be opened — while a separate client times /health.
// Prints figures only; exits non-zero if the agent dies or stops answering.
//
//   node bench/load_bench.mjs [--seconds 60] [--connections 500] [--probe-keepalive]
//
// AGENT_* settings in the environment (AGENT_MAX_CONNECTIONS, time-outs...)
// are passed through to the agent.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import WebSocket from 'ws';
import { loadConfig } from '../src/config.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const HOST = '127.0.0.1';
const TOKEN = 'c'.repeat(64);
const WS_PATH = '/ws/session/load-bench';
const PROBE_EVERY_MS = 20;
const PROBE_TIMEOUT_MS = 5000;
const CONNECT_TIMEOUT_MS = 5000;
const BODY_BYTES = 64 * 1024 * 1024;
const CHUNK = Buffer.alloc(64 * 1024, 0x61);
const CHUNK_FRAMED = Buffer.concat([Buffer.from(`${CHUNK.length.toString(16)}\r\n`), CHUNK, Buffer.from('\r\n')]);
const RAMP_MS = 1000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] : NaN);
const sortNum = (a) => [...a].sort((x, y) => x - y);

let PORT = isMainThread ? 0 : workerData.port;
// shortest of the agent's header and request time-outs
let TIMEOUT_MS = isMainThread ? 0 : workerData.timeoutMs;

const healthRequest = () =>
  Buffer.from(`GET /health HTTP/1.1\r\nHost: ${HOST}:${PORT}\r\nAuthorization: Bearer ${TOKEN}\r\n\r\n`);

// Just enough HTTP/1.1 to read the agent's answers (they all carry
// Content-Length, Node's own 408 carries none). Raw sockets, not http.Agent,
// so we see exactly when and how each connection ends.
class Replies {
  constructor() {
    this.buf = Buffer.alloc(0);
  }

  push(chunk) {
    this.buf = this.buf.length ? Buffer.concat([this.buf, chunk]) : chunk;
    const statuses = [];
    for (;;) {
      const end = this.buf.indexOf('\r\n\r\n');
      if (end < 0) break;
      const head = this.buf.subarray(0, end).toString('latin1');
      const status = Number(/^HTTP\/1\.[01] (\d{3})/.exec(head)?.[1] || 0);
      const length = Number(/\r\ncontent-length:[ \t]*(\d+)/i.exec(head)?.[1] || 0);
      if (this.buf.length < end + 4 + length) break;
      statuses.push(status);
      this.buf = this.buf.subarray(end + 4 + length);
    }
    return statuses;
  }
}

// ---------------------------------------------------------------- measuring client

// One GET /health on a new connection, timed from connect to the last byte.
function probeFresh() {
  return new Promise((resolve) => {
    const t0 = performance.now();
    const sock = net.connect({ host: HOST, port: PORT });
    const replies = new Replies();
    let connected = false;
    let bytes = 0;
    let code = '';
    let done = false;
    const finish = (r) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      sock.destroy();
      resolve(r);
    };
    const timer = setTimeout(() => finish({ err: connected ? 'no answer in 5 s' : 'connect timed out' }), PROBE_TIMEOUT_MS);
    sock.on('connect', () => {
      connected = true;
      sock.write(healthRequest());
    });
    sock.on('data', (chunk) => {
      bytes += chunk.length;
      const [status] = replies.push(chunk);
      if (status) finish(status === 200 ? { ms: performance.now() - t0 } : { err: `HTTP ${status}` });
    });
    sock.on('error', (err) => {
      code ||= err.code || err.message;
    });
    sock.on('close', () => {
      if (!connected) finish({ err: `connect failed (${code || 'closed'})` });
      else finish({ err: bytes === 0 ? 'refused by the cap' : 'closed mid-answer' });
    });
  });
}

// The same call on one connection kept between probes; a lost connection is
// reported once and replaced on the next probe.
function keptProber() {
  let sock = null;
  let pending = null;
  let replies = null;
  let bytes = 0;
  let connected = false;
  let code = '';
  const open = () => {
    sock = net.connect({ host: HOST, port: PORT });
    replies = new Replies();
    bytes = 0;
    connected = false;
    code = '';
    const mine = sock;
    sock.on('connect', () => {
      connected = true;
    });
    sock.on('data', (chunk) => {
      bytes += chunk.length;
      for (const status of replies.push(chunk)) pending?.(status === 200 ? { ok: true } : { err: `HTTP ${status}` });
    });
    sock.on('error', (err) => {
      code ||= err.code || err.message;
    });
    sock.on('close', () => {
      if (sock === mine) sock = null;
      if (!connected) pending?.({ err: `connect failed (${code || 'closed'})` });
      else pending?.({ err: bytes === 0 ? 'refused by the cap' : 'closed by the agent' });
    });
  };
  return {
    ask() {
      return new Promise((resolve) => {
        const t0 = performance.now();
        if (!sock) open();
        const timer = setTimeout(() => {
          pending?.({ err: 'no answer in 5 s' });
          sock?.destroy();
        }, PROBE_TIMEOUT_MS);
        pending = (r) => {
          pending = null;
          clearTimeout(timer);
          resolve(r.ok ? { ms: performance.now() - t0 } : r);
        };
        sock.write(healthRequest());
      });
    },
    close: () => sock?.destroy(),
  };
}

async function runProbe() {
  let stopping = false;
  parentPort.once('message', () => {
    stopping = true;
  });
  const kept = workerData.keepAlive ? keptProber() : null;
  const latencies = [];
  const errors = {};
  let probes = 0;
  while (!stopping) {
    const t = performance.now();
    const r = kept ? await kept.ask() : await probeFresh();
    probes += 1;
    if (r.err) errors[r.err] = (errors[r.err] || 0) + 1;
    else latencies.push(r.ms);
    const wait = PROBE_EVERY_MS - (performance.now() - t);
    if (wait > 0) await sleep(wait);
  }
  kept?.close();
  parentPort.postMessage({ probes, latencies, errors });
}

// ---------------------------------------------------------------- load

function newStats() {
  return {
    attempted: 0,
    established: 0,
    outcomes: { cap: 0, timeout: 0, silent: 0, answered: 0, bench: 0, pending: 0, failed: 0 },
    failed: {},
    lifetimes: { timeout: [], silent: [] },
    statuses: {},
    ok: 0,
    notOk: 0,
    accepted: [],
    wsOpened: 0,
  };
}

const live = new Set();
let stopping = false;

function classify(c) {
  if (!c.connected) return c.byUs ? 'pending' : 'failed';
  if (c.byUs) return 'bench';
  const life = performance.now() - c.tConnect;
  // The cap drops a connection on accept without a word; no time-out can
  // have fired yet, and the time-outs answer 408 anyway.
  if (c.bytesIn === 0 && life < TIMEOUT_MS) return 'cap';
  if (c.status === 408) return 'timeout';
  if (c.bytesIn === 0) return 'silent';
  return 'answered';
}

const readBuffer = Buffer.alloc(64 * 1024);

// Follows one connection from connect to close and files it under how it
// ended. Our own connections read through `onread` and outlive a failed write
// for a moment: Node drops a socket as soon as a write fails, without reading
// what already arrived, and the agent's answer is usually sitting there ahead
// of its reset. Without this about one refused large body in four looks like
// a silent drop.
function watch(st, { sock: given, onConnect, onStatus } = {}) {
  return new Promise((resolve) => {
    st.attempted += 1;
    const c = { sock: null, connected: false, tConnect: 0, bytesIn: 0, status: 0, err: '', byUs: false, accepted: 0 };
    const replies = new Replies();
    const take = (chunk) => {
      c.bytesIn += chunk.length;
      for (const status of replies.push(chunk)) {
        c.status = status;
        st.statuses[status] = (st.statuses[status] || 0) + 1;
        onStatus?.(status, sock, c);
      }
    };
    const sock =
      given ||
      net.connect({
        host: HOST,
        port: PORT,
        onread: { buffer: readBuffer, callback: (n, buf) => take(Buffer.from(buf.subarray(0, n))) },
      });
    c.sock = sock;
    live.add(c);
    if (given) {
      sock.on('data', (chunk) => {
        c.bytesIn += chunk.length;
      });
    } else {
      const drop = sock.destroy;
      sock.destroy = function destroyAfterReading(err) {
        if (err?.syscall !== 'write' || c.byUs) return drop.call(this, err);
        c.err ||= err.code;
        setTimeout(() => drop.call(this, err), 50);
        return this;
      };
    }
    const connectTimer = setTimeout(() => {
      c.err = 'connect timed out';
      sock.destroy();
    }, CONNECT_TIMEOUT_MS);
    sock.on('connect', () => {
      clearTimeout(connectTimer);
      c.connected = true;
      c.tConnect = performance.now();
      st.established += 1;
      onConnect?.(sock, c);
    });
    sock.on('error', (err) => {
      c.err ||= err.code || err.message;
    });
    sock.on('close', () => {
      clearTimeout(connectTimer);
      live.delete(c);
      const outcome = classify(c);
      st.outcomes[outcome] += 1;
      if (outcome === 'failed') st.failed[c.err || 'closed'] = (st.failed[c.err || 'closed'] || 0) + 1;
      if (outcome === 'timeout' || outcome === 'silent') st.lifetimes[outcome].push(performance.now() - c.tConnect);
      resolve({ outcome, c });
    });
  });
}

function keepAlive(st) {
  const req = healthRequest();
  return watch(st, {
    onConnect: (sock) => sock.write(req),
    onStatus: (status, sock) => {
      if (status === 200) st.ok += 1;
      else st.notOk += 1;
      if (!stopping && sock.writable) sock.write(req);
    },
  });
}

// Headers one line a second, never finished.
function slowHeaders(st) {
  return watch(st, {
    onConnect: (sock) => {
      sock.write(`GET /health HTTP/1.1\r\nHost: ${HOST}:${PORT}\r\n`);
      let n = 0;
      const drip = setInterval(() => {
        n += 1;
        if (sock.writable) sock.write(`X-Drip-${n}: ${n}\r\n`);
      }, 1000);
      sock.once('close', () => clearInterval(drip));
    },
  });
}

function idle(st) {
  return watch(st);
}

// Announces 64 MiB without a token and pushes it as fast as the agent takes
// it, until the agent hangs up. Counted in write call-backs, i.e. bytes the
// kernel took, so the figure includes whatever sat unread in both socket
// buffers; what the agent itself read is measured apart, from /proc.
async function largeBody(st, chunked) {
  const framing = chunked ? 'Transfer-Encoding: chunked' : `Content-Length: ${BODY_BYTES}`;
  const head = `POST /api/session/start HTTP/1.1\r\nHost: ${HOST}:${PORT}\r\nContent-Type: application/json\r\n${framing}\r\n\r\n`;
  const piece = chunked ? CHUNK_FRAMED : CHUNK;
  const done = await watch(st, {
    onConnect: (sock, conn) => {
      sock.write(head);
      let queued = 0;
      const pump = () => {
        while (sock.writable && queued < BODY_BYTES) {
          queued += CHUNK.length;
          const more = sock.write(piece, (err) => {
            if (!err) conn.accepted += CHUNK.length;
          });
          if (!more) return void sock.once('drain', pump);
        }
        if (chunked && sock.writable) sock.write('0\r\n\r\n');
      };
      pump();
    },
  });
  if (done.outcome === 'answered' || done.outcome === 'timeout' || done.outcome === 'silent') st.accepted.push(done.c.accepted);
  return done;
}

// Opens the session event socket and closes it again at once.
function eventSocket(st) {
  let sock = null;
  let watched = null;
  const ws = new WebSocket(`ws://${HOST}:${PORT}${WS_PATH}`, {
    headers: { Authorization: `Bearer ${TOKEN}` },
    perMessageDeflate: false,
    handshakeTimeout: CONNECT_TIMEOUT_MS,
    createConnection: () => {
      sock = net.connect({ host: HOST, port: PORT });
      watched = watch(st, { sock });
      return sock;
    },
  });
  ws.on('open', () => {
    st.wsOpened += 1;
    for (const c of live) if (c.sock === sock) c.byUs = true;
    ws.close();
  });
  ws.on('error', (err) => {
    const status = /Unexpected server response: (\d+)/.exec(err.message)?.[1];
    if (status) st.statuses[status] = (st.statuses[status] || 0) + 1;
  });
  return watched || Promise.resolve({ outcome: 'failed' });
}

const KINDS = [
  { name: 'keep-alive /health', share: 0.4, run: keepAlive },
  { name: 'slow headers', share: 0.15, run: slowHeaders },
  { name: 'idle, nothing sent', share: 0.15, run: idle },
  { name: 'large body, length', share: 0.1, run: (st) => largeBody(st, false) },
  { name: 'large body, chunked', share: 0.1, run: (st) => largeBody(st, true) },
  { name: 'event socket churn', share: 0.1, run: eventSocket, ws: true },
];

// Shares of `total` by kind; what rounding leaves over goes to the first.
function allocate(total, wsUsable) {
  const kinds = KINDS.filter((k) => wsUsable || !k.ws);
  const sum = kinds.reduce((a, k) => a + k.share, 0);
  const counts = kinds.map((k) => Math.floor((k.share / sum) * total));
  counts[0] += total - counts.reduce((a, n) => a + n, 0);
  return kinds.map((k, i) => ({ ...k, count: counts[i] }));
}

async function runLoad() {
  const kinds = allocate(workerData.connections, workerData.wsUsable).map((k) => ({ ...k, st: newStats() }));
  // interleaved so each kind gets its turn at the free places under the cap
  const order = kinds
    .flatMap((k) => Array.from({ length: k.count }, (_, j) => ({ k, key: (j + 0.5) / k.count })))
    .sort((a, b) => a.key - b.key);
  const slots = order.map(({ k }, i) =>
    (async () => {
      await sleep((i * RAMP_MS) / order.length);
      while (!stopping) {
        const { outcome } = await k.run(k.st);
        if (stopping) break;
        // a refused caller backs off a little instead of spinning
        await sleep(outcome === 'cap' || outcome === 'failed' ? 100 : 20);
      }
    })(),
  );
  await new Promise((r) => parentPort.once('message', r));
  stopping = true;
  for (const c of live) {
    c.byUs = true;
    c.sock.destroy();
  }
  await Promise.all(slots);
  parentPort.postMessage(kinds.map(({ name, count, st }) => ({ name, count, st })));
}

// ---------------------------------------------------------------- orchestration

function parseArgs(argv) {
  const opts = { seconds: 60, connections: 500, probeKeepAlive: false };
  for (let i = 0; i < argv.length; i += 1) {
    const [flag, inline] = argv[i].split('=', 2);
    const value = () => {
      const v = Number(inline ?? argv[++i]);
      if (!Number.isInteger(v) || v <= 0) throw new Error(`${flag} needs a positive whole number`);
      return v;
    };
    if (flag === '--seconds') opts.seconds = value();
    else if (flag === '--connections') opts.connections = value();
    else if (flag === '--probe-keepalive') opts.probeKeepAlive = true;
    else throw new Error(`unknown option ${argv[i]}`);
  }
  return opts;
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, HOST, () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const TICK_HZ = (() => {
  try {
    return Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
  } catch {
    return 100;
  }
})();

function procStats(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)?.[1] || 0);
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    // utime and stime are fields 14 and 15; the name in () may hold spaces
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    let readBytes = NaN;
    try {
      readBytes = Number(/^rchar: (\d+)/m.exec(fs.readFileSync(`/proc/${pid}/io`, 'utf8'))?.[1]);
    } catch {
      // not readable everywhere; only the body figures need it
    }
    return {
      readBytes,
      rssKb: kb('VmRSS'),
      hwmKb: kb('VmHWM'),
      fds: fs.readdirSync(`/proc/${pid}/fd`).length,
      cpuS: (Number(f[11]) + Number(f[12])) / TICK_HZ,
    };
  } catch {
    return null;
  }
}

function wsProbe() {
  return new Promise((resolve) => {
    const ws = new WebSocket(`ws://${HOST}:${PORT}${WS_PATH}`, {
      headers: { Authorization: `Bearer ${TOKEN}` },
      perMessageDeflate: false,
      handshakeTimeout: 5000,
    });
    ws.on('open', () => {
      ws.close();
      resolve({ ok: true });
    });
    ws.on('error', (err) => resolve({ ok: false, why: err.message }));
  });
}

// One refused large body at a time on an otherwise quiet agent, so its read
// counter shows what the agent itself pulled off the socket.
async function bodyAlone(pid, chunked, n) {
  const taken = [];
  const read = [];
  const answers = {};
  for (let i = 0; i < n; i += 1) {
    const r0 = procStats(pid)?.readBytes;
    const { c } = await largeBody(newStats(), chunked);
    await sleep(200);
    taken.push(c.accepted);
    read.push(procStats(pid)?.readBytes - r0);
    const key = c.status ? String(c.status) : 'none';
    answers[key] = (answers[key] || 0) + 1;
  }
  return { taken: sortNum(taken), read: sortNum(read), answers };
}

async function probeSeries(n) {
  const ms = [];
  const errors = {};
  for (let i = 0; i < n; i += 1) {
    const r = await probeFresh();
    if (r.err) errors[r.err] = (errors[r.err] || 0) + 1;
    else ms.push(r.ms);
  }
  return { ms: sortNum(ms), errors };
}

const mib = (kb) => `${(kb / 1024).toFixed(1)} MiB`;
const fmtMs = (v) => (Number.isNaN(v) ? '-' : v < 10 ? `${v.toFixed(2)} ms` : `${v.toFixed(1)} ms`);
const fmtBytes = (b) => (Number.isNaN(b) ? '-' : b >= 1024 * 1024 ? `${(b / 1048576).toFixed(2)} MiB` : `${(b / 1024).toFixed(1)} KiB`);
const listing = (obj) =>
  Object.entries(obj)
    .sort((a, b) => b[1] - a[1])
    .map(([k, v]) => `${k}: ${v}`)
    .join(', ') || 'none';

function spawnWorker(role, data) {
  const w = new Worker(new URL(import.meta.url), { workerData: { role, port: PORT, ...data } });
  const result = new Promise((resolve, reject) => {
    w.once('message', resolve);
    w.once('error', reject);
    w.once('exit', (code) => reject(new Error(`${role} worker exited (${code}) without figures`)));
  });
  result.catch(() => {});
  return { w, result };
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (err) {
    console.error(`${err.message}\nusage: node bench/load_bench.mjs [--seconds N] [--connections N] [--probe-keepalive]`);
    return 2;
  }
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'agent-load-bench-'));
  PORT = await freePort();
  const env = {
    ...process.env,
    HOME: home,
    AGENT_PORT: String(PORT),
    AGENT_AUTH_TOKEN: TOKEN,
    AGENT_QUIET: '1',
    AGENT_DATA_DIR: path.join(home, '.store-agent', 'data'),
  };
  delete env.APP_PARENT_PID;
  const cfg = loadConfig(env);
  TIMEOUT_MS = Math.min(cfg.headersTimeoutMs, cfg.requestTimeoutMs);
  const child = spawn(process.execPath, ['src/index.js'], { cwd: ROOT, env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderrTail = '';
  child.stderr.on('data', (d) => {
    stderrTail = (stderrTail + d).slice(-16384);
  });
  let exited = null;
  const exitedP = new Promise((r) => child.once('exit', (code, signal) => r((exited = { code, signal }))));
  const workers = [];

  const stopAgent = async () => {
    for (const { w } of workers) await w.terminate().catch(() => {});
    if (!exited) {
      child.kill('SIGTERM');
      const t = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exitedP;
      clearTimeout(t);
    }
    fs.rmSync(home, { recursive: true, force: true });
  };
  const interrupted = () =>
    stopAgent().finally(() => {
      process.exit(130);
    });
  process.once('SIGINT', interrupted);
  process.once('SIGTERM', interrupted);

  const agentDied = () => {
    const how = exited.signal ? `signal ${exited.signal}` : `exit code ${exited.code}`;
    console.log(`AGENT DIED (${how}). Last of its stderr:\n${stderrTail.trim() || '(nothing)'}`);
  };

  const startDeadline = performance.now() + 15000;
  for (;;) {
    if (exited) {
      agentDied();
      await stopAgent();
      return 1;
    }
    if (!(await probeFresh()).err) break;
    if (performance.now() > startDeadline) {
      console.log('agent never answered /health within 15 s');
      await stopAgent();
      return 1;
    }
    await sleep(20);
  }
  await sleep(1000);
  const baseline = await probeSeries(50);
  const before = procStats(child.pid);
  const ws = await wsProbe();
  const alone = { length: await bodyAlone(child.pid, false, 5), chunked: await bodyAlone(child.pid, true, 5) };

  let peakRss = before.rssKb;
  let peakFds = before.fds;
  const sampler = setInterval(() => {
    const s = procStats(child.pid);
    if (!s) return;
    peakRss = Math.max(peakRss, s.rssKb);
    peakFds = Math.max(peakFds, s.fds);
  }, 1000);

  const t0 = performance.now();
  const load = spawnWorker('load', { connections: opts.connections, wsUsable: ws.ok, timeoutMs: TIMEOUT_MS });
  const probe = spawnWorker('probe', { keepAlive: opts.probeKeepAlive });
  workers.push(load, probe);
  let benchFault = null;
  await Promise.race([
    sleep(opts.seconds * 1000),
    exitedP,
    load.result.catch((err) => (benchFault = err)),
    probe.result.catch((err) => (benchFault = err)),
  ]);
  const elapsed = (performance.now() - t0) / 1000;
  load.w.postMessage('stop');
  probe.w.postMessage('stop');
  const give = (p) => Promise.race([p, sleep(15000).then(() => null)]).catch((err) => ((benchFault ||= err), null));
  const [kinds, probed] = await Promise.all([give(load.result), give(probe.result)]);
  clearInterval(sampler);
  const endOfLoad = procStats(child.pid);
  if (endOfLoad) {
    peakRss = Math.max(peakRss, endOfLoad.rssKb);
    peakFds = Math.max(peakFds, endOfLoad.fds);
  }

  // healthy again: any 200 within 10 s once the load is gone
  let healthy = false;
  let firstAnswerMs = NaN;
  const tAfter = performance.now();
  while (!exited && performance.now() - tAfter < 10000) {
    const r = await probeFresh();
    if (!r.err) {
      healthy = true;
      firstAnswerMs = performance.now() - tAfter;
      break;
    }
    await sleep(50);
  }
  const afterSeries = healthy ? await probeSeries(50) : null;
  await sleep(2000);
  const settled = procStats(child.pid);

  // ------------------------------------------------------------ report
  const out = [];
  const say = (s = '') => out.push(s);
  const probeMode = opts.probeKeepAlive ? 'one kept connection' : 'a new connection each time';
  if (exited) say('AGENT DIED during the load; connections it took down with it are counted below as if it had closed them');
  say(`agent load bench: ${elapsed.toFixed(1)} s of load (asked for ${opts.seconds} s), ${opts.connections} concurrent connections`);
  say(`agent settings: max connections ${cfg.maxConnections}, header time-out ${cfg.headersTimeoutMs} ms, request time-out ${cfg.requestTimeoutMs} ms`);
  say(`host: ${os.cpus().length} cores, load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')} at the end — other work on the machine makes these figures noisy`);
  if (!ws.ok) say(`event socket churn: skipped — ${WS_PATH} cannot be opened without a running session (${ws.why})`);
  say();

  if (kinds) {
    const cols = ['slots', 'tried', 'estab.', 'cap', 'time-out', 'silent', 'answered', 'by bench', 'connecting', 'no connect'];
    const row = (name, cells) => `  ${name.padEnd(22)}${cells.map((c) => String(c).padStart(11)).join('')}`;
    const total = newStats();
    let slots = 0;
    say('connections (closed by: cap = dropped on accept, time-out = agent sent 408, silent = agent closed later without a word,');
    say('             answered = agent answered then closed, by bench = still open at the end or closed by us,');
    say('             connecting = handshake still pending at the end, no connect = refused or timed out connecting)');
    say(row('kind', cols));
    for (const { name, count, st } of kinds) {
      slots += count;
      total.attempted += st.attempted;
      total.established += st.established;
      for (const k of Object.keys(total.outcomes)) total.outcomes[k] += st.outcomes[k];
      for (const [k, v] of Object.entries(st.failed)) total.failed[k] = (total.failed[k] || 0) + v;
      const o = st.outcomes;
      say(row(name, [count, st.attempted, st.established, o.cap, o.timeout, o.silent, o.answered, o.bench, o.pending, o.failed]));
    }
    const o = total.outcomes;
    say(row('all', [slots, total.attempted, total.established, o.cap, o.timeout, o.silent, o.answered, o.bench, o.pending, o.failed]));
    say(`  attempted ${total.attempted}, established ${total.established}, refused by the cap ${o.cap}, closed by the agent's time-outs ${o.timeout + o.silent} (408: ${o.timeout}, silent: ${o.silent})`);
    if (o.failed) say(`  could not connect: ${listing(total.failed)}`);

    const byName = Object.fromEntries(kinds.map((k) => [k.name, k.st]));
    const ka = byName['keep-alive /health'];
    if (ka) say(`  keep-alive callers: ${ka.ok} /health answered 200 (${(ka.ok / elapsed).toFixed(0)}/s), other answers ${ka.notOk}`);
    for (const name of ['slow headers', 'idle, nothing sent']) {
      const st = byName[name];
      if (!st) continue;
      const life = sortNum([...st.lifetimes.timeout, ...st.lifetimes.silent]);
      if (!life.length) say(`  ${name}: none closed by the agent while the load ran (still open at the end: ${st.outcomes.bench})`);
      else say(`  ${name}: closed by the agent after median ${fmtMs(pct(life, 50))}, min ${fmtMs(life[0])}, max ${fmtMs(life.at(-1))} (${life.length} closes)`);
    }
    for (const name of ['large body, length', 'large body, chunked']) {
      const st = byName[name];
      if (!st) continue;
      const acc = sortNum(st.accepted);
      say(`  ${name}: answers ${listing(st.statuses)}; body bytes taken before the agent hung up: median ${fmtBytes(pct(acc, 50))}, p90 ${fmtBytes(pct(acc, 90))}, max ${fmtBytes(acc.at(-1) ?? NaN)} of ${fmtBytes(BODY_BYTES)} (client-side, includes kernel socket buffers)`);
    }
    for (const [variant, r] of Object.entries(alone)) {
      say(`  large body, ${variant}, one at a time before the load: answers ${listing(r.answers)}; the agent itself read median ${fmtBytes(pct(r.read, 50))}, max ${fmtBytes(r.read.at(-1))} (rchar, headers included) while the client got median ${fmtBytes(pct(r.taken, 50))} into the kernel`);
    }
    const wsSt = byName['event socket churn'];
    if (wsSt) say(`  event socket churn: ${wsSt.wsOpened} opened and closed, refusals ${listing(wsSt.statuses)}`);
  } else {
    say('connections: the load worker gave no figures');
  }
  say();

  if (probed) {
    const lat = sortNum(probed.latencies);
    const errs = Object.values(probed.errors).reduce((a, n) => a + n, 0);
    say(`measuring client (GET /health every ${PROBE_EVERY_MS} ms on ${probeMode}): ${probed.probes} calls, ${lat.length} answered`);
    say(`  latency p50 ${fmtMs(pct(lat, 50))}, p90 ${fmtMs(pct(lat, 90))}, p99 ${fmtMs(pct(lat, 99))}, max ${fmtMs(lat.at(-1) ?? NaN)}`);
    say(`  errors ${errs}${errs ? ` — ${listing(probed.errors)}` : ''}`);
  } else {
    say('measuring client: gave no figures');
  }
  say(`  before the load (50 calls, new connections): p50 ${fmtMs(pct(baseline.ms, 50))}, max ${fmtMs(baseline.ms.at(-1) ?? NaN)}`);
  say();

  const rssLine = [`before ${mib(before.rssKb)}`, `peak ${mib(peakRss)} (sampled every second)`];
  if (endOfLoad) rssLine.push(`end of load ${mib(endOfLoad.rssKb)}`);
  if (settled) rssLine.push(`2 s later ${mib(settled.rssKb)}`, `VmHWM ${mib(settled.hwmKb)}`);
  say(`agent RSS: ${rssLine.join(', ')}`);
  say(`agent open fds: before ${before.fds}, peak ${peakFds}${settled ? `, after ${settled.fds}` : ''}`);
  if (endOfLoad) {
    const cpu = endOfLoad.cpuS - before.cpuS;
    say(`agent CPU during the load: ${cpu.toFixed(1)} s (${((cpu / elapsed) * 100).toFixed(0)}% of one core); bytes read (rchar): ${fmtBytes(endOfLoad.readBytes - before.readBytes)}`);
  }
  const errorLines = stderrTail.split('\n').filter((l) => l.includes('[ERROR]'));
  if (errorLines.length) say(`agent logged errors, last ones:\n  ${errorLines.slice(-3).join('\n  ')}`);
  say();

  let code = 0;
  if (exited) {
    say('after the load: agent is GONE');
    code = 1;
  } else if (healthy) {
    say(`after the load: healthy — first 200 after ${fmtMs(firstAnswerMs)}, then 50 calls p50 ${fmtMs(pct(afterSeries.ms, 50))}, max ${fmtMs(afterSeries.ms.at(-1) ?? NaN)}, errors ${listing(afterSeries.errors)}`);
  } else {
    say('after the load: agent NOT answering /health (10 s)');
    code = 1;
  }
  console.log(out.join('\n'));
  if (exited) agentDied();
  if (benchFault) {
    console.log(`bench fault: ${benchFault.stack || benchFault}`);
    code ||= 2;
  }
  process.off('SIGINT', interrupted);
  process.off('SIGTERM', interrupted);
  await stopAgent();
  return code;
}

if (isMainThread) process.exitCode = await main();
else if (workerData.role === 'load') await runLoad();
else await runProbe();
