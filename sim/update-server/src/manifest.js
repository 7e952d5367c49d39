import { sha256Hex } from './installers.js';

export const MANIFEST_PATH = '/desktop/win/latest.json';
export const MEMBERS = ['version', 'url', 'sha256', 'notes', 'force'];
export const DIGEST_FAULTS = ['wrong', 'empty', 'upper', 'missing'];

const INSTALLER_FILE = /^(Tavrel|Veltaro)-\d+\.\d+\.\d+-(windows\.exe|macos\.dmg)$/;

/**
 * The release manifest as the server currently publishes it: either the five
 * members (any JSON values, so wrong types can be set directly) or a raw text
 * that is served byte for byte.
 */
export class Manifest {
  constructor() {
    this.members = {};
    this.raw = null;
  }

  set(members) {
    this.members = { ...members };
    this.raw = null;
  }

  merge(patch, omit = []) {
    this.members = { ...this.members, ...patch };
    for (const name of omit) delete this.members[name];
    this.raw = null;
  }

  setRaw(bytes) {
    this.raw = Buffer.from(bytes);
  }

  describe() {
    return this.raw === null ? { manifest: ordered(this.members) } : { raw: this.raw.toString('utf8') };
  }

  /**
   * The body for one request, with any content faults of that request
   * applied. A raw manifest is served as it is: there are no members to spoil.
   */
  render(fx, { baseUrl, installers }) {
    if (this.raw !== null) return this.raw;
    const m = { ...this.members };
    if (fx.urlVersion !== undefined) m.url = mismatchedUrl(m, fx.urlVersion, baseUrl, installers);
    if (fx.digest !== undefined) spoilDigest(m, fx.digest);
    if (fx.wrongTypes !== undefined) {
      for (const name of fx.wrongTypes === true ? ['version', 'force'] : fx.wrongTypes) m[name] = wrongType(name, m[name]);
    }
    return Buffer.from(`${JSON.stringify(ordered(m), null, 2)}\n`);
  }
}

function ordered(members) {
  const out = {};
  for (const name of MEMBERS) if (members[name] !== undefined) out[name] = members[name];
  return out;
}

function spoilDigest(m, how) {
  const digest = typeof m.sha256 === 'string' ? m.sha256 : '';
  // A well-formed digest of other bytes, as a stale cache would give.
  if (how === 'wrong') m.sha256 = sha256Hex(Buffer.from(`stale:${digest}`));
  else if (how === 'empty') m.sha256 = '';
  else if (how === 'upper') m.sha256 = digest.toUpperCase();
  else if (how === 'missing') delete m.sha256;
}

function wrongType(name, value) {
  switch (name) {
    case 'version': {
      const n = Number.parseFloat(String(value ?? '').replace(/^[vV]/, ''));
      return Number.isFinite(n) ? n : 0;
    }
    case 'force':
      return String(value === true);
    case 'url':
      return { href: value ?? '' };
    case 'sha256':
      return [value ?? ''];
    case 'notes':
      return String(value ?? '').split('\n');
    default:
      return value;
  }
}

function bumpPatch(version) {
  const match = /^[vV]?(\d+)\.(\d+)\.(\d+)$/.exec(typeof version === 'string' ? version.trim() : '');
  if (!match) return '9.9.9';
  return `${match[1]}.${match[2]}.${Number(match[3]) + 1}`;
}

/**
 * The manifest's url with another version in its file name. When the url is
 * one of ours, the same bytes are served under the new name too, so a client
 * that skips the version check would download and verify successfully.
 */
function mismatchedUrl(m, urlVersion, baseUrl, installers) {
  const other = urlVersion === true ? bumpPatch(m.version) : urlVersion;
  let url;
  try {
    url = new URL(String(m.url));
  } catch {
    url = new URL(`${baseUrl}/downloads/`);
  }
  const segments = url.pathname.split('/');
  const last = segments.at(-1);
  const name = INSTALLER_FILE.test(last)
    ? last.replace(/-\d+\.\d+\.\d+-/, `-${other}-`)
    : `Tavrel-${other}-windows.exe`;
  segments[segments.length - 1] = name;
  url.pathname = segments.join('/');
  if (url.origin === new URL(baseUrl).origin && url.pathname === `/downloads/${name}` && last) {
    installers.alias(name, decodeURIComponent(last));
  }
  return url.href;
}
