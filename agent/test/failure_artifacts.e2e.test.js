import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { e2eSetup, MERCHANT } from './support/e2e.js';
import { findText } from './support/scan.js';

// Only characters that read the same raw, URL-encoded and JSON-escaped.
const PASSWORD = 'Kq4-Known-Pw-7731';

test('a failed step keeps a screenshot and a trace, yet the typed password is in no file under the agent\'s folders', { timeout: 120000 }, async () => {
  const t = await e2eSetup({
    sim: { accounts: { tiktok: { 'boss@example.com': PASSWORD } } },
    // 17 characters: the company form refuses it after the sign-in
    company: { ...MERCHANT.company, creditCode: '91440300MA5G12345' },
    env: { AGENT_ARTIFACTS_MAX_AGE_DAYS: '7' },
  });
  const dataDir = path.join(t.home, 'data');
  // a failure from an earlier run, past the age limit
  const old = path.join(dataDir, 'artifacts', 'earlier-session', 'x-trace.zip');
  fs.mkdirSync(path.dirname(old), { recursive: true });
  fs.writeFileSync(old, 'old');
  const month = new Date(Date.now() - 30 * 24 * 60 * 60 * 1000);
  fs.utimesSync(old, month, month);
  try {
    try {
      const { ev } = await t.start('TikTok', {
        ...t.merchantOptions, flow: 'shop_onboarding', entryMode: 'login',
        registrationEmail: 'boss@example.com', registrationPassword: PASSWORD,
      });
      const failed = await t.done(ev);
      assert.equal(failed.event, 'session.failed');
      // failing after the sign-in proves the password went into the form
      assert.equal(failed.payload.retryStepCode, 'TIKTOK_ONBOARDING_COMPANY_INFORMATION', failed.message);
      const art = ev.events.find((e) => e.event === 'session.artifacts');
      assert.ok(fs.statSync(art.payload.screenshotPath).size > 0);
      assert.ok(fs.statSync(art.payload.tracePath).size > 0);
      assert.ok(!fs.existsSync(path.dirname(old)), 'the failure pruned the old artifacts');
    } finally {
      // the browser writes its profile out as it closes
      await t.close({ keepHome: true });
    }
    const { hits, scanned } = findText(t.home, PASSWORD);
    assert.deepEqual(hits, [], `password found in ${hits.join(', ')}`);
    assert.ok(scanned > 20, `only ${scanned} files scanned`);
    // the scan does see into the trace: the e-mail typed into the same form is there
    assert.ok(findText(dataDir, 'boss@example.com').hits.some((h) => /-trace\.zip!/.test(h)));
  } finally {
    fs.rmSync(t.home, { recursive: true, force: true });
  }
});
