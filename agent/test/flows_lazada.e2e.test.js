import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { e2eSetup, MERCHANT } from './support/e2e.js';

test('Lazada: sign-up code typed by the user, warehouse chosen later, failure artifacts and retry in place', { timeout: 150000 }, async () => {
  // a 17-character credit code makes the company form refuse the data
  const t = await e2eSetup({ company: { ...MERCHANT.company, creditCode: '91440300MA5G12345' } });
  try {
    const { id, ev } = await t.start('Lazada', {
      ...t.merchantOptions,
      flow: 'lazada_shop_onboarding', entryUrl: 'https://real-site.invalid/apps/register/registration', sellerType: 'corporate', basedCountry: 'CN',
      registrationEmail: 'new@example.com', registrationPhone: '13900000000', registrationPassword: 'Lz-Pass-1', entryMode: 'signup',
    });

    const reg = await t.waiting(ev, 'LAZADA_ONBOARDING_REGISTER_MANUAL');
    assert.match(reg.message, /验证码/);
    const page = t.page();
    assert.equal(await page.getByLabel('Email', { exact: true }).inputValue(), 'new@example.com');
    await page.getByLabel('Verification code').fill(t.sim.opts.signupCode);
    await page.getByRole('button', { name: 'Sign up' }).click();

    const failed = await ev.next((e) => e.event === 'session.failed', 60000);
    assert.equal(failed.payload.retryStepName, '填写企业信息');
    assert.equal(failed.payload.retryMode, 'current_step');
    assert.match(failed.payload.error, /18/);
    const art = ev.events.find((e) => e.event === 'session.artifacts');
    assert.ok(fs.statSync(art.payload.screenshotPath).size > 0);
    assert.ok(fs.statSync(art.payload.tracePath).size > 0);
    const logs = (await t.a.get(`/api/session/logs?sessionId=${id}`)).text;
    assert.ok(logs.includes(art.payload.screenshotPath.replace(/\\/g, '\\\\')), 'artifact path is in the log');

    // the merchant fixes the code; retry starts at the company step, no new sign-up
    const mark = ev.events.length;
    const retried = await t.a.post('/api/session/retry', { sessionId: id, options: { companyCreditCode: '91440300MA5G123456' } });
    assert.equal(retried.body.code, 0);
    await t.waiting(ev, 'LAZADA_ONBOARDING_STORE_INFORMATION');
    const sync = await t.a.post('/api/session/start', { platform: 'Lazada', options: { lazadaWarehouseMode: 'local' } });
    assert.equal(sync.body.data.sessionId, id);

    const end = await t.done(ev, mark);
    assert.equal(end.event, 'session.completed', JSON.stringify(end.payload));
    const steps = ev.events.filter((e) => e.event === 'step.started').map((e) => e.payload.stepCode);
    assert.equal(steps.filter((c) => c === 'LAZADA_ONBOARDING_REGISTER_MANUAL').length, 1);
    const data = t.sim.browserState().sites.lazada.data;
    assert.equal(data.store.warehouse, 'local');
    assert.equal(data.company.creditCode, '91440300MA5G123456');
    assert.equal(t.sim.state.accounts.lazada['new@example.com'], 'Lz-Pass-1');
  } finally {
    await t.close();
  }
});
