import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSim } from '../support/harness.js';

describe('emitting events on demand', () => {
  let sim;
  let sessionId;
  let ev;
  before(async () => {
    sim = await startSim();
    sessionId = (await sim.post('/api/session/start', { platform: 'TikTok' })).body.data.sessionId;
    ev = sim.events(sessionId);
    await ev.opened;
  });
  after(async () => {
    await ev.close();
    await sim.stop();
  });

  test('an emitted hand-over reaches the socket and the current session alike', async () => {
    const res = await sim.control('POST', 'emit', {
      event: 'session.waiting_user',
      level: 'WARN',
      message: '请在浏览器中完成滑块验证',
      set: { currentStep: { stepCode: 'CAPTCHA', stepName: '完成验证', stepIndex: 3, stepTotal: 5 } },
    });
    assert.equal(res.body.data.sessionId, sessionId);
    const frame = (await ev.next('session.waiting_user')).json;
    assert.equal(frame.payload.stepCode, 'CAPTCHA');
    assert.deepEqual(res.body.data.items, [frame]);
    const cur = (await sim.get('/api/session/current')).body.data;
    assert.equal(cur.status, 'waiting_user');
    assert.equal(cur.currentStep.stepName, '完成验证');
  });

  test('site statuses, left-out keys and frames that are not JSON', async () => {
    await sim.control('POST', 'emit', {
      events: [
        { event: 'site.status_changed', payload: { siteStatuses: [{ siteCode: 'MY', status: 'success' }, 'junk'] } },
        { event: 'session.resumed', omit: ['message', 'timestamp', 'level'] },
        { rawFrame: 'not json {' },
      ],
    });
    await ev.next('site.status_changed');
    assert.deepEqual(Object.keys((await ev.next('session.resumed')).json), ['event', 'sessionId', 'payload']);
    assert.equal((await ev.next((f) => f.json === null)).text, 'not json {');
    const cur = (await sim.get('/api/session/current')).body.data;
    assert.deepEqual(cur.siteStatuses, [{ siteCode: 'MY', status: 'success' }, 'junk']);
    assert.equal(cur.status, 'running');
    const logged = (await sim.get(`/api/session/logs?sessionId=${sessionId}`)).body.data.items.map((l) => l.event);
    assert.deepEqual(logged.slice(-2), ['site.status_changed', 'session.resumed'], 'raw frames are not log entries');
  });

  test('emitting to an unknown session is refused', async () => {
    const res = await sim.control('POST', 'emit', { sessionId: 'nope', event: 'session.completed' });
    assert.equal(res.status, 404);
  });
});

describe('socket faults', () => {
  let sim;
  let sessionId;
  before(async () => {
    sim = await startSim();
    sessionId = (await sim.post('/api/session/start', { platform: 'TikTok' })).body.data.sessionId;
  });
  after(() => sim.stop());

  test('drop ends every open socket without a closing handshake; new ones still connect', async () => {
    const a = sim.events(sessionId);
    const b = sim.events(sessionId);
    await Promise.all([a.opened, b.opened]);
    assert.deepEqual((await sim.control('GET', 'sockets')).body.data.open, { [sessionId]: 2 });
    assert.equal((await sim.control('POST', 'sockets/drop')).body.data.dropped, 2);
    assert.deepEqual(await Promise.all([a.closed, b.closed]), [1006, 1006]);
    assert.deepEqual((await sim.control('GET', 'sockets')).body.data.open, {});
    const c = sim.events(sessionId);
    await c.opened;
    await sim.control('POST', 'emit', { event: 'flow.log', message: 'still here' });
    assert.equal((await c.next('flow.log')).json.message, 'still here');
    await c.close();
  });

  const refusals = [
    ['refuse', { status: 503 }, (ev) => assert.rejects(ev.opened, { status: 503 })],
    ['reset', {}, (ev) => assert.rejects(ev.opened, /socket hang up|ECONNRESET/)],
    ['close', {}, async (ev) => {
      await ev.opened;
      assert.equal(await ev.closed, 1011);
    }],
  ];
  for (const [mode, extra, check] of refusals) {
    test(`the next two upgrades are turned away by "${mode}", the third connects`, async () => {
      const res = await sim.control('POST', 'sockets/refuse', { times: 2, mode, ...extra });
      assert.equal(res.body.data.refusing, 2);
      for (let i = 0; i < 2; i += 1) await check(sim.events(sessionId));
      const ok = sim.events(sessionId);
      await ok.opened;
      await ok.close();
    });
  }

  test('a refusal does not spend itself on upgrades the guard turns down anyway', async () => {
    await sim.control('POST', 'sockets/refuse', { times: 1, mode: 'refuse', status: 503 });
    await assert.rejects(sim.events(sessionId, { token: 'wrong' }).opened, { status: 401 });
    await assert.rejects(sim.events(sessionId).opened, { status: 503 });
  });
});

describe('the request record', () => {
  let sim;
  let file;
  before(async () => {
    file = join(await mkdtemp(join(tmpdir(), 'scripted-agent-record-')), 'requests.jsonl');
    sim = await startSim({ args: ['--record', file] });
  });
  after(() => sim.stop());

  test('holds what the app sent, in order, in memory and in the file; shutdown ends the program', async () => {
    const s = (await sim.post('/api/session/start', { platform: 'TikTok', materialId: null, operatorId: null, options: { shopName: '小店' } })).body.data;
    await sim.get(`/api/session/logs?sessionId=${s.sessionId}&limit=100`, { token: 'stale' });
    await sim.call('POST', '/api/session/stop', { raw: '{"sessionId":' });
    const ev = sim.events(s.sessionId);
    await ev.opened;
    await sim.control('POST', 'emit', { event: 'flow.log' });

    const items = (await sim.control('GET', 'requests')).body.data.items;
    const brief = items.map(({ method, path, query, body, token, websocket }) => ({ method, path, query, body, token, websocket }));
    assert.deepEqual(brief, [
      { method: 'POST', path: '/api/session/start', query: {}, body: { platform: 'TikTok', materialId: null, operatorId: null, options: { shopName: '小店' } }, token: 'ok', websocket: undefined },
      { method: 'GET', path: '/api/session/logs', query: { sessionId: s.sessionId, limit: '100' }, body: null, token: 'wrong', websocket: undefined },
      { method: 'POST', path: '/api/session/stop', query: {}, body: null, token: 'ok', websocket: undefined },
      { method: 'GET', path: `/ws/session/${s.sessionId}`, query: {}, body: null, token: 'ok', websocket: true },
    ]);
    assert.equal(items[2].bodyText, '{"sessionId":');
    assert.ok(items.every((r) => !Number.isNaN(Date.parse(r.time))));

    await sim.post('/api/system/shutdown', { reason: 'app_exit' });
    assert.equal(await sim.exited, 0);
    assert.equal((await ev.next('session.stopped')).json.payload.reason, 'app_exit');
    const lines = (await readFile(file, 'utf8')).trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(lines.slice(0, items.length), items);
    assert.equal(lines.at(-1).path, '/api/system/shutdown');
  });
});

describe('clearing the record', () => {
  test('starts the next count from nothing', async () => {
    const sim = await startSim();
    try {
      await sim.get('/health');
      assert.equal((await sim.control('DELETE', 'requests')).body.data.cleared, 1);
      await sim.get('/api/session/current');
      assert.deepEqual((await sim.control('GET', 'requests')).body.data.items.map((r) => r.path), ['/api/session/current']);
    } finally {
      await sim.stop();
    }
  });
});
