import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startMarketplace } from '../src/server.js';
import { parseMultipart } from '../src/body.js';

// A tiny client with a cookie jar and no automatic redirects.
function client(origin) {
  let cookie = '';
  return async (method, path, { form, headers = {} } = {}) => {
    const res = await fetch(origin + path, {
      method,
      redirect: 'manual',
      headers: { ...(cookie ? { Cookie: cookie } : {}), ...(form ? { 'Content-Type': 'application/x-www-form-urlencoded' } : {}), ...headers },
      body: form ? new URLSearchParams(form).toString() : undefined,
    });
    const set = res.headers.get('set-cookie');
    if (set) cookie = set.split(';')[0];
    return { status: res.status, location: res.headers.get('location'), text: await res.text() };
  };
}

describe('multipart reader', () => {
  const b = 'XyZ';
  const body = (parts) => Buffer.from(`${parts.map((p) => `--${b}\r\n${p}\r\n`).join('')}--${b}--\r\n`);
  const cases = [
    ['a field', ['Content-Disposition: form-data; name="a"\r\n\r\nhello'], { fields: { a: 'hello' }, files: {} }],
    ['a file with its size', ['Content-Disposition: form-data; name="f"; filename="x.png"\r\nContent-Type: image/png\r\n\r\n12345'], { fields: {}, files: { f: { filename: 'x.png', size: 5 } } }],
    ['an empty file input', ['Content-Disposition: form-data; name="f"; filename=""\r\n\r\n'], { fields: {}, files: { f: { filename: '', size: 0 } } }],
  ];
  for (const [name, parts, want] of cases) {
    test(name, () => assert.deepEqual(parseMultipart(body(parts), `multipart/form-data; boundary=${b}`), want));
  }
  test('no boundary gives nothing', () => assert.deepEqual(parseMultipart(Buffer.from('x'), 'multipart/form-data'), { fields: {}, files: {} }));
});

describe('fixture sites', () => {
  let sim;
  before(async () => { sim = await startMarketplace({ accounts: { shopee: { 'a@b.c': 'pw' } }, captcha: { shopee: true } }); });
  after(() => sim.close());

  test('material files need the merchant token', async () => {
    const get = (auth) => fetch(sim.fileUrl(1), { headers: auth ? { Authorization: auth } : {} }).then((r) => r.status);
    assert.equal(await get(null), 401);
    assert.equal(await get('Bearer wrong'), 401);
    assert.equal(await get(`Bearer ${sim.opts.merchantToken}`), 200);
  });

  test('sign-in goes through the challenge gate before the onboarding pages', async () => {
    const c = client(sim.origin);
    assert.match((await c('GET', '/shopee/onboarding/company')).text, /卖家登录/);
    assert.match((await c('POST', '/shopee/login', { form: { email: 'a@b.c', password: 'nope', next: '/shopee/onboarding' } })).text, /role="alert"/);
    const ok = await c('POST', '/shopee/login', { form: { email: 'a@b.c', password: 'pw', next: '/shopee/onboarding' } });
    assert.equal(ok.location, '/shopee/verify');
    assert.match((await c('POST', '/shopee/verify', { form: {} })).text, /人机验证/);
    assert.equal((await c('POST', '/shopee/verify', { form: { human: 'on' } })).location, '/shopee/onboarding');
    // stages cannot be skipped
    assert.equal((await c('GET', '/shopee/onboarding/documents')).location, '/shopee/onboarding/company');
  });

  test('a sign-in never redirects off the site', async () => {
    const c = client(sim.origin);
    sim.state.accounts.tiktok['x@y.z'] = 'pw';
    const res = await c('POST', '/tiktok/login', { form: { email: 'x@y.z', password: 'pw', next: '//evil.example/' } });
    assert.equal(res.location, '/tiktok/onboarding');
  });

  test('sign-up needs the code the user receives', async () => {
    const c = client(sim.origin);
    const form = { email: 'n@e.w', phone: '1', password: 'pw' };
    assert.match((await c('POST', '/lazada/signup', { form: { ...form, code: '000000' } })).text, /Incorrect verification code/);
    assert.equal((await c('POST', '/lazada/signup', { form: { ...form, code: sim.opts.signupCode } })).location, '/lazada/onboarding');
  });
});
