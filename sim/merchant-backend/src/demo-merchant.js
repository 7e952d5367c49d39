import { readFile } from 'node:fs/promises';
import { hashPassword } from './auth.js';

/**
 * Makes sure the demo merchant exists. Its password is (re)set on every start
 * so the credentials printed at start-up are always the working ones.
 */
export async function ensureDemoMerchant(store, fixturePath, overrides = {}) {
  const demo = JSON.parse(await readFile(fixturePath, 'utf8'));
  const username = overrides.username || demo.username;
  const password = overrides.password || demo.password;
  let merchant = store.merchant(demo.id);
  if (!merchant) {
    merchant = {
      id: demo.id,
      username,
      display_name: demo.display_name,
      devices: demo.devices,
      profile: { ...demo.profile, updated_at: new Date().toISOString() },
      files: [],
      ocr_jobs: {},
      openacct: demo.openacct,
    };
    store.state.merchants[demo.id] = merchant;
  }
  merchant.username = username;
  merchant.password = await hashPassword(password);
  await store.persist();
  return { username, password, merchant };
}
