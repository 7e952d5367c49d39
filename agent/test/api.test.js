import fs from 'node:fs';
import crypto from 'node:crypto';
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAgent, request, openEvents, TOKEN, tempHome, waitFor } from './support/agent.js';
import { fakeBrowser, scriptedFlows } from './support/fakes.js';

const hold = { steps: [{ code: 'HOLD', name: '等待', run: (ctx) => ctx.waitUser({ message: '请处理' }) }] };

describe('HTTP guard', () => {
  let a;
  before(async () => { a = await startAgent({ flows: scriptedFlows(hold), browser: fakeBrowser() }); });
  after(() => a.close());

  const cases = [
    ['no token', { token: null }, 401],
    ['wrong token', { token: 'b'.repeat(64) }, 401],
    ['token with a prefix of the right one', { token: TOKEN.slice(0, 10) }, 401],
    ['foreign Host (DNS rebinding)', { headers: { Host: 'evil.example:PORT' } }, 403],
    ['loopback Host with another port', { headers: { Host: '127.0.0.1:1' } }, 403],
    ['Host without port', { headers: { Host: 'localhost' } }, 403],
    ['browser Origin', { headers: { Origin: 'http://evil.example' } }, 403],
    ['opaque Origin', { headers: { Origin: 'null' } }, 403],
    ['localhost Host', { headers: { Host: 'localhost:PORT' } }, 200],
    ['IPv6 loopback Host', { headers: { Host: '[::1]:PORT' } }, 200],
  ];
  for (const [name, opts, status] of cases) {
    test(`${name} → ${status}`, async () => {
      const headers = Object.fromEntries(Object.entries(opts.headers || {}).map(([k, v]) => [k, v.replace('PORT', a.port)]));
      const res = await a.get('/api/session/current', { ...opts, headers });
      assert.equal(res.status, status);
      assert.equal(typeof res.body.message, 'string');
      if (status !== 200) assert.notEqual(res.body.code, 0);
    });
  }

  test('/health answers without a token but still checks Host and Origin', async () => {
    assert.deepEqual((await a.get('/health', { token: null })).body.code, 0);
    assert.equal((await a.get('/health', { token: null, headers: { Origin: 'http://x' } })).status, 403);
    assert.equal((await a.get('/health', { token: null, headers: { Host: 'attacker:80' } })).status, 403);
  });

  test('socket upgrade is refused without token, with Origin or foreign Host', async () => {
    const s = (await a.post('/api/session/start', { platform: 'TikTok', options: {} })).body.data;
    for (const opts of [{ token: 'x' }, { headers: { Origin: 'http://evil.example' } }, { headers: { Host: 'evil:1' } }]) {
      const ev = openEvents(a.port, s.sessionId, opts);
      await assert.rejects(ev.opened, (err) => [401, 403].includes(err.status));
    }
    const unknown = openEvents(a.port, 'no-such-session');
    await assert.rejects(unknown.opened, (err) => err.status === 404);
    await a.post('/api/session/stop', { sessionId: s.sessionId });
  });
});

// The app's check where the system cannot say who listens on the port: the
// agent shows it holds the token without anyone sending it.
describe('access log', () => {
  test('one line per answer: method, path and status, never the token or the query', async () => {
    const home = tempHome();
    const file = `${home}/access.log`;
    const a = await startAgent({ env: { AGENT_ACCESS_LOG: file }, flows: scriptedFlows(hold), browser: fakeBrowser() });
    try {
      await a.get('/health', { token: null, headers: { 'X-Agent-Challenge': 'ab'.repeat(32) } });
      await a.get('/api/session/current');
      await a.get('/api/session/logs?sessionId=secret-id&limit=100', { token: 'b'.repeat(64) });
      const lines = await waitFor(() => {
        const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
        return text.split('\n').filter(Boolean).length >= 3 && text.split('\n').filter(Boolean);
      });
      assert.deepEqual(lines.map((l) => l.split(' ').slice(1).join(' ')), [
        'GET /health 200 challenge',
        'GET /api/session/current 200 bearer',
        'GET /api/session/logs 401 bearer',
      ]);
      const text = fs.readFileSync(file, 'utf8');
      assert.ok(!text.includes(TOKEN) && !text.includes('b'.repeat(64)) && !text.includes('secret-id'));
    } finally {
      await a.close();
      fs.rmSync(home, { recursive: true, force: true });
    }
  });
});

describe('token proof', () => {
  let a;
  before(async () => { a = await startAgent({ flows: scriptedFlows(hold), browser: fakeBrowser() }); });
  after(() => a.close());

  const hmac = (challenge, token = TOKEN) =>
    crypto.createHmac('sha256', token).update(`agent-proof:${challenge}`).digest('hex');
  const fresh = crypto.randomBytes(32).toString('hex');

  const cases = [
    ['fresh challenge on /health', '/health', { token: null }, fresh, 200, true],
    ['upper-case hex is taken as sent', '/health', { token: null }, fresh.toUpperCase(), 200, true],
    ['the longest challenge taken', '/health', { token: null }, 'ab'.repeat(64), 200, true],
    ['on a 401 for a missing token', '/api/session/current', { token: null }, fresh, 401, true],
    ['on a 401 for a wrong token', '/api/session/current', { token: 'b'.repeat(64) }, fresh, 401, true],
    ['beside a normal answer with the token', '/api/session/current', {}, fresh, 200, true],
    ['on an unknown route', '/api/nothing', {}, fresh, 404, true],
    ['no challenge', '/health', { token: null }, undefined, 200, false],
    ['oversized challenge', '/health', { token: null }, 'ab'.repeat(64) + 'a', 200, false],
    ['huge challenge', '/health', { token: null }, 'a'.repeat(8000), 200, false],
    ['too short to be fresh', '/health', { token: null }, 'ab'.repeat(8), 200, false],
    ['non-hex', '/health', { token: null }, 'zz'.repeat(32), 200, false],
    ['hex with a blank inside', '/health', { token: null }, `${fresh.slice(0, 32)} ${fresh.slice(32)}`, 200, false],
    ['empty', '/health', { token: null }, '', 200, false],
    ['foreign Host', '/health', { token: null, headers: { Host: 'evil.example:1' } }, fresh, 403, false],
    ['browser Origin', '/health', { token: null, headers: { Origin: 'http://evil.example' } }, fresh, 403, false],
  ];
  for (const [name, p, opts, challenge, status, proves] of cases) {
    test(`${name} → ${status}, ${proves ? 'proof' : 'no proof'}`, async () => {
      const headers = { ...(opts.headers || {}) };
      if (challenge !== undefined) headers['X-Agent-Challenge'] = challenge;
      const res = await a.get(p, { ...opts, headers });
      assert.equal(res.status, status);
      if (proves) assert.equal(res.headers['x-agent-proof'], hmac(challenge));
      else assert.equal(res.headers['x-agent-proof'], undefined);
    });
  }

  test('the proof is bound to the token and to the challenge', async () => {
    const other = await startAgent({ env: { AGENT_AUTH_TOKEN: 'c'.repeat(64) }, flows: scriptedFlows(hold), browser: fakeBrowser() });
    try {
      const headers = { 'X-Agent-Challenge': fresh };
      const ours = (await a.get('/health', { token: null, headers })).headers['x-agent-proof'];
      const theirs = (await other.get('/health', { token: null, headers })).headers['x-agent-proof'];
      assert.equal(theirs, hmac(fresh, 'c'.repeat(64)));
      assert.notEqual(theirs, ours);
      const next = crypto.randomBytes(32).toString('hex');
      const again = (await a.get('/health', { token: null, headers: { 'X-Agent-Challenge': next } })).headers['x-agent-proof'];
      assert.notEqual(again, ours);
    } finally {
      await other.close();
    }
  });
});

describe('HTTP calls and bad input', () => {
  let a;
  before(async () => { a = await startAgent({ flows: scriptedFlows(hold), browser: fakeBrowser(), overrides: { maxBodyBytes: 4096 } }); });
  after(() => a.close());

  test('current session without one has no sessionId', async () => {
    const res = await a.get('/api/session/current');
    assert.equal(res.body.code, 0);
    assert.equal(res.body.data.sessionId, undefined);
  });

  const bad = [
    ['malformed JSON', 'POST', '/api/session/start', { raw: '{"platform":' }, 400, '不是有效的 JSON'],
    ['JSON list body', 'POST', '/api/session/start', { raw: '[1,2]' }, 400, 'JSON 对象'],
    ['options of the wrong type', 'POST', '/api/session/start', { body: { platform: 'TikTok', options: 'x' } }, 400, 'options'],
    ['nested option value', 'POST', '/api/session/start', { body: { platform: 'TikTok', options: { a: { b: 1 } } } }, 400, 'options.a'],
    ['missing platform', 'POST', '/api/session/start', { body: { options: {} } }, 400, 'platform'],
    ['unsupported platform', 'POST', '/api/session/start', { body: { platform: 'Nope' } }, 400, '不支持'],
    ['oversized body', 'POST', '/api/session/start', { raw: JSON.stringify({ platform: 'x'.repeat(10000) }) }, 413, '过大'],
    ['resume unknown session', 'POST', '/api/session/resume', { body: { sessionId: 'nope' } }, 404, '会话不存在'],
    ['retry unknown session', 'POST', '/api/session/retry', { body: { sessionId: 'nope' } }, 404, '会话不存在'],
    ['stop unknown session', 'POST', '/api/session/stop', { body: { sessionId: 'nope', reason: 'x' } }, 404, '会话不存在'],
    ['sessionId of the wrong type', 'POST', '/api/session/resume', { body: { sessionId: 42 } }, 400, 'sessionId'],
    ['logs of unknown session', 'GET', '/api/session/logs?sessionId=nope&limit=100', {}, 404, '会话不存在'],
    ['logs with a bad limit', 'GET', '/api/session/logs?sessionId=x&limit=-1', {}, 400, 'limit'],
    ['layout of unknown session', 'POST', '/api/window/layout', { body: { sessionId: 'nope', x: 0, y: 0, width: 10, height: 10 } }, 404, '会话不存在'],
    ['unknown route', 'GET', '/api/nothing', {}, 404, '接口不存在'],
    ['wrong method', 'GET', '/api/session/start', {}, 405, '不支持'],
  ];
  for (const [name, method, p, opts, status, text] of bad) {
    test(`${name} → ${status}`, async () => {
      const res = await a.call(method, p, opts);
      assert.equal(res.status, status);
      assert.equal(res.body.code, status);
      assert.match(res.body.message, new RegExp(text));
    });
  }

  test('layout takes integers only and needs the window', async () => {
    const s = (await a.post('/api/session/start', { platform: 'TikTok', options: {} })).body.data;
    const notReady = await a.post('/api/window/layout', { sessionId: s.sessionId, x: 0, y: 0, width: 800, height: 600 });
    assert.equal(notReady.body.message, '浏览器窗口未就绪');
    const frac = await a.post('/api/window/layout', { sessionId: s.sessionId, x: 0.5, y: 0, width: 800, height: 600 });
    assert.equal(frac.status, 400);
    await a.agent.browser.pageFor(a.agent.engine.get(s.sessionId));
    const okRes = await a.post('/api/window/layout', { sessionId: s.sessionId, x: 10, y: 20, width: 800, height: 600 });
    assert.equal(okRes.body.code, 0);
    assert.deepEqual(a.agent.browser.placed.at(-1), { x: 10, y: 20, width: 800, height: 600 });
    await a.post('/api/session/stop', { sessionId: s.sessionId });
  });

  test('primary work area has the four integers', async () => {
    const res = await a.get('/api/display/primary-work-area');
    for (const k of ['x', 'y', 'width', 'height']) assert.ok(Number.isInteger(res.body.data[k]), k);
  });

  test('the agent keeps serving after every bad request above', async () => {
    assert.equal((await a.get('/health')).body.code, 0);
  });

  test('session answers never echo option values', async () => {
    const res = await a.post('/api/session/start', {
      platform: 'Lazada',
      options: { registrationPassword: 'S3cret!pw', merchantToken: 'mt-123' },
    });
    assert.doesNotMatch(res.text, /S3cret|mt-123/);
    const logs = await a.get(`/api/session/logs?sessionId=${res.body.data.sessionId}`);
    assert.doesNotMatch(logs.text, /S3cret|mt-123/);
    await a.post('/api/session/stop', { sessionId: res.body.data.sessionId });
  });
});

test('shutdown answers first, then the agent stops listening', async () => {
  const a = await startAgent({ flows: scriptedFlows(hold), browser: fakeBrowser() });
  const res = await a.post('/api/system/shutdown', { reason: 'app_exit' });
  assert.equal(res.body.code, 0);
  await new Promise((r) => setTimeout(r, 200));
  await assert.rejects(request(a.port, 'GET', '/health'));
});
