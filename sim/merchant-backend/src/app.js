import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';
import { listen } from '../../common/serve.js';
import { merchantIdForRequest } from './auth.js';
import { applyFault, Faults } from './faults.js';
import { fail, HttpError } from './http-util.js';
import { OcrFixtures } from './ocr-fixtures.js';
import { matchRoute, ROUTES } from './routes.js';
import { ensureDemoMerchant } from './demo-merchant.js';
import { Store } from './store.js';

const FIXTURES = fileURLToPath(new URL('../fixtures/', import.meta.url));
const LOOPBACK_NAMES = ['127.0.0.1', 'localhost', '[::1]'];

export const DEFAULTS = {
  port: 0,
  host: '127.0.0.1',
  maxFileBytes: 10 * 1024 * 1024,
  ocrPendingPolls: 1,
  control: false,
  log: false,
  demoFixture: `${FIXTURES}demo-merchant.json`,
  ocrFixtures: `${FIXTURES}ocr`,
};

/**
 * Builds the stand-in and starts listening. Resolves with
 * { baseUrl, demo: {username, password}, close() }.
 */
export async function startBackend(opts) {
  const options = { ...DEFAULTS, ...opts };
  if (!options.dataDir) throw new Error('a data folder is required');
  const store = await new Store(options.dataDir).open();
  const demo = await ensureDemoMerchant(store, options.demoFixture, {
    username: options.demoUsername,
    password: options.demoPassword,
  });
  const faults = new Faults();
  if (options.faultRules) faults.add(options.faultRules);

  const ctx = {
    store,
    faults,
    options,
    ocrFixtures: new OcrFixtures(options.ocrFixtures),
    baseUrl: '',
    allowedHosts: new Set(),
    saveMode: options.replaceProfile ? 'replace' : 'merge',
  };
  const server = createServer((req, res) => {
    const started = Date.now();
    res.on('finish', () => {
      if (options.log) process.stderr.write(`${req.method} ${req.url.split('?')[0]} ${res.statusCode} ${Date.now() - started}ms\n`);
    });
    handle(ctx, req, res).catch((err) => {
      process.stderr.write(`unhandled: ${err?.stack || err}\n`);
      if (!res.headersSent) fail(res, 500, '服务器内部错误');
      else res.destroy();
    });
  });
  server.requestTimeout = 10 * 60 * 1000;

  await listen(server, options.port, options.host);
  const { port } = server.address();
  ctx.baseUrl = `http://${options.host}:${port}`;
  ctx.allowedHosts = new Set(LOOPBACK_NAMES.map((name) => `${name}:${port}`));

  return {
    baseUrl: ctx.baseUrl,
    demo: { username: demo.username, password: demo.password },
    deviceCodes: demo.merchant.devices.map((d) => `${ctx.baseUrl}/devices/${encodeURIComponent(d.device_id)}`),
    store,
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      await store.persist();
    },
  };
}

async function handle(ctx, req, res) {
  // Only loopback names: a page elsewhere cannot reach us through DNS rebinding.
  const host = req.headers.host;
  if (host !== undefined && !ctx.allowedHosts.has(host.toLowerCase())) {
    req.resume();
    return fail(res, 403, '不允许的 Host');
  }
  let url;
  try {
    url = new URL(req.url, ctx.baseUrl);
  } catch {
    return fail(res, 400, '无效的请求地址');
  }
  const { pathname } = url;
  const isControl = pathname.startsWith('/__sim/');
  if (isControl && !ctx.options.control) return notFound(req, res);

  if (!isControl) {
    const rule = ctx.faults.take(req.method, pathname);
    if (rule && (await applyFault(rule, req, res))) return;
  }

  let match;
  try {
    match = matchRoute(ROUTES, req.method, pathname);
  } catch {
    return fail(res, 400, '无效的请求地址');
  }
  if (!match.route) {
    if (match.allowed.length) {
      req.resume();
      return fail(res, 405, '不支持的请求方法', { headers: { allow: [...new Set(match.allowed)].join(', ') } });
    }
    return notFound(req, res);
  }

  try {
    if (match.route.auth) {
      const merchantId = merchantIdForRequest(ctx.store.state, req);
      if (!merchantId) {
        throw new HttpError(401, '登录已失效，请重新登录', { headers: { 'www-authenticate': 'Bearer' } });
      }
      await match.route.handler({ ...ctx, merchant: ctx.store.merchant(merchantId) }, req, res, match.params, url);
    } else {
      await match.route.handler(ctx, req, res, match.params, url);
    }
  } catch (err) {
    if (req.destroyed && !req.complete) return; // the client went away mid-request
    if (err instanceof HttpError) return fail(res, err.status, err.message, { code: err.code, headers: err.headers });
    throw err;
  }
}

function notFound(req, res) {
  req.resume();
  fail(res, 404, '接口不存在');
}
