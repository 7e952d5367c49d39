import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSim } from '../support/harness.js';

const WINDOW_NOT_READY = fileURLToPath(new URL('../examples/window-not-ready.json', import.meta.url));
const RECT = { x: 960, y: 0, width: 960, height: 1040 };

describe('the window-not-ready example', () => {
  let sim;
  before(async () => { sim = await startSim({ args: ['--script', WINDOW_NOT_READY] }); });
  after(() => sim.stop());

  test('layout fails three times, then goes through and keeps going through', async () => {
    const s = (await sim.post('/api/session/start', { platform: 'TikTok', options: {} })).body.data;
    const layout = () => sim.post('/api/window/layout', { sessionId: s.sessionId, ...RECT });
    for (let i = 1; i <= 3; i += 1) {
      const res = await layout();
      assert.equal(res.status, 409, `attempt ${i}`);
      assert.deepEqual(res.body, { code: 409, data: {}, message: '浏览器窗口未就绪' });
    }
    for (let i = 4; i <= 5; i += 1) {
      const res = await layout();
      assert.equal(res.body.code, 0, `attempt ${i}`);
      assert.deepEqual({ ...res.body.data, windowId: undefined }, { ...RECT, windowId: undefined });
    }
  });

  test('the start answer\'s event moves the session into its first step', async () => {
    const s = (await sim.get('/api/session/current')).body.data;
    const ev = sim.events(s.sessionId);
    await ev.opened;
    const logs = async () => (await sim.get(`/api/session/logs?sessionId=${s.sessionId}`)).body.data.items;
    if (!(await logs()).some((l) => l.event === 'step.started')) await ev.next('step.started');
    const cur = (await sim.get('/api/session/current')).body.data;
    assert.equal(cur.currentStep.stepCode, 'OPEN_SELLER_CENTER');
    assert.equal(cur.currentStep.stepIndex, 1);
    await ev.close();
  });
});

describe('canned answers', () => {
  let sim;
  let sessionId;
  before(async () => {
    sim = await startSim();
    sessionId = (await sim.post('/api/session/start', { platform: 'TikTok' })).body.data.sessionId;
  });
  after(() => sim.stop());

  const useRoute = async (route, answers) => {
    const res = await sim.control('PUT', 'script', { routes: { [route]: answers } });
    assert.equal(res.status, 200, res.text);
  };
  const current = (opts) => sim.get('/api/session/current', opts);

  const cases = [
    ['an envelope failure without a message', { code: 1 }, (r) => {
      assert.equal(r.status, 200);
      assert.deepEqual(r.body, { code: 1, data: {} });
    }],
    ['a 500 with a message', { status: 500, message: '内部错误，请稍后再试' }, (r) => {
      assert.equal(r.status, 500);
      assert.deepEqual(r.body, { code: 500, data: {}, message: '内部错误，请稍后再试' });
    }],
    ['an HTML page', { status: 502, raw: '<html>Bad Gateway</html>', contentType: 'text/html' }, (r) => {
      assert.equal(r.status, 502);
      assert.equal(r.headers['content-type'], 'text/html');
      assert.equal(r.text, '<html>Bad Gateway</html>');
    }],
    ['bytes that are not UTF-8', { rawBase64: Buffer.from([0xff, 0xfe, 0x7b]).toString('base64') }, (r) => {
      assert.deepEqual([...r.bytes], [0xff, 0xfe, 0x7b]);
    }],
    ['data laid over the snapshot', { data: { status: 'waiting_user' } }, (r) => {
      assert.equal(r.body.data.status, 'waiting_user');
      assert.equal(r.body.data.sessionId, sessionId);
    }],
    ['data replacing the snapshot', { data: { status: 'idle' }, replace: true }, (r) => {
      assert.deepEqual(r.body, { code: 0, data: { status: 'idle' }, message: 'ok' });
    }],
  ];
  for (const [name, answer, check] of cases) {
    test(`${name}, once, then the real answer again`, async () => {
      await useRoute('GET /api/session/current', [answer]);
      check(await current());
      const next = await current();
      assert.equal(next.body.data.sessionId, sessionId);
      assert.equal(next.body.data.status, 'running', 'a canned answer must not change the session');
    });
  }

  test('a delay holds the answer back; a hang never answers; a drop cuts the connection', async () => {
    await useRoute('GET /api/session/current', [{ delayMs: 250 }, { hang: true }, { drop: true }]);
    const t0 = Date.now();
    assert.equal((await current()).body.code, 0);
    assert.ok(Date.now() - t0 >= 240, 'the delayed answer came too early');
    await assert.rejects(current({ timeoutMs: 300 }), /timed out/);
    await assert.rejects(current(), /socket hang up|ECONNRESET/);
    assert.equal((await current()).body.code, 0);
  });

  test('repeat keeps answering the same for ever', async () => {
    await useRoute('GET /health', [{ status: 503, message: 'busy', repeat: true }]);
    for (let i = 0; i < 3; i += 1) assert.equal((await sim.get('/health')).status, 503);
  });

  test('a failed start creates no session; the app\'s repeat then does', async () => {
    await useRoute('POST /api/session/start', [{ status: 401, message: '未授权：Agent 令牌无效' }]);
    const refused = await sim.post('/api/session/start', { platform: 'Shopee' });
    assert.equal(refused.status, 401);
    assert.equal((await current()).body.data.sessionId, sessionId);
    const started = await sim.post('/api/session/start', { platform: 'Shopee' });
    assert.notEqual(started.body.data.sessionId, sessionId);
    sessionId = started.body.data.sessionId;
  });

  test('events of an answer reach the session the request named', async () => {
    await useRoute('POST /api/session/resume', [{
      status: 409,
      message: '浏览器窗口未就绪',
      events: [{ event: 'session.failed', level: 'ERROR', payload: { error: '浏览器窗口已被关闭，请点击重试', retryable: false } }],
    }]);
    const ev = sim.events(sessionId);
    await ev.opened;
    assert.equal((await sim.post('/api/session/resume', { sessionId })).status, 409);
    const failed = (await ev.next('session.failed')).json;
    assert.equal(failed.message, 'session.failed', 'without a message the event name stands in');
    assert.equal(failed.payload.retryMode, null, 'nothing to retry when it is not retryable');
    const cur = (await current()).body.data;
    assert.equal(cur.status, 'failed');
    assert.equal(cur.retryable, false);
    assert.equal(cur.lastError, '浏览器窗口已被关闭，请点击重试');
    await ev.close();
  });
});

describe('a script that begins with a failed session', () => {
  let sim;
  before(async () => {
    sim = await startSim();
    const res = await sim.control('PUT', 'script', {
      session: {
        sessionId: 'left-over-1',
        platform: 'Lazada',
        status: 'failed',
        lastError: 'Timeout 30000ms exceeded',
        retryable: true,
        retryMode: 'current_step',
        retryStepName: '上传营业执照',
      },
      refuseSockets: { times: 1, mode: 'refuse', status: 503 },
    });
    assert.equal(res.status, 200, res.text);
  });
  after(() => sim.stop());

  test('the app finds it, reconnects past a refused socket and retries it', async () => {
    const cur = (await sim.get('/api/session/current')).body.data;
    assert.equal(cur.sessionId, 'left-over-1');
    assert.equal(cur.status, 'failed');
    await assert.rejects(sim.events('left-over-1').opened, { status: 503 });
    const ev = sim.events('left-over-1');
    await ev.opened;
    assert.equal((await sim.post('/api/session/retry', { sessionId: 'left-over-1' })).body.data.status, 'running');
    assert.equal((await ev.next('session.retrying')).json.message, '从「上传营业执照」重试');
    await ev.close();
  });
});

describe('scripts with mistakes are refused', () => {
  let sim;
  before(async () => {
    sim = await startSim();
    await sim.control('PUT', 'script', { routes: { 'GET /health': [{ status: 503, repeat: true }] } });
  });
  after(() => sim.stop());

  const cases = [
    ['an unknown route', { routes: { 'POST /api/session/pause': [] } }, 'unknown route'],
    ['a misspelt answer key', { routes: { 'GET /health': [{ stauts: 500 }] } }, 'unknown key "stauts"'],
    ['an answer that both hangs and fails', { routes: { 'GET /health': [{ hang: true, status: 500 }] } }, 'mixes'],
    ['an event without a name', { routes: { 'GET /health': [{ events: [{ message: 'x' }] }] } }, 'event'],
    ['a set of an unknown field', { routes: { 'GET /health': [{ events: [{ event: 'x', set: { stats: 'failed' } }] }] } }, 'unknown key "stats"'],
    ['an unknown auth mode', { auth: 'sometimes' }, 'script.auth'],
    ['times of zero', { routes: { 'GET /health': [{ times: 0, code: 1 }] } }, 'times'],
  ];
  for (const [name, script, message] of cases) {
    test(name, async () => {
      const res = await sim.control('PUT', 'script', script);
      assert.equal(res.status, 400);
      assert.ok(res.body.message.includes(message), res.body.message);
    });
  }

  test('a refused script leaves the one in force', async () => {
    assert.equal((await sim.get('/health')).status, 503);
  });

  test('a bad script file stops the program with exit code 2', async () => {
    const dir = await mkdtemp(join(tmpdir(), 'scripted-agent-'));
    const file = join(dir, 'bad.json');
    await writeFile(file, JSON.stringify({ routes: { 'GET /healthz': [] } }));
    await assert.rejects(startSim({ args: ['--script', file] }), /exited 2: .*unknown route "GET \/healthz"/s);
  });
});
