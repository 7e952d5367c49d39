import { siteUrl } from '../sites.js';
import { L } from './kit/labels.js';
import { checkOption, clickAction, detectPage, fieldIsEmpty, fillField, uploadFile, visibleAlert } from './kit/page.js';
import { fetchMaterial, handOverChallenge, merchant, reachStage } from './kit/context.js';

const PAGES = [
  { name: 'review', match: /等待审核|Application submitted|Under review/i },
  { name: 'store', match: /店铺信息|Store information/i },
  { name: 'documents', match: /上传资料|Upload documents/i },
  { name: 'company', match: /企业信息|Company information/i },
  { name: 'signup', match: /注册卖家账号|Create seller account/i },
  { name: 'login', match: /卖家登录|Seller log ?in/i },
  { name: 'entry', match: /商家入驻|Seller registration/i },
];
const ONBOARDING = ['company', 'documents', 'store', 'review'];

const isOnboarding = async (page) => ONBOARDING.includes(await detectPage(page, PAGES));

function submitAndCheck(ctx, page, names, what) {
  return (async () => {
    if (!(await clickAction(page, names))) ctx.fail(`未找到「${what}」的提交按钮`);
    const alert = await visibleAlert(page);
    if (alert) ctx.fail(`${what}未通过校验：${alert}`);
  })();
}

async function signIn(ctx, d, page) {
  const f = merchant(ctx);
  ctx.setStep(`${d.prefix}_LOGIN`, '自动填写账号并登录');
  if (!f.email || !f.password) {
    await ctx.waitUser({ message: '未提供登录邮箱或密码，请在左侧手动登录', until: () => isOnboarding(page) });
    return;
  }
  await fillField(page, L.email, f.email);
  await fillField(page, L.password, f.password);
  ctx.log('已填写登录邮箱和密码，提交登录');
  await clickAction(page, L.loginButton);
  const alert = await visibleAlert(page);
  if (alert && (await detectPage(page, PAGES)) === 'login') ctx.fail(`登录失败：${alert}`);
}

async function register(ctx, d, page) {
  const f = merchant(ctx);
  ctx.setStep(`${d.prefix}_REGISTER_MANUAL`, '注册账号：等待输入验证码');
  await fillField(page, L.email, f.email);
  await fillField(page, L.phone, f.phone);
  await fillField(page, L.password, f.password);
  ctx.log('已填写注册邮箱、手机号和密码');
  if (await fieldIsEmpty(page, L.code)) {
    await ctx.waitUser({
      message: '请在左侧输入收到的验证码并点击注册，完成后系统会自动继续',
      until: async () => ['challenge', ...ONBOARDING].includes(await detectPage(page, PAGES)),
    });
  } else {
    await clickAction(page, L.signupLink);
  }
}

// The page to work on; a browser reopened after a crash or a manual close
// starts blank, so go back through the entry page (a kept sign-in skips ahead).
async function sitePage(ctx, entryUrl) {
  const page = await ctx.page();
  if (page.url() === 'about:blank') await page.goto(entryUrl(ctx), { waitUntil: 'domcontentloaded' });
  return page;
}

async function openForm(ctx, page, entryUrl, mode) {
  const stage = await detectPage(page, PAGES);
  if (stage === mode || ONBOARDING.includes(stage)) return;
  if (stage !== 'entry') await page.goto(entryUrl(ctx), { waitUntil: 'domcontentloaded' });
  if (ONBOARDING.includes(await detectPage(page, PAGES))) return;
  await clickAction(page, mode === 'login' ? L.loginButton : L.signupLink);
}

// Store opening on a marketplace seller site: entry choice, sign-in or
// sign-up, company data, documents, (warehouse), submission.
function onboardingFlow(d) {
  const entryUrl = (ctx) => siteUrl(ctx.sites, d.key, 'entryUrl', ctx.options.entryUrl);
  const steps = [
    {
      code: `${d.prefix}_OPEN_ENTRY`,
      name: '打开开店入驻页面',
      run: async (ctx) => {
        merchant(ctx);
        const page = await ctx.page();
        await page.goto(entryUrl(ctx), { waitUntil: 'domcontentloaded' });
        ctx.site(d.siteCode, 'opening', '入驻页面已打开');
      },
    },
    {
      code: d.selectCode,
      name: '选择登录已有账号或注册新账号',
      run: async (ctx) => {
        const page = await sitePage(ctx, entryUrl);
        if (await isOnboarding(page)) return ctx.log('浏览器中已登录卖家账号，跳过登录/注册');
        if (ctx.options.entryMode) return ctx.log(`入口：${ctx.options.entryMode === 'signup' ? '注册' : '登录'}`);
        await ctx.waitUser({
          message: '请在工作台选择“登录已有账号”或“注册新账号”',
          optionKey: 'entryMode',
          until: () => isOnboarding(page),
        });
      },
    },
    {
      code: `${d.prefix}_WAIT_ENTRY`,
      name: '等待进入登录页',
      run: async (ctx) => {
        const page = await sitePage(ctx, entryUrl);
        if (await isOnboarding(page)) return;
        const mode = ctx.options.entryMode === 'signup' ? 'signup' : 'login';
        ctx.setStep(`${d.prefix}_WAIT_ENTRY`, mode === 'login' ? '等待进入登录页' : '等待进入注册页');
        await openForm(ctx, page, entryUrl, mode);
        await reachStage(ctx, page, PAGES, [mode, ...ONBOARDING], { label: mode === 'login' ? '登录页' : '注册页' });
      },
    },
    {
      code: `${d.prefix}_LOGIN`,
      name: '自动填写账号并登录',
      run: async (ctx) => {
        const page = await sitePage(ctx, entryUrl);
        if (await isOnboarding(page)) return;
        // a retry may find the entry page again
        await openForm(ctx, page, entryUrl, ctx.options.entryMode === 'signup' ? 'signup' : 'login');
        const stage = await detectPage(page, PAGES);
        if (stage === 'signup') await register(ctx, d, page);
        else if (stage === 'login') await signIn(ctx, d, page);
        if ((await detectPage(page, PAGES)) === 'challenge') {
          await handOverChallenge(ctx, page, PAGES, { code: `${d.prefix}_MANUAL_CHALLENGE`, name: '处理验证码或安全验证' });
        }
        await reachStage(ctx, page, PAGES, ONBOARDING, { label: '入驻资料页' });
        ctx.log('卖家账号已登录');
      },
    },
    {
      code: `${d.prefix}_COMPANY_INFORMATION`,
      name: '填写企业信息',
      run: async (ctx) => {
        const page = await sitePage(ctx, entryUrl);
        if ((await reachStage(ctx, page, PAGES, ONBOARDING, { label: '企业信息' })) !== 'company') return;
        const f = merchant(ctx);
        const filled = [];
        for (const [labels, value, what] of [
          [L.companyName, f.companyName, '公司名称'],
          [L.creditCode, f.creditCode, '统一社会信用代码'],
          [L.legalName, f.legalName, '法定代表人'],
          [L.address, f.registeredAddress, '注册地址'],
          [L.contactPhone, f.phone, '联系电话'],
        ]) if (await fillField(page, labels, value)) filled.push(what);
        ctx.log(`已填写：${filled.join('、') || '无'}`);
        await submitAndCheck(ctx, page, L.next, '企业信息');
      },
    },
    {
      code: `${d.prefix}_UPLOAD_DOCUMENTS`,
      name: '上传营业执照与法人身份证',
      run: async (ctx) => {
        const page = await sitePage(ctx, entryUrl);
        const stage = await reachStage(ctx, page, PAGES, ['documents', 'store', 'review'], { label: '上传资料' });
        if (stage !== 'documents') return;
        const missing = [];
        for (const [slot, labels, what] of [['license', L.license, '营业执照'], ['idFront', L.idFront, '身份证正面'], ['idBack', L.idBack, '身份证反面']]) {
          const file = await fetchMaterial(ctx, slot);
          if (!file || !(await uploadFile(page, labels, file))) missing.push(what);
        }
        if (missing.length) {
          await ctx.waitUser({
            message: `未找到资料文件：${missing.join('、')}，请在左侧手动上传并提交`,
            until: async () => (await detectPage(page, PAGES)) !== 'documents',
          });
          return;
        }
        ctx.log('资料文件已上传');
        await submitAndCheck(ctx, page, L.submit, '资料上传');
      },
    },
  ];
  if (d.warehouse) {
    steps.push({
      code: 'LAZADA_ONBOARDING_STORE_INFORMATION',
      name: '选择发货云仓',
      run: async (ctx) => {
        const page = await sitePage(ctx, entryUrl);
        if ((await reachStage(ctx, page, PAGES, ['store', 'review'], { label: '店铺信息' })) !== 'store') return;
        if (!ctx.options.lazadaWarehouseMode) {
          await ctx.waitUser({
            message: '请在工作台选择发货云仓（统一云仓或本地云仓）',
            optionKey: 'lazadaWarehouseMode',
            until: async () => (await detectPage(page, PAGES)) === 'review',
          });
          if ((await detectPage(page, PAGES)) === 'review') return;
        }
        const mode = ctx.options.lazadaWarehouseMode === 'local' ? 'local' : 'unified';
        if (!(await checkOption(page, L.warehouse[mode]))) ctx.fail('未找到发货云仓选项');
        ctx.log(`已选择${mode === 'local' ? '本地云仓' : '统一云仓'}`);
        await submitAndCheck(ctx, page, L.next, '店铺信息');
      },
    });
  }
  steps.push({
    code: `${d.prefix}_SUBMIT_REVIEW`,
    name: '确认资料已提交审核',
    run: async (ctx) => {
      const page = await sitePage(ctx, entryUrl);
      await reachStage(ctx, page, PAGES, ['review'], { label: '审核中' });
      ctx.site(d.siteCode, 'waiting_review', '资料已提交，等待平台审核');
    },
  });
  return { name: d.name, title: d.title, profileKey: d.key, retryMode: 'current_step', steps };
}

export const tiktokOnboarding = onboardingFlow({
  key: 'tiktok', name: 'tiktok_shop_onboarding', title: 'TikTok 一键开店', prefix: 'TIKTOK_ONBOARDING',
  selectCode: 'TIKTOK_ONBOARDING_SELECT_ENTRY_MODE', siteCode: 'SG',
});
export const shopeeOnboarding = onboardingFlow({
  key: 'shopee', name: 'shopee_shop_onboarding', title: 'Shopee 开店', prefix: 'SHOPEE_ONBOARDING',
  selectCode: 'SHOPEE_SELECT_ENTRY_MODE', siteCode: 'SG',
});
export const lazadaOnboarding = onboardingFlow({
  key: 'lazada', name: 'lazada_shop_onboarding', title: 'Lazada 一键开店', prefix: 'LAZADA_ONBOARDING',
  selectCode: 'LAZADA_ONBOARDING_SELECT_ENTRY_MODE', siteCode: 'CB', warehouse: true,
});
