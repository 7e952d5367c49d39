import { siteUrl } from '../sites.js';
import { clickAction, detectPage } from './kit/page.js';
import { merchant, reachStage, signInToSellerCentre } from './kit/context.js';
import { LIANLIAN_PAGES, lianlianSignIn } from './openacct.js';

// LianLian pages first: its authorisation heading also mentions 收款账户.
const PAGES = [
  ...LIANLIAN_PAGES.map((p) => ({ ...p, name: `ll_${p.name}` })),
  { name: 'payoutBound', match: /已绑定连连支付|LianLian Pay bound/i },
  { name: 'payout', match: /^(收款账户|Payout account)$/im },
  { name: 'login', match: /卖家登录|Seller log ?in/i },
];

// Binds a marketplace shop's payout to LianLian: seller-centre sign-in,
// payout settings, LianLian authorisation, back to the bound state.
export function payoutBindingFlow(site) {
  // a reopened browser starts blank: go back to the payout settings
  const sitePage = async (ctx) => {
    const page = await ctx.page();
    if (page.url() === 'about:blank') await page.goto(siteUrl(ctx.sites, site, 'payoutUrl'), { waitUntil: 'domcontentloaded' });
    return page;
  };
  const P = site === 'tiktok' ? 'TIKTOK_PAYOUT' : 'SHOPEE_PAYOUT';
  return {
    name: `${site}_lianlian_payout`,
    title: `${site === 'tiktok' ? 'TikTok' : 'Shopee'} 连连收款绑定`,
    profileKey: site,
    retryMode: 'current_step',
    steps: [
      {
        code: `${P}_SIGN_IN`,
        name: '登录卖家中心',
        run: async (ctx) => {
          merchant(ctx);
          const page = await ctx.page();
          const start = site === 'shopee' ? siteUrl(ctx.sites, 'shopee', 'signinUrl', ctx.options.sellerSigninUrl) : siteUrl(ctx.sites, site, 'payoutUrl');
          await page.goto(start, { waitUntil: 'domcontentloaded' });
          await signInToSellerCentre(ctx, page, PAGES, '请在左侧登录卖家中心');
          if (!['payout', 'payoutBound'].includes(await detectPage(page, PAGES))) {
            await page.goto(siteUrl(ctx.sites, site, 'payoutUrl'), { waitUntil: 'domcontentloaded' });
          }
          await reachStage(ctx, page, PAGES, ['payout', 'payoutBound'], { label: '收款账户' });
        },
      },
      {
        code: `${P}_AUTHORIZE`,
        name: '跳转连连授权',
        run: async (ctx) => {
          const page = await sitePage(ctx);
          if ((await detectPage(page, PAGES)) === 'payoutBound') return;
          if ((await detectPage(page, PAGES)) === 'payout') await clickAction(page, ['绑定连连支付', 'Bind LianLian Pay']);
          const stage = await reachStage(ctx, page, PAGES, ['ll_signin', 'll_authorize', 'payoutBound'], { label: '连连授权页' });
          if (stage === 'll_signin') {
            await lianlianSignIn(ctx, page, 'login');
            await reachStage(ctx, page, PAGES, ['ll_authorize', 'payoutBound'], { label: '连连授权页' });
          }
        },
      },
      {
        code: `${P}_CONFIRM`,
        name: '确认授权绑定',
        run: async (ctx) => {
          const page = await sitePage(ctx);
          if ((await detectPage(page, PAGES)) === 'll_authorize') await clickAction(page, ['同意并绑定', 'Agree']);
          await reachStage(ctx, page, PAGES, ['payoutBound'], { label: '已绑定连连支付' });
          ctx.site(site === 'tiktok' ? 'TIKTOK' : 'SHOPEE', 'approved', '已绑定连连收款');
        },
      },
    ],
  };
}
