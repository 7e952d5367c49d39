import { loadHandOver } from '../../data/profile.js';
import { merchantFacts } from '../../data/merchant.js';
import { dataKey, legacyKey } from '../../secrets.js';
import { materialsDir } from '../../storage.js';
import { clickAction, detectPage, fillField, pageHeadline } from './page.js';
import { L } from './labels.js';
import { downloadMaterial, materialUrl } from './materials.js';

// Reads Profile.json / data.json once per run. A damaged file is reported
// as an event and the flow goes on with what the options carry.
function handOver(ctx) {
  if (ctx.handOver) return ctx.handOver;
  ctx.log('读取商户资料', { event: 'merchant.profile.request', payload: {} });
  const { profile, contact, errors } = loadHandOver(ctx.cfg.profileDir, [dataKey(ctx.cfg), legacyKey(ctx.cfg)]);
  for (const e of errors) {
    ctx.log(`商户资料无法读取：${e.error}`, { level: 'WARN', event: 'merchant.profile.error', payload: { file: e.file, error: e.error } });
  }
  ctx.handOver = { profile, contact };
  ctx.log('商户资料已就绪', {
    event: 'merchant.profile.detail',
    payload: { hasProfile: Boolean(profile), hasContact: Boolean(contact), files: merchantFacts(profile, contact).files.length },
  });
  return ctx.handOver;
}

// Recomputed on each use: the user may have sent new options since.
export function merchant(ctx) {
  const { profile, contact } = handOver(ctx);
  return merchantFacts(profile, contact, ctx.options);
}

export async function fetchMaterial(ctx, slot) {
  ctx.materials ??= {};
  if (ctx.materials[slot]) return ctx.materials[slot];
  const url = materialUrl(slot, merchant(ctx), ctx.options);
  if (!url) return null;
  const file = await downloadMaterial(url, {
    merchantToken: ctx.options.merchantToken,
    merchantBase: ctx.options.merchantApiBaseUrl,
    dir: materialsDir(ctx.cfg, ctx.session.id),
    name: slot,
    signal: ctx.signal,
    maxBytes: ctx.cfg.maxMaterialBytes,
  });
  ctx.materials[slot] = file;
  return file;
}

async function settles(ctx, check, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return true;
    await ctx.sleep(200);
  }
  return check();
}

// Brings the browser to one of `wanted` stages. A challenge, an unknown page
// or a page that stays where it should not be is handed to the user until a
// wanted page shows up; nothing is assumed done without seeing it.
export async function reachStage(ctx, page, table, wanted, { label } = {}) {
  const want = new Set(Array.isArray(wanted) ? wanted : [wanted]);
  const target = label || [...want].join('/');
  const arrived = async () => want.has(await detectPage(page, table));
  for (let round = 0; round < 20; round += 1) {
    await page.waitForLoadState('domcontentloaded').catch(() => {});
    const stage = await detectPage(page, table);
    if (want.has(stage)) return stage;
    if (stage === 'challenge') {
      await handOverChallenge(ctx, page, table);
      continue;
    }
    // a redirect may still be on its way
    if (await settles(ctx, async () => (await detectPage(page, table)) !== stage, 3000)) continue;
    const head = (await pageHeadline(page)).split('\n').filter(Boolean).slice(-1)[0] || page.url();
    await ctx.waitUser({
      message: stage === 'unknown'
        ? `页面未能识别（${head}），请在左侧手动处理到「${target}」后点击继续执行`
        : `页面停留在「${head}」，请在左侧手动处理到「${target}」后点击继续执行`,
      until: async () => (await arrived()) || (await detectPage(page, table)) === 'challenge',
    });
  }
  return ctx.fail(`未检测到「${target}」页面`);
}

export async function handOverChallenge(ctx, page, table, { code, name } = {}) {
  const before = ctx.session.currentStep;
  const restore = before ? { code: before.stepCode, name: before.stepName } : null;
  if (code) ctx.setStep(code, name || '处理验证码或安全验证');
  await ctx.waitUser({
    message: '请在左侧浏览器完成验证码或安全验证，完成后系统会自动继续',
    until: async () => (await detectPage(page, table)) !== 'challenge',
  });
  if (code && restore) ctx.setStep(restore.code, restore.name);
}

// A marketplace seller-centre sign-in page: signs in with the merchant's saved email and password,
// else leaves it to the user; then hands over a verification page if one follows.
export async function signInToSellerCentre(ctx, page, table, waitMessage) {
  if ((await detectPage(page, table)) === 'login') {
    const f = merchant(ctx);
    if (f.email && f.password) {
      await fillField(page, L.email, f.email);
      await fillField(page, L.password, f.password);
      await clickAction(page, L.loginButton);
    } else {
      await ctx.waitUser({ message: waitMessage, until: async () => (await detectPage(page, table)) !== 'login' });
    }
  }
  if ((await detectPage(page, table)) === 'challenge') await handOverChallenge(ctx, page, table);
}
