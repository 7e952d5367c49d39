import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { e2eSetup } from './support/e2e.js';
import { waitFor } from './support/agent.js';

test('TikTok store opening: entry choice, sign-in, captcha solved on the page, forms and uploads', { timeout: 120000 }, async () => {
  const t = await e2eSetup({ sim: { captcha: { tiktok: true }, accounts: { tiktok: { 'boss@example.com': 'Tk-Pass-2024' } } } });
  try {
    const { id, ev } = await t.start('TikTok', {
      ...t.merchantOptions,
      flow: 'shop_onboarding', market: 'Singapore', entityType: '企业',
      registrationEmail: 'boss@example.com', registrationPassword: 'Tk-Pass-2024',
    });

    // the app answers the entry selector through resume
    await t.waiting(ev, 'TIKTOK_ONBOARDING_SELECT_ENTRY_MODE');
    const resumed = await t.a.post('/api/session/resume', { sessionId: id, options: { entryMode: 'login', registrationMode: 'login' } });
    assert.equal(resumed.body.code, 0);

    // the window exists now: place it and read the work area from the screen
    const area = (await t.a.get('/api/display/primary-work-area')).body.data;
    assert.ok(area.width > 0 && area.height > 0);
    const placed = await t.a.post('/api/window/layout', { sessionId: id, x: 0, y: 0, width: 1000, height: 700 });
    assert.equal(placed.body.code, 0, placed.text);
    assert.deepEqual([placed.body.data.width, placed.body.data.height], [1000, 700]);

    const challenge = await t.waiting(ev, 'TIKTOK_ONBOARDING_MANUAL_CHALLENGE');
    assert.ok(challenge.payload.timeoutAt > challenge.payload.startedAt);
    const page = t.page();
    await page.getByLabel("I'm not a robot").check();
    await page.getByRole('button', { name: 'Verify' }).click();

    const end = await t.done(ev);
    assert.equal(end.event, 'session.completed', JSON.stringify(end.payload));
    assert.ok(ev.events.some((e) => e.event === 'session.resumed' && e.payload.resumedBy === 'page'));

    const s = t.sim.browserState().sites.tiktok.data;
    assert.equal(s.company.companyName, '深圳市星河贸易有限公司');
    assert.equal(s.company.creditCode, '91440300MA5G123456');
    assert.equal(s.company.contactPhone, '13800000000');
    for (const k of ['license', 'idFront', 'idBack']) assert.ok(s.documents.files[k].size > 0, k);
    assert.ok(t.sim.state.fileRequests.every((r) => r.auth === `Bearer ${t.sim.opts.merchantToken}`));

    const cur = (await t.a.get('/api/session/current')).body.data;
    assert.equal(cur.status, 'success');
    assert.deepEqual(cur.siteStatuses.map((x) => [x.siteCode, x.status]), [['SG', 'waiting_review']]);
    const logs = await t.a.get(`/api/session/logs?sessionId=${id}&limit=1000`);
    assert.doesNotMatch(logs.text, /Tk-Pass-2024|merchant-token-1/);
    assert.ok(!fs.existsSync(`${t.home}/data/artifacts/${id}`), 'no artifacts for a good run');
    // the three scans were downloaded for the upload step and go with the session
    await waitFor(() => !fs.existsSync(`${t.home}/data/materials/${id}`), 3000);
  } finally {
    await t.close();
  }
});

test('closing the browser while the session waits fails it at once; retry reopens the browser and goes on', { timeout: 120000 }, async () => {
  const t = await e2eSetup({ sim: { captcha: { tiktok: true }, accounts: { tiktok: { 'boss@example.com': 'Tk-Pass-2024' } } } });
  try {
    const { id, ev } = await t.start('TikTok', {
      ...t.merchantOptions, flow: 'shop_onboarding', entryMode: 'login',
      registrationEmail: 'boss@example.com', registrationPassword: 'Tk-Pass-2024',
    });
    await t.waiting(ev, 'TIKTOK_ONBOARDING_MANUAL_CHALLENGE');
    await t.a.agent.browser.context.close();
    const failed = await ev.next((e) => e.event === 'session.failed', 10000);
    assert.match(failed.payload.error, /浏览器/);
    assert.equal(failed.payload.retryStepCode, 'TIKTOK_ONBOARDING_MANUAL_CHALLENGE');
    assert.equal((await t.a.post('/api/window/layout', { sessionId: id, x: 0, y: 0, width: 800, height: 600 })).body.message, '浏览器窗口未就绪');

    const mark = ev.events.length;
    assert.equal((await t.a.post('/api/session/retry', { sessionId: id })).body.code, 0);
    // the new browser signs in again and meets the challenge again
    await ev.next((e) => e.event === 'session.waiting_user' && e.payload.stepCode === 'TIKTOK_ONBOARDING_MANUAL_CHALLENGE', 45000, mark);
    const page = t.page();
    await page.getByLabel("I'm not a robot").check();
    await page.getByRole('button', { name: 'Verify' }).click();
    const end = await t.done(ev, mark);
    assert.equal(end.event, 'session.completed', JSON.stringify(end.payload));
  } finally {
    await t.close();
  }
});
