import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startSim } from '../support/harness.js';

const FAILS_ON_STEP_TWO = {
  routes: {
    'POST /api/session/start': {
      events: [
        {
          delayMs: 150,
          event: 'step.started',
          level: 'STEP',
          message: '填写店铺信息',
          payload: { stepCode: 'FILL_SHOP', stepName: '填写店铺信息', stepIndex: 2, stepTotal: 4 },
        },
        {
          delayMs: 20,
          event: 'session.failed',
          level: 'ERROR',
          message: 'Timeout 30000ms exceeded',
          payload: { error: 'Timeout 30000ms exceeded', retryable: true, retryMode: 'current_step', retryStepName: '填写店铺信息' },
        },
      ],
    },
  },
};

describe('a session from start to stop', () => {
  let sim;
  before(async () => {
    sim = await startSim();
    await sim.control('PUT', 'script', FAILS_ON_STEP_TWO);
  });
  after(() => sim.stop());

  test('start, scripted failure on the socket, retry, stop, then the whole log', async () => {
    const started = await sim.post('/api/session/start', { platform: 'TikTok', materialId: null, operatorId: null, options: {} });
    assert.equal(started.status, 200);
    const s = started.body.data;
    assert.equal(s.status, 'running');
    assert.equal(s.wsUrl, `ws://127.0.0.1:${sim.port}/ws/session/${s.sessionId}`);
    assert.equal('currentStep' in s, false, 'no step before the first one begins');

    const ev = sim.events(s.sessionId);
    await ev.opened;
    const step = await ev.next('step.started');
    assert.deepEqual(Object.keys(step.json), ['event', 'timestamp', 'level', 'message', 'sessionId', 'payload']);
    assert.equal(step.json.sessionId, s.sessionId);
    assert.ok(!Number.isNaN(Date.parse(step.json.timestamp)));
    const failed = (await ev.next('session.failed')).json;
    assert.equal(failed.payload.retryStepName, '填写店铺信息');
    assert.equal(failed.payload.stepCode, 'FILL_SHOP', 'the failure carries the step it happened in');

    const cur = (await sim.get('/api/session/current')).body.data;
    assert.equal(cur.status, 'failed');
    assert.equal(cur.lastError, 'Timeout 30000ms exceeded');
    assert.equal(cur.retryable, true);
    assert.equal(cur.retryMode, 'current_step');
    assert.equal(cur.retryStepName, '填写店铺信息');
    assert.equal(cur.retryStepIndex, 2);
    assert.equal(cur.currentStep.stepName, '填写店铺信息');
    assert.ok(cur.currentStep.timeoutAt > cur.currentStep.startedAt);

    const retried = await sim.post('/api/session/retry', { sessionId: s.sessionId });
    assert.equal(retried.body.data.status, 'running');
    assert.equal(retried.body.data.lastError, null);
    const retrying = (await ev.next('session.retrying')).json;
    assert.equal(retrying.message, '从「填写店铺信息」重试');
    assert.equal(retrying.payload.retryStepName, '填写店铺信息');

    await sim.post('/api/session/stop', { sessionId: s.sessionId, reason: 'workbench_closed' });
    const stopped = (await ev.next('session.stopped')).json;
    assert.equal(stopped.level, 'WARN');
    assert.equal(stopped.payload.reason, 'workbench_closed');

    const logs = (await sim.get(`/api/session/logs?sessionId=${s.sessionId}&limit=100`)).body.data.items;
    assert.deepEqual(logs.map((l) => l.event), ['session.started', 'step.started', 'session.failed', 'session.retrying', 'session.stopped']);
    assert.deepEqual(logs.map((l) => l.id), [1, 2, 3, 4, 5]);
    assert.deepEqual(logs[2], { id: 3, ...failed }, 'the log keeps exactly what the socket sent');
    const lastTwo = (await sim.get(`/api/session/logs?sessionId=${s.sessionId}&limit=2`)).body.data.items;
    assert.deepEqual(lastTwo.map((l) => l.event), ['session.retrying', 'session.stopped']);
    await ev.close();
  });

  test('a second start hands options to a live session of the same platform and replaces one of another', async () => {
    const a = (await sim.post('/api/session/start', { platform: 'Lazada', options: {} })).body.data;
    const again = (await sim.post('/api/session/start', { platform: 'Lazada', options: { smsCode: '123456' } })).body.data;
    assert.equal(again.sessionId, a.sessionId);
    const b = (await sim.post('/api/session/start', { platform: 'Shopee', options: {} })).body.data;
    assert.notEqual(b.sessionId, a.sessionId);
    const logsA = (await sim.get(`/api/session/logs?sessionId=${a.sessionId}`)).body.data.items;
    assert.deepEqual(logsA.map((l) => l.event), ['session.started', 'session.options_updated', 'session.stopped']);
    assert.equal(logsA[2].payload.reason, '新的会话已启动');
  });
});

describe('requests the session machine turns down', () => {
  let sim;
  let running;
  let stopped;
  before(async () => {
    sim = await startSim();
    stopped = (await sim.post('/api/session/start', { platform: 'Lazada' })).body.data.sessionId;
    await sim.post('/api/session/stop', { sessionId: stopped });
    running = (await sim.post('/api/session/start', { platform: 'TikTok' })).body.data.sessionId;
  });
  after(() => sim.stop());

  const cases = [
    ['resume of an unknown session', 'POST', '/api/session/resume', () => ({ body: { sessionId: 'nope' } }), 404, '会话不存在'],
    ['resume of a stopped session', 'POST', '/api/session/resume', () => ({ body: { sessionId: stopped } }), 409, '当前状态为 stopped，不允许继续'],
    ['retry of a running session', 'POST', '/api/session/retry', () => ({ body: { sessionId: running } }), 409, '当前状态为 running，不允许重试'],
    ['start without a platform', 'POST', '/api/session/start', () => ({ body: { options: {} } }), 400, '缺少 platform'],
    ['start with options of the wrong type', 'POST', '/api/session/start', () => ({ body: { platform: 'TikTok', options: 'x' } }), 400, 'options'],
    ['malformed JSON', 'POST', '/api/session/stop', () => ({ raw: '{"sessionId":' }), 400, '不是有效的 JSON'],
    ['a JSON list as body', 'POST', '/api/session/stop', () => ({ raw: '[1]' }), 400, 'JSON 对象'],
    ['logs without a sessionId', 'GET', '/api/session/logs', () => ({}), 400, '缺少 sessionId'],
    ['logs with a bad limit', 'GET', `/api/session/logs?sessionId=x&limit=-1`, () => ({}), 400, 'limit'],
    ['layout with a fractional x', 'POST', '/api/window/layout', () => ({ body: { sessionId: running, x: 1.5, y: 0, width: 800, height: 600 } }), 400, 'x 必须是整数'],
    ['layout of an unknown session', 'POST', '/api/window/layout', () => ({ body: { sessionId: 'nope', x: 0, y: 0, width: 800, height: 600 } }), 404, '会话不存在'],
    ['an unknown route', 'GET', '/api/nothing', () => ({}), 404, '接口不存在'],
    ['a known route with the wrong method', 'GET', '/api/session/start', () => ({}), 405, '不支持的请求方法'],
  ];
  for (const [name, method, path, opts, status, message] of cases) {
    test(`${name} → ${status}`, async () => {
      const res = await sim.call(method, path, opts());
      assert.equal(res.status, status);
      assert.equal(res.body.code, status);
      assert.ok(res.body.message.includes(message), res.body.message);
    });
  }

  test('refusals leave the sessions as they were', async () => {
    const cur = (await sim.get('/api/session/current')).body.data;
    assert.equal(cur.sessionId, running);
    assert.equal(cur.status, 'running');
  });
});

describe('primary work area', () => {
  const cases = [
    ['no setting', {}, { x: 0, y: 0, width: 1920, height: 1080 }],
    ['AGENT_WORK_AREA', { AGENT_WORK_AREA: '-1920, 0, 1920, 1040' }, { x: -1920, y: 0, width: 1920, height: 1040 }],
  ];
  for (const [name, env, rect] of cases) {
    test(name, async () => {
      const sim = await startSim({ env });
      try {
        const { x, y, width, height } = (await sim.get('/api/display/primary-work-area')).body.data;
        assert.deepEqual({ x, y, width, height }, rect);
      } finally {
        await sim.stop();
      }
    });
  }

  test('an unreadable AGENT_WORK_AREA stops the start instead of being ignored', async () => {
    await assert.rejects(startSim({ env: { AGENT_WORK_AREA: '0,0,wide,1080' } }), /AGENT_WORK_AREA/);
  });
});
