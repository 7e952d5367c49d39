import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { call, startServer } from './harness.js';

const PREFIX = '/api/management/merchant/lianlian/lianlian';
const demo = JSON.parse(await readFile(new URL('../fixtures/demo-merchant.json', import.meta.url), 'utf8'));

describe('open-account calls under the device address', () => {
  let server;
  let device;
  before(async () => {
    server = await startServer({ args: ['--control'] });
    const login = await call(server.base, 'POST', '/api/desktop/login', {
      json: { username: server.banner.DEMO_USERNAME, password: server.banner.DEMO_PASSWORD },
    });
    device = login.body.data.list[0].device_code;
  });
  after(() => server.stop());

  const get = (path) => fetch(device + PREFIX + path).then(async (r) => ({ status: r.status, body: await r.json() }));

  test('the device code from sign-in is the base of the open-account calls; no token needed', async () => {
    const session = await get(`/sessionstatus?user_id=${demo.openacct.user_id}`);
    assert.equal(session.status, 200);
    assert.equal(session.body.code, 0);
    assert.equal(session.body.data.txn_seqno, demo.openacct.txn_seqno);
    for (const path of ['/openacctstatus', '/openacctdetail']) {
      const res = await get(path);
      assert.equal(res.status, 200, path);
      assert.equal(res.body.code, 0, path);
      assert.equal(res.body.data.user_id, demo.openacct.user_id, path);
    }
  });

  test('session status by user id', async () => {
    const cases = [
      ['another user has no session yet', '?user_id=13900000000', 200, ''],
      ['user id with spaces around', `?user_id=%20${demo.openacct.user_id}%20`, 200, demo.openacct.txn_seqno],
      ['encoded plus sign is part of the id', '?user_id=%2B8613800138000', 200, ''],
    ];
    for (const [label, query, status, txn] of cases) {
      const res = await get(`/sessionstatus${query}`);
      assert.equal(res.status, status, label);
      assert.equal(res.body.code, 0, label);
      assert.equal(res.body.data.txn_seqno, txn, label);
    }
    const plus = await get('/sessionstatus?user_id=%2B8613800138000');
    assert.equal(plus.body.data.user_id, '+8613800138000');
    for (const query of ['', '?user_id=', '?user_id=%20']) {
      const res = await get(`/sessionstatus${query}`);
      assert.equal(res.status, 400, query);
      assert.equal(res.body.msg, '缺少 user_id');
    }
  });

  test('an unknown device answers 404 with a message', async () => {
    const res = await call(server.base, 'GET', `/devices/no-such-device${PREFIX}/openacctstatus`);
    assert.equal(res.status, 404);
    assert.equal(res.body.msg, '设备不存在');
  });

  test('the control endpoint moves the open-account state on', async () => {
    const patch = await call(server.base, 'PATCH', `/__sim/merchants/${server.banner.DEMO_USERNAME}/openacct`, {
      json: { txn_seqno: 'OPEN20250302100000000', account_status: 'ACTIVATED' },
    });
    assert.equal(patch.status, 200);
    const session = await get(`/sessionstatus?user_id=${demo.openacct.user_id}`);
    assert.equal(session.body.data.txn_seqno, 'OPEN20250302100000000');
    assert.equal((await get('/openacctstatus')).body.data.account_status, 'ACTIVATED');
    const missing = await call(server.base, 'PATCH', '/__sim/merchants/nobody/openacct', { json: {} });
    assert.equal(missing.status, 404);
  });
});
