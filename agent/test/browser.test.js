import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { findBrowser } from '../src/browser/find.js';
import { BrowserManager } from '../src/browser/manager.js';
import { loadConfig } from '../src/config.js';
import { tempHome } from './support/agent.js';

const quiet = { info() {}, warn() {}, error() {} };
const session = { id: 's1', platform: 'TikTok', flow: { profileKey: 'tiktok' } };

test('layout answers which texts the app retries on, by window state', async () => {
  const m = new BrowserManager(loadConfig({ HOME: '/nonexistent' }), quiet);
  await assert.rejects(m.layoutWindow(session, { x: 0, y: 0, width: 1, height: 1 }), { status: 409, message: '浏览器窗口未就绪' });
  m.launching = new Promise(() => {});
  m.owner = 's1';
  await assert.rejects(m.layoutWindow(session, { x: 0, y: 0, width: 1, height: 1 }), (err) => /请稍后再试/.test(err.message));
});

test('work area before any window: the setting, else a default', async () => {
  const withSetting = new BrowserManager(loadConfig({ HOME: '/x', AGENT_WORK_AREA: '10,20,1600,860' }), quiet);
  assert.deepEqual(await withSetting.primaryWorkArea(), { x: 10, y: 20, width: 1600, height: 860, source: 'setting' });
  const plain = new BrowserManager(loadConfig({ HOME: '/x', AGENT_WORK_AREA: 'junk' }), quiet);
  assert.equal((await plain.primaryWorkArea()).source, 'default');
});

test('no installed browser fails the step without a download attempt', async () => {
  const m = new BrowserManager(loadConfig({ HOME: '/tmp', AGENT_BROWSER_PATH: '/no/such/browser' }), quiet);
  await assert.rejects(m.pageFor(session), (err) => err.retryable === false && /未找到可用的浏览器/.test(err.message));
});

// The browser itself says what it runs with: its live preferences, whatever the profile held
// before (an older agent's, or the seller's own changes in the browser's settings).
test('the browser keeps no password and offers neither saving one nor translation', { timeout: 60000 }, async (t) => {
  if (!findBrowser('')) return t.skip('no Edge, Chrome or Chromium installed');
  const home = tempHome();
  const m = new BrowserManager(loadConfig({ HOME: home, AGENT_HEADLESS: '1' }), quiet);
  const dir = path.join(m.profileDir('tiktok'), 'Default');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'Preferences'), JSON.stringify({
    credentials_enable_service: true,
    profile: { password_manager_leak_detection: true },
    translate: { enabled: true },
    intl: { accept_languages: 'de-DE,de' },
  }));
  fs.writeFileSync(path.join(dir, 'Login Data'), 'a sign-in saved by an earlier release');
  fs.writeFileSync(path.join(dir, 'Login Data-journal'), 'its journal');
  try {
    const page = await m.pageFor(session);
    await page.goto('chrome://prefs-internals');
    const prefs = JSON.parse(await page.evaluate(() => document.body.innerText));
    const live = (name) => name.split('.').reduce((node, key) => node?.[key], prefs)?.value;
    assert.deepEqual(
      ['credentials_enable_service', 'credentials_enable_autosignin', 'profile.password_manager_leak_detection',
        'translate.enabled'].map((name) => [name, live(name)]),
      [['credentials_enable_service', false], ['credentials_enable_autosignin', false],
        ['profile.password_manager_leak_detection', false], ['translate.enabled', false]],
    );
    assert.equal(live('intl.accept_languages'), 'de-DE,de', "the profile's other settings stay");
  } finally {
    await m.close();
  }
  for (const name of ['Login Data', 'Login Data-journal']) {
    const file = path.join(dir, name);
    if (fs.existsSync(file)) assert.ok(!fs.readFileSync(file, 'latin1').includes('earlier release'), `${name} survived`);
  }
  fs.rmSync(home, { recursive: true, force: true });
});
