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

// Where the system cannot name a listener's owner, the app asks us to show
// that we know the token without it being sent: an HMAC over its fresh
// challenge. Only bounded hex is taken, so the proof is never computed over
// arbitrary caller text.
export const CHALLENGE_HEADER = 'x-agent-challenge';
export const PROOF_HEADER = 'X-Agent-Proof';
const CHALLENGE_PATTERN = /^[0-9a-fA-F]{32,128}$/;

export function tokenProof(challenge, token) {
  if (!token || typeof challenge !== 'string' || !CHALLENGE_PATTERN.test(challenge)) return null;
  return crypto.createHmac('sha256', Buffer.from(String(token), 'utf8'))
    .update(`agent-proof:${challenge}`, 'utf8')
    .digest('hex');
}

// On every answer, refusals included (the app checks before it sends the
// token, so a 401 is what it usually gets), but never to a foreign Host or a
// browser page: nobody but a local program needs it.
export function attachProof(req, res, port, tokenFn) {
  const challenge = req.headers[CHALLENGE_HEADER];
  if (challenge === undefined) return;
  if (!hostAllowed(req.headers.host, port) || !originAllowed(req.headers)) return;
  const proof = tokenProof(challenge, tokenFn());
  if (proof) res.setHeader(PROOF_HEADER, proof);
}

export function refusal(req, port, tokenFn, { needToken = true } = {}) {
  if (!hostAllowed(req.headers.host, port)) return { status: 403, message: '拒绝访问：Host 不是本机回环地址' };
  if (!originAllowed(req.headers)) return { status: 403, message: '拒绝访问：不接受浏览器跨站请求' };
  if (needToken && !tokenMatches(req.headers.authorization, tokenFn())) {
    return { status: 401, message: '未授权：Agent 令牌无效' };
  }
  return null;
}
