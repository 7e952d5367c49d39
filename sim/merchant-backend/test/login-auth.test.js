import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { call, startServer } from './harness.js';

describe('sign-in and bearer tokens', () => {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(() => server.stop());

  test('demo credentials sign in; the device list points back at this server', async () => {
    const res = await call(server.base, 'POST', '/api/desktop/login', {
      json: { username: server.banner.DEMO_USERNAME, password: server.banner.DEMO_PASSWORD },
    });
    assert.equal(res.status, 200);
    assert.equal(res.body.code, 200); // the sign-in call succeeds on the number 200, not 0
    assert.equal(typeof res.body.data.token, 'string');
    assert.ok(res.body.data.token.length >= 32);
    const codes = res.body.data.list.map((d) => d.device_code);
    assert.deepEqual(codes, [server.banner.DEVICE]);
    assert.ok(codes[0].startsWith(`${server.base}/`));
    // the token works right away
    const profile = await call(server.base, 'GET', '/api/account/profile', { token: res.body.data.token });
    assert.equal(profile.status, 200);
  });

  test('sign-in failures carry a message the app can show', async () => {
    const cases = [
      ['wrong password', { username: 'demo', password: 'nope' }, 401, '账号或密码错误'],
      ['unknown user', { username: 'ghost', password: 'Demo@123456' }, 401, '账号或密码错误'],
      ['blank user name', { username: '  ', password: 'x' }, 400, '请输入账号和密码'],
      ['password not a text', { username: 'demo', password: 123 }, 400, '请输入账号和密码'],
      ['body is a list', [], 400, '请求体必须是 JSON 对象'],
    ];
    for (const [label, json, status, message] of cases) {
      const res = await call(server.base, 'POST', '/api/desktop/login', { json });
      assert.equal(res.status, status, label);
      assert.equal(res.body.message, message, label);
      assert.notEqual(res.body.code, 200, label);
      assert.equal(res.body.data, undefined, label);
    }
    const broken = await call(server.base, 'POST', '/api/desktop/login', { body: '{"username":', headers: { 'content-type': 'application/json' } });
    assert.equal(broken.status, 400);
    assert.equal(broken.body.message, '请求体不是有效的 JSON');
  });

  test('the user name is taken trimmed, the password exactly as typed', async () => {
    const trimmed = await call(server.base, 'POST', '/api/desktop/login', { json: { username: ' demo ', password: 'Demo@123456' } });
    assert.equal(trimmed.status, 200);
    const padded = await call(server.base, 'POST', '/api/desktop/login', { json: { username: 'demo', password: ' Demo@123456' } });
    assert.equal(padded.status, 401);
  });

  test('every merchant call refuses a missing, wrong or malformed token', async () => {
    const token = await server.login();
    const endpoints = [
      ['GET', '/api/account/profile'],
      ['PUT', '/api/merchant-profile'],
      ['POST', '/api/account/profile/files/license'],
      ['POST', '/api/account/profile/files/delete'],
      ['GET', '/api/account/profile/file?id=1'],
      ['POST', '/api/desktop/ocr/documents'],
      ['GET', '/api/desktop/ocr/documents/ocr-1'],
    ];
    const badHeaders = [
      ['none', {}],
      ['wrong token', { authorization: 'Bearer not-a-real-token' }],
      ['no scheme', { authorization: token }],
      ['basic scheme', { authorization: `Basic ${token}` }],
      ['token with a suffix', { authorization: `Bearer ${token}x` }],
    ];
    for (const [method, path] of endpoints) {
      for (const [label, headers] of badHeaders) {
        const res = await call(server.base, method, path, { headers, body: method === 'GET' ? undefined : '{}' });
        assert.equal(res.status, 401, `${method} ${path} with ${label}`);
        assert.equal(res.body.code, 401);
        assert.equal(res.body.msg, '登录已失效，请重新登录');
        assert.equal(res.body.message, res.body.msg);
        assert.equal(res.headers.get('www-authenticate'), 'Bearer');
      }
    }
  });

  test('each sign-in issues its own token and older ones stay valid', async () => {
    const first = await server.login();
    const second = await server.login();
    assert.notEqual(first, second);
    for (const token of [first, second]) {
      assert.equal((await call(server.base, 'GET', '/api/account/profile', { token })).status, 200);
    }
  });

  test('unknown paths and methods answer with the envelope', async () => {
    const missing = await call(server.base, 'GET', '/api/nothing-here');
    assert.equal(missing.status, 404);
    assert.equal(missing.body.msg, '接口不存在');
    const method = await call(server.base, 'DELETE', '/api/account/profile');
    assert.equal(method.status, 405);
    assert.equal(method.headers.get('allow'), 'GET');
    const control = await call(server.base, 'GET', '/__sim/faults');
    assert.equal(control.status, 404, 'control endpoints are off unless asked for');
  });

  test('requests naming a foreign host are refused', async () => {
    const { port } = new URL(server.base);
    const statusFor = (host) =>
      new Promise((resolve, reject) => {
        const req = request({ host: '127.0.0.1', port, path: '/api/account/profile', headers: { host } }, (res) => {
          res.resume();
          resolve(res.statusCode);
        });
        req.on('error', reject);
        req.end();
      });
    assert.equal(await statusFor('evil.example:80'), 403);
    assert.equal(await statusFor(`evil.example:${port}`), 403);
    assert.equal(await statusFor(`localhost:${port}`), 401);
    assert.equal(await statusFor(`127.0.0.1:${port}`), 401);
  });
});

test('tokens and data survive a restart; the password is not stored in clear', async () => {
  const first = await startServer();
  const token = await first.login();
  await first.stop({ keepData: true });
  const second = await startServer({ dataDir: first.dataDir });
  try {
    const res = await call(second.base, 'GET', '/api/account/profile', { token });
    assert.equal(res.status, 200);
    const { readFile } = await import('node:fs/promises');
    const state = await readFile(`${second.dataDir}/state.json`, 'utf8');
    assert.ok(!state.includes(second.banner.DEMO_PASSWORD));
    assert.ok(!state.includes(token));
  } finally {
    await second.stop();
  }
});

test('the demo password can be chosen at start', async () => {
  const server = await startServer({ args: ['--demo-user', 'shop1', '--demo-password', 'S3cret!pw'] });
  try {
    assert.equal(server.banner.DEMO_USERNAME, 'shop1');
    assert.equal(server.banner.DEMO_PASSWORD, 'S3cret!pw');
    assert.equal((await call(server.base, 'POST', '/api/desktop/login', { json: { username: 'shop1', password: 'S3cret!pw' } })).status, 200);
    assert.equal((await call(server.base, 'POST', '/api/desktop/login', { json: { username: 'demo', password: 'Demo@123456' } })).status, 401);
  } finally {
    await server.stop();
  }
});
