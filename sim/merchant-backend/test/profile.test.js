import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { call, startServer } from './harness.js';
import { mergePatch } from '../src/merge.js';

describe('profile read and save', () => {
  let server;
  let token;
  before(async () => {
    server = await startServer();
    token = await server.login();
  });
  after(() => server.stop());

  const get = () => call(server.base, 'GET', '/api/account/profile', { token });
  const save = (profile) => call(server.base, 'PUT', '/api/merchant-profile', { token, json: { profile } });

  test('the profile answer is a read success with profile and files', async () => {
    const res = await get();
    assert.equal(res.status, 200);
    assert.equal(res.body.code, 0);
    assert.equal(typeof res.body.msg, 'string');
    assert.equal(res.body.data.profile.legal_person.phone, '13800138000');
    assert.deepEqual(res.body.data.files, []);
    assert.match(res.body.data.profile.updated_at, /^\d{4}-\d\d-\d\dT/);
  });

  test('a save merges into what is stored, like a partial update', async () => {
    const before = (await get()).body.data.profile;
    const res = await save({
      company: { companyName: '深圳市星禾跨境电子商务有限公司', registeredAddress: '广东省深圳市南山区科技园' },
      legal_person: { name: '李明远', email: null },
      extensions: { registration_passwords: { tiktok: 'Tk#2025pw' } },
      custom_member: { kept: true },
      updated_at: '1999-01-01T00:00:00Z',
    });
    assert.equal(res.status, 200);
    assert.equal(res.body.code, 0);
    const saved = res.body.data.profile;
    // the answer is the merged record, and a fresh read agrees
    assert.deepEqual((await get()).body.data.profile, saved);
    assert.equal(saved.legal_person.name, '李明远');
    assert.equal(saved.legal_person.phone, '13800138000', 'members not sent stay');
    assert.ok(!('email' in saved.legal_person), 'null removes a member');
    assert.deepEqual(saved.extensions.openacct_profile, before.extensions.openacct_profile, 'sibling sections stay');
    assert.equal(saved.extensions.registration_passwords.tiktok, 'Tk#2025pw');
    assert.deepEqual(saved.custom_member, { kept: true }, 'unknown members are carried');
    assert.notEqual(saved.updated_at, '1999-01-01T00:00:00Z', 'the change time is the backend\'s');
    assert.ok(saved.updated_at >= before.updated_at);
    assert.ok(Array.isArray(res.body.data.files), 'the save answer is a full detail for the agent copy');
  });

  test('a whole record sent back unchanged changes nothing but the time', async () => {
    const loaded = (await get()).body.data.profile;
    const saved = (await save(loaded)).body.data.profile;
    assert.deepEqual({ ...saved, updated_at: '' }, { ...loaded, updated_at: '' });
  });

  test('bad save bodies are refused and change nothing', async () => {
    const before = (await get()).body.data.profile;
    const cases = [
      ['no profile', { json: {} }],
      ['profile is a list', { json: { profile: [] } }],
      ['profile is a text', { json: { profile: 'x' } }],
      ['not JSON', { body: '{"profile": {', headers: { 'content-type': 'application/json' } }],
      ['empty body', { body: '' }],
    ];
    for (const [label, opts] of cases) {
      const res = await call(server.base, 'PUT', '/api/merchant-profile', { token, ...opts });
      assert.equal(res.status, 400, label);
      assert.notEqual(res.body.code, 0, label);
      assert.ok(res.body.msg, label);
    }
    assert.deepEqual((await get()).body.data.profile, before);
  });

  test('an oversized save body is refused', async () => {
    const res = await save({ shop: { description: 'x'.repeat(1100 * 1024) } });
    assert.equal(res.status, 413);
  });
});

test('merge rules', () => {
  const cases = [
    ['nested objects merge', { a: { b: 1, c: 2 } }, { a: { c: 3 } }, { a: { b: 1, c: 3 } }],
    ['null removes', { a: 1, b: 2 }, { a: null }, { b: 2 }],
    ['lists replace whole', { a: [1, 2] }, { a: [3] }, { a: [3] }],
    ['object replaces a text', { a: 'x' }, { a: { b: 1 } }, { a: { b: 1 } }],
    ['nulls inside a new section vanish', {}, { a: { b: null, c: 1 } }, { a: { c: 1 } }],
    ['empty text is kept as a value', { a: 'x' }, { a: '' }, { a: '' }],
  ];
  for (const [label, target, patch, expected] of cases) {
    const copy = structuredClone(target);
    assert.deepEqual(mergePatch(target, patch), expected, label);
    assert.deepEqual(target, copy, `${label}: target untouched`);
  }
  const polluted = mergePatch({}, JSON.parse('{"__proto__": {"admin": true}, "a": {"constructor": {"x": 1}}}'));
  assert.equal({}.admin, undefined);
  assert.equal(polluted.admin, undefined);
  assert.deepEqual(polluted, { a: {} });
});

describe('a backend that replaces the record on save', () => {
  const cases = [
    ['started with --replace-profile', ['--replace-profile'], null],
    ['switched at run time', ['--control'], 'replace'],
  ];
  for (const [label, args, mode] of cases) {
    test(label, async () => {
      const server = await startServer({ args });
      try {
        const token = await server.login();
        if (mode) {
          const res = await call(server.base, 'PUT', '/__sim/save-mode', { json: { mode } });
          assert.equal(res.status, 200);
        }
        const res = await call(server.base, 'PUT', '/api/merchant-profile', {
          token, json: { profile: { legal_person: { name: '李明远' }, extensions: { x: null } } },
        });
        assert.equal(res.status, 200);
        const saved = (await call(server.base, 'GET', '/api/account/profile', { token })).body.data.profile;
        assert.deepEqual(Object.keys(saved).sort(), ['extensions', 'legal_person', 'updated_at']);
        assert.deepEqual(saved.legal_person, { name: '李明远' }, 'members not sent are gone');
        assert.deepEqual(saved.extensions, { x: null }, 'kept as sent, nulls too');
      } finally {
        await server.stop();
      }
    });
  }

  test('only merge and replace are modes', async () => {
    const server = await startServer({ args: ['--control'] });
    try {
      const res = await call(server.base, 'PUT', '/__sim/save-mode', { json: { mode: 'patch' } });
      assert.equal(res.status, 400);
    } finally {
      await server.stop();
    }
  });
});
