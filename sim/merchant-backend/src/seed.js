import { readFile } from 'node:fs/promises';
import { hashPassword } from './auth.js';

/**
 * Makes sure the demo merchant exists. Its password is (re)set on every start
 * so the credentials printed at start-up are always the working ones.
 */
export async function ensureDemoMerchant(store, fixturePath, overrides = {}) {
  const seed = JSON.parse(await readFile(fixturePath, 'utf8'));
  const username = overrides.username || seed.username;
  const password = overrides.password || seed.password;
  let merchant = store.merchant(seed.id);
  if (!merchant) {
    merchant = {
      id: seed.id,
      username,
      display_name: seed.display_name,
      devices: seed.devices,
      profile: { ...seed.profile, updated_at: new Date().toISOString() },
      files: [],
      ocr_jobs: {},
      openacct: seed.openacct,
    };
    store.state.merchants[seed.id] = merchant;
  }
  merchant.username = username;
  merchant.password = await hashPassword(password);
  await store.persist();
  return { username, password, merchant };
}
