import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const LOOPBACK_NAMES = new Set(['127.0.0.1', 'localhost', '[::1]']);

export const UNAUTHORIZED = '未授权：Agent 令牌无效';

export function hostAllowed(hostHeader, port) {
  if (typeof hostHeader !== 'string') return false;
  const m = /^(\[[^\]]+\]|[^:]+):(\d+)$/.exec(hostHeader.trim().toLowerCase());
  return Boolean(m) && LOOPBACK_NAMES.has(m[1]) && Number(m[2]) === port;
}

export function fromLoopback(req) {
  const addr = req.socket.remoteAddress || '';
  return addr === '127.0.0.1' || addr === '::1' || addr === '::ffff:127.0.0.1';
}

// The environment wins; otherwise the per-user file, read on every call so a
// token the app rewrites mid-test takes effect at once. Nothing is created:
// a missing file refuses every token.
export function tokenSource(env = process.env) {
  const fixed = (env.AGENT_AUTH_TOKEN || '').trim();
  if (fixed) return () => fixed;
  const home = env.HOME || env.USERPROFILE || '';
  const file = path.join(home, '.store-agent', 'agent-token');
  return () => {
    try {
      return fs.readFileSync(file, 'utf8').trim() || null;
    } catch {
      return null;
    }
  };
}

// Where the system names no listener's owner (wine), the app asks for an HMAC
// of its challenge under the token before it sends the token: the agent's own
// answer, so the app takes the stand-in for the agent it started.
const CHALLENGE_PATTERN = /^[0-9a-fA-F]{32,128}$/;

export function attachProof(req, res, port, expected) {
  const challenge = req.headers['x-agent-challenge'];
  if (!expected || typeof challenge !== 'string' || !CHALLENGE_PATTERN.test(challenge)) return;
  if (!hostAllowed(req.headers.host, port) || req.headers.origin !== undefined) return;
  const proof = crypto.createHmac('sha256', Buffer.from(expected, 'utf8')).update(`agent-proof:${challenge}`, 'utf8').digest('hex');
  res.setHeader('X-Agent-Proof', proof);
}

// "ok", "wrong" or "missing"; kept in the request record so a test can see
// which attempt carried a fresh token.
export function tokenVerdict(authHeader, expected) {
  if (typeof authHeader !== 'string' || !authHeader.trim()) return 'missing';
  const m = /^Bearer[ ]+(.+)$/i.exec(authHeader.trim());
  const given = m ? m[1].trim() : '';
  return expected && given && given === expected ? 'ok' : 'wrong';
}

// Same order as the agent: Host, then Origin, then the token.
export function refusal(req, port, verdict, { needToken = true, authMode = 'check' } = {}) {
  if (!hostAllowed(req.headers.host, port)) return { status: 403, message: '拒绝访问：Host 不是本机回环地址' };
  if (req.headers.origin !== undefined) return { status: 403, message: '拒绝访问：不接受浏览器跨站请求' };
  if (!needToken) return null;
  // "garbage": the listener answers, but never with code 0, so the app's
  // readiness probe fails without seeing a 401
  if (authMode === 'garbage') return { status: 200, code: 401, message: UNAUTHORIZED };
  if (authMode === 'refuse' || verdict !== 'ok') return { status: 401, code: 401, message: UNAUTHORIZED };
  return null;
}
