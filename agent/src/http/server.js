import http from 'node:http';
import { AgentError } from '../errors.js';
import { refusal } from './guard.js';
import { fail, ok, readJson } from './io.js';

const OPEN_PATHS = new Set(['/health']);

export function createHttpServer({ routes, cfg, tokenFn, port, logger }) {
  const server = http.createServer(async (req, res) => {
    let url;
    try {
      url = new URL(req.url, 'http://127.0.0.1');
    } catch {
      return fail(res, 400, '请求地址无效');
    }
    const deny = refusal(req, port(), tokenFn, { needToken: !OPEN_PATHS.has(url.pathname) });
    if (deny) {
      req.resume();
      return fail(res, deny.status, deny.message);
    }
    const handler = routes[`${req.method} ${url.pathname}`];
    if (!handler) {
      req.resume();
      const known = Object.keys(routes).some((k) => k.endsWith(` ${url.pathname}`));
      return fail(res, known ? 405 : 404, known ? '不支持的请求方法' : '接口不存在');
    }
    try {
      const body = req.method === 'POST' ? await readJson(req, cfg.maxBodyBytes) : (req.resume(), {});
      ok(res, await handler(body, url.searchParams));
    } catch (err) {
      if (err instanceof AgentError) {
        if (err.status === 413) {
          // stop reading an oversized body instead of draining it
          res.setHeader('Connection', 'close');
          res.on('finish', () => req.destroy());
        }
        return fail(res, err.status, err.message);
      }
      logger.error(`请求处理失败 ${req.method} ${url.pathname}: ${err?.stack || err}`);
      fail(res, 500, '内部错误，请稍后再试');
    }
  });
  server.keepAliveTimeout = 5000;
  server.headersTimeout = 10000;
  server.requestTimeout = 30000;
  return server;
}
