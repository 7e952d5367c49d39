import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startAgent, openEvents, waitFor } from './support/agent.js';
import { fakeBrowser, scriptedFlows } from './support/fakes.js';
import { StepError } from '../src/errors.js';

// A three-step flow: open, a step that waits for the user, and a step that
// fails while `failures` is above zero.
function threeSteps(state) {
  return {
    steps: [
      // held until the test's socket is open, so it sees every event
      { code: 'OPEN', name: '打开页面', run: async (ctx) => { state.runs.push('OPEN'); await state.gate; await ctx.page(); } },
      {
        code: 'ENTRY',
        name: '选择登录已有账号或注册新账号',
        run: async (ctx) => {
          state.runs.push('ENTRY');
          if (!ctx.options.entryMode) await ctx.waitUser({ message: '请选择', optionKey: 'entryMode' });
        },
      },
      {
        code: 'WORK',
        name: '填写资料',
        run: async (ctx) => {
          state.runs.push('WORK');
          if (state.failures > 0) { state.failures -= 1; throw new StepError('页面未找到提交按钮'); }
          ctx.site('SG', 'waiting_review', '已提交');
        },
      },
    ],
  };
}

async function setup(state, env = {}) {
  let release;
  state.gate = new Promise((r) => { release = r; });
  const a = await startAgent({ flows: scriptedFlows(threeSteps(state)), browser: fakeBrowser(), env });
  const start = async (options = {}) => {
    const res = await a.post('/api/session/start', { platform: 'TikTok', materialId: null, operatorId: null, options });
    assert.equal(res.body.code, 0, res.text);
    const ev = openEvents(a.port, res.body.data.sessionId);
    await ev.opened;
    release();
    return { s: res.body.data, ev };
  };
  return { a, start };
}

describe('session engine', () => {
  test('waits for the entry choice, resumes with options and completes', async () => {
    const state = { runs: [], failures: 0 };
    const { a, start } = await setup(state);
    const { s, ev } = await start();
    assert.equal(s.status, 'running');
    const waiting = await ev.next((e) => e.event === 'session.waiting_user');
    for (const k of ['stepCode', 'stepName', 'stepIndex', 'stepTotal', 'startedAt', 'timeoutAt']) assert.ok(k in waiting.payload, k);
    assert.equal(waiting.payload.stepCode, 'ENTRY');
    assert.deepEqual([waiting.payload.stepIndex, waiting.payload.stepTotal], [2, 3]);
    assert.equal(waiting.sessionId, s.sessionId);
    assert.equal((await a.get('/api/session/current')).body.data.status, 'waiting_user');

    const res = await a.post('/api/session/resume', { sessionId: s.sessionId, options: { entryMode: 'login' } });
    assert.equal(res.body.code, 0);
    await ev.next((e) => e.event === 'session.resumed');
    const done = await ev.next((e) => e.event === 'session.completed');
    assert.equal(done.level, 'INFO');
    const site = ev.events.find((e) => e.event === 'site.status_changed');
    assert.equal(site.payload.siteStatuses[0].status, 'waiting_review');
    assert.equal((await a.get('/api/session/current')).body.data.status, 'success');

    const again = await a.post('/api/session/resume', { sessionId: s.sessionId });
    assert.equal(again.status, 409);
    assert.match(again.body.message, /当前状态.*不允许继续/);

    const logs = await a.get(`/api/session/logs?sessionId=${s.sessionId}&limit=3`);
    assert.equal(logs.body.data.items.length, 3);
    assert.equal(logs.body.data.items.at(-1).event, 'session.completed');
    ev.close();
    await a.close();
  });

  test('a start on the running session hands it new options', async () => {
    const state = { runs: [], failures: 0 };
    const { a, start } = await setup(state);
    const { s, ev } = await start();
    await ev.next((e) => e.event === 'session.waiting_user');
    const res = await a.post('/api/session/start', { platform: 'TikTok', options: { entryMode: 'signup' } });
    assert.equal(res.body.data.sessionId, s.sessionId);
    const resumed = await ev.next((e) => e.event === 'session.resumed');
    assert.equal(resumed.payload.resumedBy, 'option');
    await ev.next((e) => e.event === 'session.completed');
    ev.close();
    await a.close();
  });

  test('a failed step is retried in place, earlier steps are not run again', async () => {
    const state = { runs: [], failures: 1 };
    const { a, start } = await setup(state);
    const { s, ev } = await start({ entryMode: 'login' });
    const failed = await ev.next((e) => e.event === 'session.failed');
    assert.equal(failed.payload.error, '页面未找到提交按钮');
    assert.equal(failed.payload.retryable, true);
    assert.equal(failed.payload.retryMode, 'current_step');
    assert.equal(failed.payload.retryStepName, '填写资料');
    assert.ok(ev.events.some((e) => e.event === 'session.artifacts' && /WORK\.png/.test(e.message)), 'artifact path logged');

    const cur = (await a.get('/api/session/current')).body.data;
    assert.equal(cur.status, 'failed');
    assert.equal(cur.lastError, '页面未找到提交按钮');

    state.runs.length = 0;
    const res = await a.post('/api/session/retry', { sessionId: s.sessionId });
    assert.equal(res.body.data.status, 'running');
    await ev.next((e) => e.event === 'session.retrying');
    await ev.next((e) => e.event === 'session.completed');
    assert.deepEqual(state.runs, ['WORK']);

    const notFailed = await a.post('/api/session/retry', { sessionId: s.sessionId });
    assert.equal(notFailed.status, 409);
    ev.close();
    await a.close();
  });

  test('a waiting step that times out fails the session, retryable', async () => {
    const state = { runs: [], failures: 0 };
    const { a, start } = await setup(state, { AGENT_WAIT_TIMEOUT_MS: '300' });
    const { s, ev } = await start();
    const failed = await ev.next((e) => e.event === 'session.failed');
    assert.match(failed.payload.error, /等待人工操作/);
    assert.match(failed.payload.error, /未完成/);
    assert.equal(failed.payload.retryStepName, '选择登录已有账号或注册新账号');
    const res = await a.post('/api/session/retry', { sessionId: s.sessionId, options: { entryMode: 'login' } });
    assert.equal(res.body.code, 0);
    await ev.next((e) => e.event === 'session.completed');
    ev.close();
    await a.close();
  });

  test('stop ends a waiting session with its reason; stopping twice is harmless', async () => {
    const state = { runs: [], failures: 0 };
    const { a, start } = await setup(state);
    const { s, ev } = await start();
    await ev.next((e) => e.event === 'session.waiting_user');
    const res = await a.post('/api/session/stop', { sessionId: s.sessionId, reason: 'workbench_closed' });
    assert.equal(res.body.data.status, 'stopped');
    const stopped = await ev.next((e) => e.event === 'session.stopped');
    assert.equal(stopped.payload.reason, 'workbench_closed');
    assert.equal((await a.post('/api/session/stop', { sessionId: s.sessionId, reason: '用户取消' })).body.code, 0);
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(ev.events.filter((e) => e.event === 'session.stopped').length, 1);
    assert.ok(!ev.events.some((e) => e.event === 'session.failed'), 'no failure after stop');
    const resume = await a.post('/api/session/resume', { sessionId: s.sessionId });
    assert.match(resume.body.message, /当前状态.*不允许继续/);
    ev.close();
    await a.close();
  });

  test('a new platform replaces the running session; its id changes', async () => {
    const state = { runs: [], failures: 0 };
    const { a, start } = await setup(state);
    const { s, ev } = await start();
    await ev.next((e) => e.event === 'session.waiting_user');
    const res = await a.post('/api/session/start', { platform: 'Shopee', options: {} });
    assert.notEqual(res.body.data.sessionId, s.sessionId);
    await ev.next((e) => e.event === 'session.stopped');
    await waitFor(async () => (await a.get('/api/session/current')).body.data.sessionId === res.body.data.sessionId);
    await a.post('/api/session/stop', { sessionId: res.body.data.sessionId });
    ev.close();
    await a.close();
  });
});
