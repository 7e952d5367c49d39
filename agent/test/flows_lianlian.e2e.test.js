import { test } from 'node:test';
import assert from 'node:assert/strict';
import { e2eSetup } from './support/e2e.js';

// The options the dashboard builds for LianLian work (material links point
// at the merchant backend stand-in).
function openacctOptions(t, extra = {}) {
  return {
    ...t.merchantOptions,
    txnSeqno: 'OPEN20260101120000000', userId: '13800000000', regPhone: '13800000000',
    businessLicenseUrl: t.sim.fileUrl(11), idCardPortraitUrl: t.sim.fileUrl(12), idCardEmblemUrl: t.sim.fileUrl(13),
    legalPersonName: '李四', companyName: '深圳市星河贸易有限公司', companyCreditCode: '91440300MA5G123456',
    registeredAddress: '广东省深圳市南山区科技园1号', legalIdCard: '440301199001011234',
    ...extra,
  };
}

test('LianLian account: entry chosen on the workbench, sign-up finished by the user, verification filled and uploaded', { timeout: 120000 }, async () => {
  const t = await e2eSetup();
  try {
    const { id, ev } = await t.start('OpenAcct', openacctOptions(t));
    await t.waiting(ev, 'OPENACCT_SELECT_ENTRY_MODE');
    await t.a.post('/api/session/resume', {
      sessionId: id, options: { entryMode: 'signup', passwordPageUrl: `${t.sim.origin}/lianlian/signup` },
    });
    const wait = await t.waiting(ev, 'OPENACCT_SIGN_UP');
    assert.match(wait.message, /验证码和登录密码/);
    const page = t.page();
    assert.equal(await page.getByLabel('手机号').inputValue(), '13800000000');
    await page.getByLabel('短信验证码').fill(t.sim.opts.signupCode);
    await page.getByLabel('登录密码').fill('Ll-Pass-1');
    await page.getByRole('button', { name: '注册' }).click();

    const end = await t.done(ev);
    assert.equal(end.event, 'session.completed', JSON.stringify(end.payload));
    const kyc = t.sim.browserState().lianlian.kyc;
    assert.equal(kyc.companyName, '深圳市星河贸易有限公司');
    assert.equal(kyc.idCard, '440301199001011234');
    for (const k of ['license', 'idFront', 'idBack']) assert.ok(kyc.files[k].size > 0, k);
    assert.deepEqual(t.sim.state.fileRequests.map((r) => r.id).sort(), ['11', '12', '13']);
  } finally {
    await t.close();
  }
});

test('payout binding: TikTok seller sign-in, LianLian sign-in by the user, authorisation', { timeout: 120000 }, async () => {
  const t = await e2eSetup({ sim: { accounts: { tiktok: { 'boss@example.com': 'Tk-Pass-2024' }, lianlian: { '13800000000': 'Ll-Pass-1' } } } });
  try {
    const { ev } = await t.start('TikTok', openacctOptions(t, {
      bindFlow: 'lianlian_payout', registrationEmail: 'boss@example.com', registrationPassword: 'Tk-Pass-2024',
    }));
    await t.waiting(ev, 'TIKTOK_PAYOUT_AUTHORIZE');
    const page = t.page();
    await page.getByLabel('登录密码').fill('Ll-Pass-1');
    await page.getByRole('button', { name: '登录' }).click();
    const end = await t.done(ev);
    assert.equal(end.event, 'session.completed', JSON.stringify(end.payload));
    assert.ok(t.sim.browserState().sites.tiktok.payoutBound, 'the seller site saw the authorisation');
  } finally {
    await t.close();
  }
});

test('shop binding through the open-account workbench fills the shop from the options', { timeout: 120000 }, async () => {
  const t = await e2eSetup({ sim: { accounts: { lianlian: { '13800000000': 'Ll-Pass-1' } } } });
  try {
    const { ev } = await t.start('OpenAcct', openacctOptions(t, {
      bindPlatform: 'Lazada', bindShopName: 'Star Shop MY', bindShopId: '100200', entryMode: 'login',
      passwordPageUrl: `${t.sim.origin}/lianlian/signin`,
    }));
    await t.waiting(ev, 'OPENACCT_SIGN_IN');
    const page = t.page();
    await page.getByLabel('登录密码').fill('Ll-Pass-1');
    await page.getByRole('button', { name: '登录' }).click();
    const end = await t.done(ev);
    assert.equal(end.event, 'session.completed', JSON.stringify(end.payload));
    assert.deepEqual(t.sim.browserState().lianlian.binding, { platform: 'Lazada', shopName: 'Star Shop MY', shopId: '100200' });
  } finally {
    await t.close();
  }
});
