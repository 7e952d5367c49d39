import { siteUrl } from '../sites.js';
import { L } from './kit/labels.js';
import { clickAction, detectPage, fillField, uploadFile, visibleAlert } from './kit/page.js';
import { fetchMaterial, merchant, reachStage } from './kit/context.js';

export const LIANLIAN_PAGES = [
  { name: 'kycDone', match: /认证资料已提交/ },
  { name: 'bound', match: /绑定成功/ },
  { name: 'bind', match: /绑定店铺收款/ },
  { name: 'kyc', match: /企业实名认证/ },
  { name: 'authorize', match: /授权绑定收款账户/ },
  { name: 'account', match: /账户首页/ },
  { name: 'signup', match: /注册连连国际账户/ },
  { name: 'signin', match: /登录连连国际/ },
];
const SIGNED_IN = ['account', 'kyc', 'kycDone', 'bind', 'bound', 'authorize'];
const signedIn = async (page) => SIGNED_IN.includes(await detectPage(page, LIANLIAN_PAGES));

// Sign-in or sign-up at LianLian: the agent fills the phone, the user types
// what only they know (password, SMS code).
export async function lianlianSignIn(ctx, page, mode) {
  const f = merchant(ctx);
  const phone = ctx.options.regPhone || ctx.options.userId || f.phone;
  await fillField(page, L.phone, phone);
  const message = mode === 'signup'
    ? '请在左侧页面输入验证码和登录密码，点击注册；完成后系统会自动继续'
    : '请在左侧完成连连账号登录或二次验证，完成后系统会自动继续';
  await ctx.waitUser({ message, until: () => signedIn(page) });
}

function bindSteps() {
  return [{
    code: 'OPENACCT_BIND_SHOP',
    name: '填写店铺收款绑定信息',
    run: async (ctx) => {
      const page = await ctx.page();
      if ((await detectPage(page, LIANLIAN_PAGES)) !== 'bind') {
        await page.goto(siteUrl(ctx.sites, 'lianlian', 'bindUrl'), { waitUntil: 'domcontentloaded' });
      }
      if ((await reachStage(ctx, page, LIANLIAN_PAGES, ['bind', 'bound'], { label: '绑定店铺收款' })) === 'bound') return;
      const f = merchant(ctx);
      await fillField(page, L.shopPlatform, f.bindPlatform);
      await fillField(page, L.shopName, f.shopName);
      await fillField(page, L.shopId, f.shopId);
      await clickAction(page, ['确认绑定', 'Confirm']);
      const alert = await visibleAlert(page);
      if (alert) ctx.fail(`收款绑定未通过校验：${alert}`);
      await reachStage(ctx, page, LIANLIAN_PAGES, ['bound'], { label: '绑定成功' });
      ctx.site('LIANLIAN', 'approved', '收款账户已绑定');
    },
  }];
}

function kycSteps() {
  return [
    {
      code: 'OPENACCT_FILL_KYC',
      name: '填写企业实名认证资料',
      run: async (ctx) => {
        const page = await ctx.page();
        if ((await detectPage(page, LIANLIAN_PAGES)) !== 'kyc') {
          await page.goto(siteUrl(ctx.sites, 'lianlian', 'kycUrl'), { waitUntil: 'domcontentloaded' });
        }
        if ((await reachStage(ctx, page, LIANLIAN_PAGES, ['kyc', 'kycDone'], { label: '企业实名认证' })) === 'kycDone') return;
        const f = merchant(ctx);
        await fillField(page, L.companyName, f.companyName);
        await fillField(page, L.creditCode, f.creditCode);
        await fillField(page, L.legalName, f.legalName);
        await fillField(page, L.legalIdCard, f.legalIdCard);
        await fillField(page, L.address, f.registeredAddress);
        const missing = [];
        for (const [slot, labels, what] of [['license', L.license, '营业执照'], ['idFront', L.idFront, '身份证人像面'], ['idBack', L.idBack, '身份证国徽面']]) {
          const file = await fetchMaterial(ctx, slot);
          if (!file || !(await uploadFile(page, labels, file))) missing.push(what);
        }
        if (missing.length) {
          await ctx.waitUser({
            message: `未找到资料文件：${missing.join('、')}，请在左侧手动上传并提交认证`,
            until: async () => (await detectPage(page, LIANLIAN_PAGES)) === 'kycDone',
          });
          return;
        }
        await clickAction(page, ['提交认证', 'Submit']);
        const alert = await visibleAlert(page);
        if (alert) ctx.fail(`实名认证资料未通过校验：${alert}`);
      },
    },
    {
      code: 'OPENACCT_WAIT_REVIEW',
      name: '确认认证资料已提交',
      run: async (ctx) => {
        const page = await ctx.page();
        await reachStage(ctx, page, LIANLIAN_PAGES, ['kycDone'], { label: '认证资料已提交' });
        ctx.site('LIANLIAN', 'waiting_review', '实名认证审核中');
      },
    },
  ];
}

// LianLian account creation and verification, or, with a shop to bind,
// binding that shop's payout.
export function openacctFlow(binding) {
  return {
    name: binding ? 'lianlian_shop_binding' : 'lianlian_open_account',
    title: binding ? '连连收款绑定' : '连连账号创建与实名认证',
    profileKey: 'lianlian',
    retryMode: 'current_step',
    steps: [
      {
        code: 'OPENACCT_SELECT_ENTRY_MODE',
        name: '选择登录已有账号或注册新账号',
        run: async (ctx) => {
          merchant(ctx);
          if (ctx.options.entryMode) return;
          await ctx.waitUser({ message: '请在工作台选择“登录已有账号”或“注册新账号”', optionKey: 'entryMode' });
        },
      },
      {
        code: 'OPENACCT_SIGN_IN',
        name: '登录连连账号',
        run: async (ctx) => {
          const page = await ctx.page();
          const mode = ctx.options.entryMode === 'signup' ? 'signup' : 'login';
          ctx.setStep(mode === 'signup' ? 'OPENACCT_SIGN_UP' : 'OPENACCT_SIGN_IN', mode === 'signup' ? '注册连连账号' : '登录连连账号');
          const url = siteUrl(ctx.sites, 'lianlian', mode === 'signup' ? 'signupUrl' : 'signinUrl', ctx.options.passwordPageUrl);
          await page.goto(url, { waitUntil: 'domcontentloaded' });
          ctx.site('LIANLIAN', 'opening', mode === 'signup' ? '注册中' : '登录中');
          const stage = await reachStage(ctx, page, LIANLIAN_PAGES, ['signin', 'signup', ...SIGNED_IN], { label: '连连登录页' });
          if (!SIGNED_IN.includes(stage)) await lianlianSignIn(ctx, page, stage === 'signup' ? 'signup' : 'login');
          ctx.log('连连账号已登录');
        },
      },
      ...(binding ? bindSteps() : kycSteps()),
    ],
  };
}
