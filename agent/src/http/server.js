import fs from 'node:fs';
import http from 'node:http';
import { AgentError } from '../errors.js';
import { attachProof, refusal } from './guard.js';
import { fail, ok, readJson } from './io.js';

const OPEN_PATHS = new Set(['/health']);

// Answers and hangs up without reading the body: a caller we refuse may
// have announced a gigabyte, and draining it would be work done for them.
function refuse(res, status, message) {
  res.setHeader('Connection', 'close');
  fail(res, status, message);
}

// Node looks for expired header and body time-outs only every
// `connectionsCheckingInterval` (30 s unless told), which would let a slow
// caller hold a connection for up to 30 s past its time-out.
function checkingInterval(cfg) {
  return Math.min(1000, Math.max(50, Math.floor(Math.min(cfg.headersTimeoutMs, cfg.requestTimeoutMs) / 4)));
}

// One line per answered request when AGENT_ACCESS_LOG names a file: method, path, status and
// whether it carried a bearer token. Never a header's value, a query or a body.
function accessLogger(file) {
  if (!file) return null;
  return (req, res) => {
    const path = String(req.url || '').split('?')[0];
    const auth = req.headers.authorization ? ' bearer' : '';
    const challenge = req.headers['x-agent-challenge'] !== undefined ? ' challenge' : '';
    try {
      fs.appendFileSync(file, `${new Date().toISOString()} ${req.method} ${path} ${res.statusCode}${auth}${challenge}\n`);
    } catch {
      // a diagnostic only
    }
  };
}

export function createHttpServer({ routes, cfg, tokenFn, port, logger }) {
  const logAccess = accessLogger(cfg.accessLog);
  const server = http.createServer({
    keepAliveTimeout: 5000,
    // Node refuses a header time-out longer than the whole-request one
    headersTimeout: Math.min(cfg.headersTimeoutMs, cfg.requestTimeoutMs),
    requestTimeout: cfg.requestTimeoutMs,
    connectionsCheckingInterval: checkingInterval(cfg),
  }, async (req, res) => {
    if (logAccess) res.on('finish', () => logAccess(req, res));
    attachProof(req, res, port(), tokenFn);
    let url;
    try {
      url = new URL(req.url, 'http://127.0.0.1');
    } catch {
      return refuse(res, 400, '请求地址无效');
    }
    const deny = refusal(req, port(), tokenFn, { needToken: !OPEN_PATHS.has(url.pathname) });
    if (deny) return refuse(res, deny.status, deny.message);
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
        // stop reading an oversized body instead of draining it
        if (err.status === 413) return refuse(res, err.status, err.message);
        return fail(res, err.status, err.message);
      }
      if (!req.complete && (req.destroyed || err?.code === 'ECONNRESET')) {
        // the caller hung up or ran out of time mid-body; nobody to answer
        logger.warn(`请求体未收完连接已断开：${req.method} ${url.pathname}`);
        return;
      }
      logger.error(`请求处理失败 ${req.method} ${url.pathname}: ${err?.stack || err}`);
      fail(res, 500, '内部错误，请稍后再试');
    }
  });
  server.maxConnections = cfg.maxConnections;
  return server;
}
