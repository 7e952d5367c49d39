import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { tempHome } from './support/agent.js';
import { encryptToEnvelope, decryptEnvelope } from '../src/data/envelope.js';
import { keyFromText, dataKey, legacyKey, readOrCreate } from '../src/secrets.js';
import { loadHandOver } from '../src/data/profile.js';
import { merchantFacts } from '../src/data/merchant.js';
import { loadConfig } from '../src/config.js';

const KEY = crypto.randomBytes(32);
const OTHER = crypto.randomBytes(32);

describe('data key from the key file', () => {
  const cases = [
    ['64 hex digits are the bytes', 'ab'.repeat(32), Buffer.from('ab'.repeat(32), 'hex')],
    ['upper-case hex is accepted', 'AB'.repeat(32), Buffer.from('ab'.repeat(32), 'hex')],
    ['63 digits → SHA-256 of the text', 'a'.repeat(63), crypto.createHash('sha256').update('a'.repeat(63)).digest()],
    ['a non-hex pair → SHA-256', `zz${'a'.repeat(62)}`, crypto.createHash('sha256').update(`zz${'a'.repeat(62)}`).digest()],
    ['a word → SHA-256', 'hello', crypto.createHash('sha256').update('hello').digest()],
  ];
  for (const [name, text, want] of cases) test(name, () => assert.deepEqual(keyFromText(text), want));

  test('missing files are created owner-only with 64 lower-case hex digits', () => {
    const home = tempHome();
    const cfg = loadConfig({ HOME: home });
    const key = dataKey(cfg);
    const file = path.join(home, '.store-agent', 'agent-data-key');
    const text = fs.readFileSync(file, 'utf8');
    assert.match(text, /^[0-9a-f]{64}$/);
    assert.deepEqual(key, Buffer.from(text, 'hex'));
    if (process.platform !== 'win32') assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    assert.equal(readOrCreate(path.join(home, '.store-agent'), 'agent-data-key'), text);
  });

  test('the legacy pass phrase is a setting', () => {
    const def = loadConfig({ HOME: '/x' });
    const custom = loadConfig({ HOME: '/x', AGENT_LEGACY_PASSPHRASE: 'other' });
    assert.equal(legacyKey(def).length, 32);
    assert.notDeepEqual(legacyKey(def), legacyKey(custom));
  });
});

describe('AGENT1 envelope', () => {
  test('round trip with the user key; fresh nonce each time', () => {
    const a = encryptToEnvelope('{"x":"中文"}', KEY);
    const b = encryptToEnvelope('{"x":"中文"}', KEY);
    assert.notEqual(a, b);
    assert.equal(decryptEnvelope(a, [KEY]), '{"x":"中文"}');
  });

  test('an envelope from the C++ side layout: nonce | ciphertext | tag', () => {
    const nonce = Buffer.alloc(12, 7);
    const c = crypto.createCipheriv('aes-256-gcm', KEY, nonce);
    const body = Buffer.concat([c.update('hello'), c.final()]);
    const env = `AGENT1:${Buffer.concat([nonce, body, c.getAuthTag()]).toString('base64')}\n`;
    assert.equal(decryptEnvelope(env, [KEY]), 'hello');
  });

  test('falls back to the legacy key, fails when neither fits', () => {
    const env = encryptToEnvelope('old', OTHER);
    assert.equal(decryptEnvelope(env, [KEY, OTHER]), 'old');
    assert.throws(() => decryptEnvelope(env, [KEY]), /无法解密/);
  });

  const broken = [
    ['short body', `AGENT1:${Buffer.alloc(27).toString('base64')}`, /过短/],
    ['bad Base64', 'AGENT1:***', /Base64/],
    ['tampered tag', (() => { const e = encryptToEnvelope('x', KEY); return `${e.slice(0, -4)}AAAA`; })(), /无法解密/],
  ];
  for (const [name, text, err] of broken) test(`${name} is an error`, () => assert.throws(() => decryptEnvelope(text, [KEY]), err));

  test('plain text passes through trimmed', () => assert.equal(decryptEnvelope('  {"a":1}\n', [KEY]), '{"a":1}'));
});

describe('hand-over files', () => {
  const profile = {
    savedAt: '2026-01-01T00:00:00Z',
    detail: {
      code: 0,
      data: {
        profile: { company: { company_name: '深圳市测试科技有限公司', creditCode: '91440300MA5XXXXXX1' }, legal_person: { name: '张三', phone: '13800000000' } },
        files: [{ id: 1, field: 'license', url: 'http://127.0.0.1:1/api/account/profile/file?id=1', scope: 'common' }, 'junk'],
      },
    },
  };

  function write(dir, name, text) {
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }

  test('reads an encrypted profile and a plain contact file', () => {
    const dir = path.join(tempHome(), 'data');
    write(dir, 'Profile.json', `${encryptToEnvelope(JSON.stringify(profile), KEY)}\n`);
    write(dir, 'data.json', JSON.stringify({ email: 'boss@example.com', returnCity: '广东省深圳市南山区' }));
    const got = loadHandOver(dir, [KEY]);
    assert.deepEqual(got.errors, []);
    const f = merchantFacts(got.profile, got.contact, { registrationPhone: '13900000000' });
    assert.equal(f.companyName, '深圳市测试科技有限公司');
    assert.equal(f.legalName, '张三');
    assert.equal(f.email, 'boss@example.com');
    assert.equal(f.phone, '13900000000', 'options win over the file');
    assert.equal(f.files.length, 1, 'non-object file entries are skipped');
  });

  const damaged = [
    ['undecryptable', () => encryptToEnvelope('{}', OTHER), /无法解密/],
    ['not JSON', () => 'garbage{', /不是有效的 JSON/],
    ['a JSON list', () => '[1,2]', /不是 JSON 对象/],
  ];
  for (const [name, make, err] of damaged) {
    test(`a damaged profile (${name}) is reported, not thrown`, () => {
      const dir = path.join(tempHome(), 'data');
      write(dir, 'Profile.json', make());
      const got = loadHandOver(dir, [KEY]);
      assert.equal(got.profile, null);
      assert.equal(got.errors[0].file, 'Profile.json');
      assert.match(got.errors[0].error, err);
    });
  }

  test('missing files give empty documents without errors', () => {
    assert.deepEqual(loadHandOver(path.join(tempHome(), 'none'), [KEY]), { profile: null, contact: null, errors: [] });
  });
});
