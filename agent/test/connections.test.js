import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startAgent, openEvents, recordingLogger, waitFor, TOKEN } from './support/agent.js';
import { fakeBrowser, scriptedFlows } from './support/fakes.js';
import { REPLAY_ENTRIES } from '../src/http/events.js';

const GIB = 2 ** 30;
const MIB = 2 ** 20;
const hold = { steps: [{ code: 'HOLD', name: '等待', run: (ctx) => ctx.waitUser({ message: '请处理' }) }] };

const head = (line, headers) => `${line}\r\n${Object.entries(headers).map(([k, v]) => `${k}: ${v}`).join('\r\n')}\r\n\r\n`;

// A hand-made client: sends `text`, then body bytes as fast as the socket
// takes them when `stream` is set, and reports what it got back and how much
// of the body went out before the agent hung up.
function rawCall(port, text, { stream = false, then, giveUpMs = 8000 } = {}) {
  return new Promise((resolve) => {
    const sock = net.connect(port, '127.0.0.1');
    const chunk = Buffer.alloc(64 * 1024, 0x78);
    const started = Date.now();
    let answer = '';
    let written = 0;
    let gaveUp = false;
    let localPort = null;
    const guard = setTimeout(() => { gaveUp = true; sock.destroy(); }, giveUpMs);
    const pump = () => {
      while (!sock.destroyed) {
        const more = sock.write(chunk, (err) => { if (!err) written += chunk.length; });
        if (!more) return sock.once('drain', pump);
      }
      return undefined;
    };
    sock.on('data', (d) => { answer += d; });
    sock.on('error', () => {});
    sock.on('close', () => {
      clearTimeout(guard);
      resolve({ answer, written, ms: Date.now() - started, hungUp: !gaveUp, localPort });
    });
    sock.on('connect', () => {
      localPort = sock.localPort;
      sock.write(text);
      if (stream) pump();
      then?.(sock);
    });
  });
}

describe('refused callers are answered and cut off without reading their body', () => {
  let a;
  const read = new Map();
  before(async () => {
    a = await startAgent({ flows: scriptedFlows(hold), browser: fakeBrowser(), overrides: { maxBodyBytes: 4096 } });
    // how much the agent's side of each connection took in, by client port
    a.agent.server.on('connection', (s) => {
      const port = s.remotePort;
      s.on('close', () => read.set(port, s.bytesRead));
    });
  });
  after(() => a.close());

  const auth = { Authorization: `Bearer ${TOKEN}` };
  const upgrade = { Upgrade: 'websocket', Connection: 'Upgrade', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' };
  const cases = [
    ['no token', 'POST /api/session/start', {}, 401],
    ['foreign Host', 'POST /api/session/start', { ...auth, Host: 'evil.example:80' }, 403],
    ['browser Origin', 'POST /api/session/start', { ...auth, Origin: 'http://evil.example' }, 403],
    ['no token on the open health path', 'POST /health', { Origin: 'http://evil.example' }, 403],
    ['a token but a body over the cap', 'POST /api/session/start', auth, 413],
    ['socket upgrade without token', 'GET /ws/session/abc', { ...upgrade }, 401],
  ];
  for (const [name, line, headers, status] of cases) {
    test(`${name}: ${status}, then the connection closes`, async () => {
      const withBody = line.startsWith('POST') ? { 'Content-Type': 'application/json', 'Content-Length': GIB } : {};
      const res = await rawCall(a.port, head(`${line} HTTP/1.1`, { Host: `127.0.0.1:${a.port}`, ...withBody, ...headers }), { stream: true });
      assert.ok(res.hungUp, `still open after ${res.ms} ms, ${res.written} bytes sent`);
      assert.match(res.answer, new RegExp(`^HTTP/1.1 ${status} `));
      assert.match(res.answer, /"message":"[^"]+"/);
      // what the kernel buffers took before the close, not the announced gigabyte
      assert.ok(res.written < 64 * MIB, `client wrote ${res.written} bytes`);
      await waitFor(() => read.has(res.localPort));
      assert.ok(read.get(res.localPort) < MIB, `agent read ${read.get(res.localPort)} bytes`);
    });
  }
});

describe('time-outs and aborted bodies', () => {
  let a;
  let log;
  before(async () => {
    log = recordingLogger();
    a = await startAgent({
      flows: scriptedFlows(hold),
      browser: fakeBrowser(),
      logger: log,
      overrides: { headersTimeoutMs: 500, requestTimeoutMs: 1000 },
    });
  });
  after(() => a.close());

  const startHead = (port, length) => head('POST /api/session/start HTTP/1.1', {
    Host: `127.0.0.1:${port}`, Authorization: `Bearer ${TOKEN}`, 'Content-Type': 'application/json', 'Content-Length': length,
  });
  const cases = [
    // Node's own check runs every 30 s unless told otherwise
    ['headers that never end', (port) => `GET /health HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`, {}, [450, 3000], false],
    ['a body that stalls', (port) => `${startHead(port, 100)}{"platform"`, {}, [900, 3500], true],
    ['a caller that hangs up mid-body', (port) => `${startHead(port, 100)}{"platform"`, { then: (s) => setTimeout(() => s.destroy(), 100) }, [0, 2000], true],
  ];
  for (const [name, text, opts, [min, max], warns] of cases) {
    test(`${name}: closed in time, logged as one warning at most`, async () => {
      log.lines.length = 0;
      const res = await rawCall(a.port, text(a.port), opts);
      assert.ok(res.hungUp);
      assert.ok(res.ms >= min && res.ms < max, `closed after ${res.ms} ms`);
      if (!opts.then) assert.match(res.answer, /^HTTP\/1.1 408 /);
      await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(log.lines.filter((l) => l.level === 'ERROR'), []);
      const warnings = log.lines.filter((l) => l.level === 'WARN');
      assert.equal(warnings.length, warns ? 1 : 0, JSON.stringify(warnings));
      if (warns) assert.match(warnings[0].m, /POST \/api\/session\/start/);
      assert.doesNotMatch(warnings[0]?.m ?? '', /\n\s+at /, 'no stack trace');
    });
  }

  test('an event socket is not a request: it outlives the request time-out', async () => {
    const s = (await a.post('/api/session/start', { platform: 'TikTok' })).body.data;
    const ev = openEvents(a.port, s.sessionId);
    await ev.opened;
    await new Promise((r) => setTimeout(r, 2000));
    await a.post('/api/session/stop', { sessionId: s.sessionId, reason: 'done' });
    await ev.next((e) => e.event === 'session.stopped', 3000);
    ev.close();
  });
});

test('connections above the cap are dropped; a freed slot is usable again', async () => {
  const a = await startAgent({ flows: scriptedFlows(hold), browser: fakeBrowser(), overrides: { maxConnections: 2 } });
  const idle = [];
  try {
    for (let i = 0; i < 2; i += 1) {
      const sock = net.connect(a.port, '127.0.0.1');
      sock.on('error', () => {});
      await new Promise((r) => sock.once('connect', r));
      idle.push(sock);
    }
    const healthHead = head('GET /health HTTP/1.1', { Host: `127.0.0.1:${a.port}` });
    const over = await rawCall(a.port, healthHead);
    assert.ok(over.hungUp);
    assert.equal(over.answer, '');
    idle.shift().destroy();
    const res = await waitFor(async () => {
      const r = await rawCall(a.port, healthHead, { giveUpMs: 1000 });
      return r.answer.startsWith('HTTP/1.1 200') && r;
    }, 5000);
    assert.match(res.answer, /"status":"ok"/);
  } finally {
    for (const s of idle) s.destroy();
    await a.close();
  }
});

describe('event socket catch-up', () => {
  // every frame the socket got, duplicates included
  const frames = (ev) => {
    const got = [];
    ev.ws.on('message', (d) => got.push(JSON.parse(String(d))));
    return got;
  };
  const logged = async (a, id) => (await a.get(`/api/session/logs?sessionId=${id}&limit=1000`)).body.data.items.map(({ id: _id, ...e }) => e);

  test('a socket opened right after the start answer gets session.started and then the live events, each once', async () => {
    const a = await startAgent({ flows: scriptedFlows(hold), browser: fakeBrowser() });
    try {
      const res = await a.post('/api/session/start', { platform: 'TikTok', options: {} });
      const id = res.body.data.sessionId;
      const ev = openEvents(a.port, id);
      const got = frames(ev);
      await ev.opened;
      const started = await ev.next((e) => e.event === 'session.started', 3000);
      assert.equal(started.sessionId, id);
      await ev.next((e) => e.event === 'session.waiting_user', 3000);
      await a.post('/api/session/stop', { sessionId: id, reason: 'done' });
      await ev.next((e) => e.event === 'session.stopped', 3000);
      // the socket saw exactly the session's log, in order, in the same shape
      assert.deepEqual(got, await logged(a, id));
      ev.close();
    } finally {
      await a.close();
    }
  });

  test('a late socket gets only the latest entries', async () => {
    const chatty = { steps: [{ code: 'LOG', name: '记录', run: async (ctx) => {
      for (let i = 0; i < REPLAY_ENTRIES + 50; i += 1) ctx.log(`第 ${i} 行`);
      await ctx.waitUser({ message: '请处理' });
    } }] };
    const a = await startAgent({ flows: scriptedFlows(chatty), browser: fakeBrowser() });
    try {
      const id = (await a.post('/api/session/start', { platform: 'TikTok' })).body.data.sessionId;
      await waitFor(async () => (await logged(a, id)).some((e) => e.event === 'session.waiting_user'));
      const ev = openEvents(a.port, id);
      const got = frames(ev);
      await ev.opened;
      await waitFor(() => got.length >= REPLAY_ENTRIES);
      await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(got, (await logged(a, id)).slice(-REPLAY_ENTRIES));
      ev.close();
    } finally {
      await a.close();
    }
  });
});
