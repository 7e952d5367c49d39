import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startMarketplace } from '../../sim/marketplace/src/server.js';
import { e2eSetup } from './support/e2e.js';
import { tempHome } from './support/agent.js';

test('Shopee: an unknown page is handed over, and the sign-in survives an agent restart', { timeout: 150000 }, async () => {
  const home = tempHome();
  const sim = await startMarketplace({ policyGate: { shopee: true }, accounts: { shopee: { 'boss@example.com': 'Sp-Pass-9' } } });
  try {
    const t = await e2eSetup({ home, sharedSim: sim });
    try {
      const { ev } = await t.start('Shopee', {
        ...t.merchantOptions, contactPosition: '法人', businessExperience: '无经验',
        registrationPassword: 'Sp-Pass-9', entryMode: 'login',
      });
      const gate = await ev.next((e) => e.event === 'session.waiting_user' && /未能识别/.test(e.message), 45000);
      assert.equal(gate.payload.stepCode, 'SHOPEE_ONBOARDING_UPLOAD_DOCUMENTS');
      const page = t.page();
      await page.getByLabel('我已阅读新规则').check();
      await page.getByRole('button', { name: '继续' }).click();
      const end = await t.done(ev);
      assert.equal(end.event, 'session.completed', JSON.stringify(end.payload));
      assert.ok(sim.browserState().sites.shopee.done.documents);
    } finally {
      await t.close({ keepHome: true });
    }

    // new agent, new browser, same profile folder: no password given, yet no sign-in needed
    const t2 = await e2eSetup({ home, sharedSim: sim });
    try {
      const { ev } = await t2.start('Shopee', { authFlow: 'shop_authorize' });
      const end = await t2.done(ev);
      assert.equal(end.event, 'session.completed', JSON.stringify(end.payload));
      assert.ok(!ev.events.some((e) => e.event === 'session.waiting_user'), 'no hand-over needed');
      assert.ok(sim.browserState().sites.shopee.authorized);
    } finally {
      await t2.close();
    }
  } finally {
    await sim.close();
  }
});
