import crypto from 'node:crypto';
import http from 'node:http';
import { readForm } from './body.js';
import { sellerSite } from './seller.js';
import { lianlianSite } from './lianlian.js';

// 1×1 PNG served as every material file.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

const DEFAULTS = {
  signupCode: '246810',
  merchantToken: 'merchant-token-1',
  captcha: {},
  policyGate: {},
  accounts: {},
};

// All fixture sites on one loopback server. Browser state is per cookie,
// so a persistent browser profile keeps its sign-ins across sessions.
export async function startMarketplace(options = {}) {
  const opts = { ...DEFAULTS, ...options };
  const state = {
    sessions: new Map(),
    fileRequests: [],
    accounts: { tiktok: {}, shopee: {}, lazada: {}, lianlian: {}, ...structuredClone(opts.accounts) },
  };
  for (const k of ['tiktok', 'shopee', 'lazada', 'lianlian']) state.accounts[k] ??= {};
  const routes = {
    ...sellerSite('tiktok', { lang: 'en', opts, state }),
    ...sellerSite('shopee', { lang: 'zh', opts, state }),
    ...sellerSite('lazada', { lang: 'en', warehouse: true, opts, state }),
    ...lianlianSite({ opts, state }),
  };

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://sim');
    req.query = url.searchParams;
    res.html = (body) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(body);
    };
    res.redirect = (to) => {
      res.writeHead(302, { Location: to });
      res.end();
    };
    if (url.pathname === '/backend/api/account/profile/file') return serveFile(req, res, url, opts, state);
    let sid = /(?:^|;\s*)sid=([a-f0-9]{32})/.exec(req.headers.cookie || '')?.[1];
    if (!sid || !state.sessions.has(sid)) {
      sid = crypto.randomBytes(16).toString('hex');
      state.sessions.set(sid, { logins: new Set(), pending: {}, sites: {}, lianlian: {} });
      res.setHeader('Set-Cookie', `sid=${sid}; Path=/; HttpOnly; SameSite=Lax; Max-Age=86400`);
    }
    const handler = routes[`${req.method} ${url.pathname}`];
    if (!handler) {
      res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
      return res.end('not found');
    }
    try {
      const f = req.method === 'POST' ? await readForm(req) : null;
      await handler(state.sessions.get(sid), req, res, f);
    } catch (err) {
      res.writeHead(500);
      res.end(String(err.message));
    }
  });
  await new Promise((resolve) => server.listen(opts.port ?? 0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    state,
    opts,
    // the one session the agent's browser made (tests use a single browser)
    browserState: () => [...state.sessions.values()].find((s) => s.logins.size || Object.keys(s.sites).length || s.lianlian.loggedIn),
    sitesConfig: () => sitesFor(origin),
    fileUrl: (id) => `${origin}/backend/api/account/profile/file?id=${id}`,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); }),
  };
}

// The merchant backend's file download: only with the merchant's token.
function serveFile(req, res, url, opts, state) {
  const auth = req.headers.authorization || '';
  state.fileRequests.push({ id: url.searchParams.get('id'), auth });
  if (auth !== `Bearer ${opts.merchantToken}`) {
    res.writeHead(401, { 'Content-Type': 'application/json' });
    return res.end('{"code":401,"msg":"unauthorized"}');
  }
  res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': PNG.length });
  return res.end(PNG);
}

export function sitesFor(origin) {
  return {
    tiktok: { entryUrl: `${origin}/tiktok/register`, payoutUrl: `${origin}/tiktok/payout` },
    shopee: {
      entryUrl: `${origin}/shopee/register`,
      signinUrl: `${origin}/shopee/login?next=/shopee/payout`,
      payoutUrl: `${origin}/shopee/payout`,
      authorizeUrl: `${origin}/shopee/authorize`,
    },
    lazada: { entryUrl: `${origin}/lazada/register` },
    lianlian: {
      signinUrl: `${origin}/lianlian/signin`,
      signupUrl: `${origin}/lianlian/signup`,
      bindUrl: `${origin}/lianlian/bind`,
      kycUrl: `${origin}/lianlian/kyc`,
    },
    preferSiteConfig: true,
  };
}
