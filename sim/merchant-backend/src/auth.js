import { createHash, randomBytes, scrypt, timingSafeEqual } from 'node:crypto';
import { promisify } from 'node:util';

const scryptAsync = promisify(scrypt);
const KEY_LEN = 32;
const TOKEN_TTL_MS = 7 * 24 * 3600 * 1000;
const MAX_TOKENS_PER_MERCHANT = 20;

export async function hashPassword(password) {
  const salt = randomBytes(16);
  const hash = await scryptAsync(password, salt, KEY_LEN);
  return { algo: 'scrypt', salt: salt.toString('hex'), hash: hash.toString('hex') };
}

// A fixed record so an unknown user costs as much as a wrong password.
const DUMMY = { salt: '00'.repeat(16), hash: '00'.repeat(KEY_LEN) };

export async function verifyPassword(password, record) {
  const rec = record && record.salt && record.hash ? record : DUMMY;
  const actual = await scryptAsync(String(password), Buffer.from(rec.salt, 'hex'), KEY_LEN);
  const expected = Buffer.from(rec.hash, 'hex');
  return expected.length === actual.length && timingSafeEqual(expected, actual) && rec !== DUMMY;
}

function tokenKey(token) {
  return createHash('sha256').update(token).digest('hex');
}

// Tokens are kept only as digests, so the data folder never holds a usable token.
export function issueToken(state, merchantId, now = Date.now()) {
  const token = randomBytes(32).toString('base64url');
  pruneTokens(state, now);
  const mine = Object.entries(state.tokens)
    .filter(([, t]) => t.merchantId === merchantId)
    .sort((a, b) => a[1].createdAt - b[1].createdAt);
  for (const [key] of mine.slice(0, Math.max(0, mine.length - MAX_TOKENS_PER_MERCHANT + 1))) {
    delete state.tokens[key];
  }
  state.tokens[tokenKey(token)] = { merchantId, createdAt: now, expiresAt: now + TOKEN_TTL_MS };
  return { token, expiresIn: Math.floor(TOKEN_TTL_MS / 1000) };
}

function pruneTokens(state, now) {
  for (const [key, t] of Object.entries(state.tokens)) {
    if (!(t.expiresAt > now)) delete state.tokens[key];
  }
}

export function bearerToken(req) {
  const header = req.headers.authorization;
  if (typeof header !== 'string') return null;
  const m = /^Bearer[ ]+(\S+)\s*$/i.exec(header);
  return m ? m[1] : null;
}

/** The merchant id the request's bearer token belongs to, or null. */
export function merchantIdForRequest(state, req, now = Date.now()) {
  const token = bearerToken(req);
  if (!token || token.length > 512) return null;
  const entry = state.tokens[tokenKey(token)];
  if (!entry || !(entry.expiresAt > now)) return null;
  return state.merchants[entry.merchantId] ? entry.merchantId : null;
}
