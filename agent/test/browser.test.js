import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BrowserManager } from '../src/browser/manager.js';
import { loadConfig } from '../src/config.js';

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
