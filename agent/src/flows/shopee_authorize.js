import { siteUrl } from '../sites.js';
import { clickAction, detectPage } from './kit/page.js';
import { reachStage, signInToSellerCentre } from './kit/context.js';

const PAGES = [
  { name: 'done', match: /授权成功|Authorization complete/i },
  { name: 'authorize', match: /授权店铺|Authorize shop/i },
  { name: 'login', match: /卖家登录|Seller log ?in/i },
];

// Authorises the merchant's Shopee shop for the app: sign in, confirm.
export const shopeeAuthorizeFlow = {
  name: 'shopee_shop_authorize',
  title: 'Shopee 店铺授权',
  profileKey: 'shopee',
  retryMode: 'current_step',
  steps: [
    {
      code: 'SHOPEE_AUTHORIZE_SIGN_IN',
      name: '登录卖家中心',
      run: async (ctx) => {
        const page = await ctx.page();
        await page.goto(siteUrl(ctx.sites, 'shopee', 'authorizeUrl', ctx.options.authorizeUrl), { waitUntil: 'domcontentloaded' });
        await signInToSellerCentre(ctx, page, PAGES, '请在左侧登录 Shopee 卖家中心');
        await reachStage(ctx, page, PAGES, ['authorize', 'done'], { label: '授权店铺' });
      },
    },
    {
      code: 'SHOPEE_AUTHORIZE_CONFIRM',
      name: '确认店铺授权',
      run: async (ctx) => {
        const page = await ctx.page();
        if (page.url() === 'about:blank') {
          await page.goto(siteUrl(ctx.sites, 'shopee', 'authorizeUrl', ctx.options.authorizeUrl), { waitUntil: 'domcontentloaded' });
        }
        if ((await detectPage(page, PAGES)) === 'authorize') await clickAction(page, ['确认授权', 'Authorize']);
        await reachStage(ctx, page, PAGES, ['done'], { label: '授权成功' });
        ctx.site('SHOPEE', 'approved', '店铺已授权');
      },
    },
  ],
};
