import { AgentError } from '../errors.js';
import { testModeFlow } from './test_mode.js';
import { tiktokOnboarding, shopeeOnboarding, lazadaOnboarding } from './onboarding.js';
import { openacctFlow } from './openacct.js';
import { payoutBindingFlow } from './payout_binding.js';
import { shopeeAuthorizeFlow } from './shopee_authorize.js';

const has = (text, word) => String(text || '').toLowerCase().includes(word);

// Picks the flow from the platform label and the options the app sends.
export function resolveFlow(platform, options) {
  const flow = String(options.flow || '').trim();
  if (flow === 'shop_onboarding_test') return testModeFlow;
  if (String(options.bindFlow || '').trim() === 'lianlian_payout') {
    if (has(platform, 'tiktok')) return payoutBindingFlow('tiktok');
    if (has(platform, 'shopee')) return payoutBindingFlow('shopee');
  }
  if (has(platform, 'shopee') && String(options.authFlow || '').trim() === 'shop_authorize') return shopeeAuthorizeFlow;
  if (has(platform, 'openacct') || has(platform, 'lianlian')) return openacctFlow(Boolean(options.bindPlatform));
  if (flow === 'shop_onboarding' || has(platform, 'tiktok')) return tiktokOnboarding;
  if (flow === 'lazada_shop_onboarding' || has(platform, 'lazada')) return lazadaOnboarding;
  if (has(platform, 'shopee') || has(platform, '虾皮')) return shopeeOnboarding;
  throw new AgentError(400, `不支持的平台或流程：${platform}`);
}

export function createFlowRegistry() {
  return { resolve: resolveFlow };
}
