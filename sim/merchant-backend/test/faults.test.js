import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { call, startServer } from './harness.js';

describe('failure injection through the control endpoint', () => {
  let server;
  let token;
  before(async () => {
    server = await startServer({ args: ['--control'] });
    token = await server.login();
  });
  after(() => server.stop());

  const addRule = (rule) => call(server.base, 'POST', '/__sim/faults', { json: rule });
  const profile = (opts = {}) => call(server.base, 'GET', '/api/account/profile', { token, ...opts });

  test('a 502 with an HTML page, once, then normal answers again', async () => {
    const added = await addRule({ method: 'GET', path: '/api/account/profile', times: 1, status: 502, body: '<html><body>Bad Gateway</body></html>', contentType: 'text/html' });
    assert.equal(added.status, 200);
    const failed = await profile();
    assert.equal(failed.status, 502);
    assert.equal(failed.headers.get('content-type'), 'text/html');
    assert.match(failed.text, /Bad Gateway/);
    assert.equal((await profile()).status, 200);
  });

  test('answers of the rule\'s own making', async () => {
    const cases = [
      ['malformed JSON', { malformed: true }, 200, (r) => assert.throws(() => JSON.parse(r.text))],
      ['an envelope failure', { json: { code: 500, msg: '系统繁忙' } }, 200, (r) => assert.equal(r.body.msg, '系统繁忙')],
      ['a status only', { status: 503 }, 503, (r) => assert.equal(r.text, '')],
      ['a 200 with a list body', { json: [1, 2] }, 200, (r) => assert.deepEqual(r.body, [1, 2])],
    ];
    for (const [label, answer, status, check] of cases) {
      await addRule({ path: '/api/account/profile', times: 1, ...answer });
      const res = await profile();
      assert.equal(res.status, status, label);
      check(res);
    }
    assert.equal((await profile()).status, 200);
  });

  test('a delay slows the real answer; a hang or a drop never answers', async () => {
    await addRule({ path: '/api/account/profile', times: 1, delayMs: 300 });
    const t0 = Date.now();
    const slow = await profile();
    assert.equal(slow.status, 200);
    assert.ok(Date.now() - t0 >= 280);

    await addRule({ path: '/api/account/profile', times: 1, hang: true });
    await assert.rejects(profile({ signal: AbortSignal.timeout(300) }), { name: 'TimeoutError' });

    await addRule({ path: '/api/account/profile', times: 1, close: true });
    await assert.rejects(profile(), /fetch failed/);
    assert.equal((await profile()).status, 200);
  });

  test('rules match by method and by path prefix; the list can be read and cleared', async () => {
    await addRule({ method: 'POST', pathPrefix: '/api/account/profile/files/', status: 500, json: { code: 500, msg: '存储故障' } });
    assert.equal((await profile()).status, 200, 'GET is not matched');
    const upload = await call(server.base, 'POST', '/api/account/profile/files/license', { token, body: 'x' });
    assert.equal(upload.status, 500);
    assert.equal(upload.body.msg, '存储故障');
    const listed = await call(server.base, 'GET', '/__sim/faults');
    assert.equal(listed.body.data.rules.length, 1);
    await call(server.base, 'DELETE', '/__sim/faults');
    assert.equal((await call(server.base, 'GET', '/__sim/faults')).body.data.rules.length, 0);
    const again = await call(server.base, 'POST', '/api/account/profile/files/license', { token, body: 'x' });
    assert.equal(again.status, 415, 'back to the real handler');
  });

  test('rules that cannot work are refused', async () => {
    const cases = [
      ['no path', { status: 500 }],
      ['does nothing', { path: '/x' }],
      ['bad status', { path: '/x', status: 42 }],
      ['bad times', { path: '/x', status: 500, times: 0 }],
      ['negative delay', { path: '/x', delayMs: -1 }],
      ['not an object', 'x'],
    ];
    for (const [label, rule] of cases) {
      const res = await addRule(rule);
      assert.equal(res.status, 400, label);
    }
  });
});

test('a rule file applies from the start, without the control endpoint', async () => {
  const dir = await mkdtemp(join(tmpdir(), 'merchant-sim-rules-'));
  const file = join(dir, 'rules.json');
  await writeFile(file, JSON.stringify({ rules: [{ method: 'POST', path: '/api/desktop/login', times: 1, status: 500, json: { message: '服务维护中' } }] }));
  const server = await startServer({ args: ['--faults', file] });
  try {
    const creds = { username: server.banner.DEMO_USERNAME, password: server.banner.DEMO_PASSWORD };
    const first = await call(server.base, 'POST', '/api/desktop/login', { json: creds });
    assert.equal(first.status, 500);
    assert.equal(first.body.message, '服务维护中');
    assert.equal((await call(server.base, 'POST', '/api/desktop/login', { json: creds })).status, 200);
    assert.equal((await call(server.base, 'GET', '/__sim/faults')).status, 404);
  } finally {
    await server.stop();
  }
});
