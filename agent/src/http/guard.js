import crypto from 'node:crypto';

const LOOPBACK_NAMES = new Set(['127.0.0.1', 'localhost', '[::1]']);

// DNS rebinding defence: a page on some other name that resolves to us still
// sends its own name in Host.
export function hostAllowed(hostHeader, port) {
  if (typeof hostHeader !== 'string') return false;
  const m = /^(\[[^\]]+\]|[^:]+):(\d+)$/.exec(hostHeader.trim().toLowerCase());
  if (!m) return false;
  return LOOPBACK_NAMES.has(m[1]) && Number(m[2]) === port;
}

// The app never sends Origin; any browser page does on cross-site requests
// and on WebSocket upgrades, so its presence alone is enough to refuse.
export function originAllowed(headers) {
  return headers.origin === undefined;
}

function digest(text) {
  return crypto.createHash('sha256').update(String(text), 'utf8').digest();
}

// Compared as fixed-length digests so neither the content nor the length of
// the expected token leaks through timing.
export function tokenMatches(authHeader, expected) {
  if (!expected || typeof authHeader !== 'string') return false;
  const m = /^Bearer[ ]+(.+)$/i.exec(authHeader.trim());
  const given = m ? m[1].trim() : '';
  const ok = crypto.timingSafeEqual(digest(given), digest(expected));
  return ok && given.length > 0;
}

export function refusal(req, port, tokenFn, { needToken = true } = {}) {
  if (!hostAllowed(req.headers.host, port)) return { status: 403, message: '拒绝访问：Host 不是本机回环地址' };
  if (!originAllowed(req.headers)) return { status: 403, message: '拒绝访问：不接受浏览器跨站请求' };
  if (needToken && !tokenMatches(req.headers.authorization, tokenFn())) {
    return { status: 401, message: '未授权：Agent 令牌无效' };
  }
  return null;
}
