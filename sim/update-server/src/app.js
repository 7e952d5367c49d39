import { createServer } from 'node:http';
import { listen } from '../../common/serve.js';
import { deliver, errorPage } from './deliver.js';
import { Faults, publicRule } from './faults.js';
import { HttpError, isPlainObject, readBody, readJson, sendJson } from './http-util.js';
import { checkName, installerName, Installers, MAX_INSTALLER_BYTES } from './installers.js';
import { Manifest, MANIFEST_PATH, MEMBERS } from './manifest.js';
import { formatEntry, RequestLog } from './request-log.js';

const LOOPBACK_NAMES = ['127.0.0.1', 'localhost', '[::1]'];
const CONTROL = '/__control';
const DOWNLOADS = '/downloads/';

export const DEFAULTS = {
  port: 0,
  host: '127.0.0.1',
  release: '1.2.0',
  notes: '修复已知问题，提升稳定性。',
  force: false,
  installerSize: 256 * 1024,
  installerBytes: null,
  faultRules: null,
  log: true,
};

export const CONTROL_ROUTES = [
  'GET    /__control/manifest',
  'POST   /__control/manifest      {version?, url?, sha256?, notes?, force?, omit?: [member]}',
  'PUT    /__control/manifest      raw body, served byte for byte',
  'POST   /__control/releases      {version, size? | contentBase64?, name?, notes?, force?, manifest?}',
  'PUT    /__control/signature     raw body served at /desktop/win/latest.json.sig',
  'DELETE /__control/signature',
  'GET    /__control/downloads',
  'PUT    /__control/downloads/NAME raw installer bytes',
  'DELETE /__control/downloads/NAME',
  'GET    /__control/faults',
  'POST   /__control/faults        rule | [rule] | {rules: [rule]}',
  'DELETE /__control/faults',
  'GET    /__control/requests      ?all=1 includes control requests',
  'DELETE /__control/requests',
  'POST   /__control/reset',
];

/**
 * Starts listening. Resolves with {baseUrl, manifestUrl, installer, close()}.
 */
export async function startUpdateServer(opts = {}) {
  const given = Object.fromEntries(Object.entries(opts).filter(([, v]) => v !== undefined));
  const options = { ...DEFAULTS, ...given };
  const ctx = {
    options,
    baseUrl: '',
    allowedHosts: new Set(),
    installers: new Installers(),
    manifest: new Manifest(),
    faults: new Faults(),
    requests: new RequestLog(),
  };
  // Rules are checked before the socket opens: a bad rule file stops the start.
  new Faults().add(options.faultRules ?? []);
  checkName(installerName(options.release));

  const server = createServer((req, res) => {
    const started = Date.now();
    const pathname = pathOf(req.url);
    const entry = ctx.requests.open(req, pathname, pathname === CONTROL || pathname.startsWith(`${CONTROL}/`));
    res.once('close', () => {
      entry.ms = Date.now() - started;
      entry.status = res.headersSent ? res.statusCode : null;
      if (entry.outcome === 'open') entry.outcome = res.writableFinished ? 'complete' : 'aborted';
      // Answers from sendJson (control routes, refusals) are written whole, not piece by piece.
      if (res.jsonBytes !== undefined && res.writableFinished) entry.bytes = res.jsonBytes;
      if (options.log) process.stderr.write(`${formatEntry(entry)}\n`);
    });
    handle(ctx, req, res, pathname, entry).catch((err) => {
      process.stderr.write(`unhandled: ${err?.stack || err}\n`);
      if (!res.headersSent) sendJson(res, 500, { error: String(err?.message || err) });
      else res.destroy();
    });
  });
  server.requestTimeout = 10 * 60 * 1000;

  await listen(server, options.port, options.host);
  const { port } = server.address();
  ctx.baseUrl = `http://${options.host}:${port}`;
  ctx.allowedHosts = new Set(LOOPBACK_NAMES.map((name) => `${name}:${port}`));
  reset(ctx);
  if (options.faultRules) ctx.faults.add(options.faultRules);

  const installer = ctx.installers.get(installerName(options.release));
  return {
    baseUrl: ctx.baseUrl,
    port,
    manifestUrl: ctx.baseUrl + MANIFEST_PATH,
    installer: { name: installer.name, url: downloadUrl(ctx, installer.name), sha256: installer.sha256, size: installer.size },
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

function pathOf(rawUrl) {
  const path = rawUrl.split('?')[0].split('#')[0];
  return path || '/';
}

function downloadUrl(ctx, name) {
  return `${ctx.baseUrl}${DOWNLOADS}${encodeURIComponent(name)}`;
}

/** Back to the start: the release from the options, no faults, empty log. */
function reset(ctx) {
  const { options, installers, manifest } = ctx;
  installers.clear();
  const name = installerName(options.release);
  const file = options.installerBytes ? installers.put(name, options.installerBytes) : installers.generate(name, options.installerSize);
  manifest.set({ version: options.release, url: downloadUrl(ctx, name), sha256: file.sha256, notes: options.notes, force: options.force });
  ctx.signature = null;
  ctx.faults.clear();
  ctx.requests.clear();
}

async function handle(ctx, req, res, pathname, entry) {
  // Only loopback names: a web page cannot reach us through DNS rebinding.
  const host = req.headers.host;
  if (host !== undefined && !ctx.allowedHosts.has(host.toLowerCase())) {
    req.resume();
    return sendJson(res, 403, { error: 'host not allowed' });
  }
  if (entry.control) {
    try {
      await control(ctx, req, res, pathname);
    } catch (err) {
      if (req.destroyed && !req.complete) return;
      const status = err instanceof HttpError ? err.status : 400;
      sendJson(res, status, { error: err.message });
    }
    return;
  }

  const { ids, effects } = ctx.faults.take(req.method, pathname);
  entry.faults = ids;
  await deliver(req, res, entry, answerFor(ctx, req, pathname, effects), effects);
}

function htmlError(status, headers = {}) {
  return { status, headers: { 'content-type': 'text/html', ...headers }, body: Buffer.from(errorPage(status)) };
}

function answerFor(ctx, req, pathname, effects) {
  const readable = req.method === 'GET' || req.method === 'HEAD';
  if (pathname === MANIFEST_PATH) {
    if (!readable) return htmlError(405, { allow: 'GET, HEAD' });
    return {
      status: 200,
      headers: { 'content-type': 'application/json; charset=utf-8', 'cache-control': 'no-store' },
      body: ctx.manifest.render(effects, ctx),
    };
  }
  // The manifest's detached signature, when a test has put one.
  if (pathname === `${MANIFEST_PATH}.sig`) {
    if (ctx.signature === null) return htmlError(404);
    if (!readable) return htmlError(405, { allow: 'GET, HEAD' });
    return { status: 200, headers: { 'content-type': 'text/plain; charset=utf-8' }, body: ctx.signature };
  }
  if (pathname.startsWith(DOWNLOADS)) {
    let name;
    try {
      name = decodeURIComponent(pathname.slice(DOWNLOADS.length));
    } catch {
      return htmlError(400);
    }
    const file = ctx.installers.get(name);
    if (!file) return htmlError(404);
    if (!readable) return htmlError(405, { allow: 'GET, HEAD' });
    return { status: 200, headers: { 'content-type': 'application/octet-stream' }, body: file.bytes };
  }
  return htmlError(404);
}

// ---- control routes -------------------------------------------------------

async function control(ctx, req, res, pathname) {
  const route = `${req.method} ${pathname}`;
  const url = new URL(req.url, ctx.baseUrl);
  if (pathname.startsWith(`${CONTROL}/downloads/`)) {
    const name = checkName(decodeURIComponent(pathname.slice(`${CONTROL}/downloads/`.length)));
    if (req.method === 'PUT') {
      const file = ctx.installers.put(name, await readBody(req, MAX_INSTALLER_BYTES));
      return sendJson(res, 200, describeFile(ctx, file));
    }
    if (req.method === 'DELETE') {
      req.resume();
      if (!ctx.installers.delete(name)) throw new HttpError(404, `no download named "${name}"`);
      return sendJson(res, 200, { deleted: name });
    }
  }
  switch (route) {
    case `GET ${CONTROL}/manifest`:
      return sendJson(res, 200, ctx.manifest.describe());
    case `POST ${CONTROL}/manifest`:
      mergeManifest(ctx, await readJson(req));
      return sendJson(res, 200, ctx.manifest.describe());
    case `PUT ${CONTROL}/manifest`:
      ctx.manifest.setRaw(await readBody(req, 1024 * 1024));
      return sendJson(res, 200, ctx.manifest.describe());
    case `PUT ${CONTROL}/signature`:
      ctx.signature = await readBody(req, 64 * 1024);
      return sendJson(res, 200, { signatureBytes: ctx.signature.length });
    case `DELETE ${CONTROL}/signature`:
      req.resume();
      ctx.signature = null;
      return sendJson(res, 200, { signatureBytes: 0 });
    case `POST ${CONTROL}/releases`:
      return sendJson(res, 200, publish(ctx, await readJson(req, 1024 * 1024 * 1024)));
    case `GET ${CONTROL}/downloads`:
      return sendJson(res, 200, { downloads: ctx.installers.list().map((f) => ({ ...f, url: downloadUrl(ctx, f.name) })) });
    case `GET ${CONTROL}/faults`:
      return sendJson(res, 200, { rules: ctx.faults.rules.map(publicRule) });
    case `POST ${CONTROL}/faults`: {
      const body = await readJson(req);
      const rules = isPlainObject(body) && Array.isArray(body.rules) ? body.rules : body;
      return sendJson(res, 200, { added: ctx.faults.add(rules).map(publicRule) });
    }
    case `DELETE ${CONTROL}/faults`:
      ctx.faults.clear();
      return sendJson(res, 200, { rules: [] });
    case `GET ${CONTROL}/requests`:
      return sendJson(res, 200, { requests: ctx.requests.list({ all: url.searchParams.get('all') === '1' }) });
    case `DELETE ${CONTROL}/requests`:
      ctx.requests.clear();
      return sendJson(res, 200, { requests: [] });
    case `POST ${CONTROL}/reset`:
      req.resume();
      reset(ctx);
      return sendJson(res, 200, ctx.manifest.describe());
    default:
      req.resume();
      throw new HttpError(404, `no control route ${route}; routes: ${CONTROL_ROUTES.join(' | ')}`);
  }
}

function describeFile(ctx, file) {
  return { name: file.name, url: downloadUrl(ctx, file.name), sha256: file.sha256, size: file.size };
}

function mergeManifest(ctx, body) {
  if (!isPlainObject(body)) throw new Error('a JSON object of manifest members expected');
  const { omit = [], ...members } = body;
  const unknown = Object.keys(members).filter((k) => !MEMBERS.includes(k));
  if (unknown.length) throw new Error(`unknown manifest member "${unknown[0]}" (use PUT for a raw manifest)`);
  if (!Array.isArray(omit) || omit.some((m) => !MEMBERS.includes(m))) throw new Error(`"omit" must list members from ${MEMBERS.join(', ')}`);
  ctx.manifest.merge(members, omit);
}

const PUBLISH_KEYS = ['version', 'name', 'size', 'contentBase64', 'notes', 'force', 'manifest'];

function publish(ctx, body) {
  if (!isPlainObject(body)) throw new Error('a JSON object expected');
  const unknown = Object.keys(body).filter((k) => !PUBLISH_KEYS.includes(k));
  if (unknown.length) throw new Error(`unknown setting "${unknown[0]}"`);
  const { version, size, contentBase64, notes = ctx.options.notes, force = false, manifest = true } = body;
  if (typeof version !== 'string' || !version.trim()) throw new Error('"version" must be a non-empty string');
  if (size !== undefined && contentBase64 !== undefined) throw new Error('give "size" or "contentBase64", not both');
  if (typeof force !== 'boolean' || typeof manifest !== 'boolean') throw new Error('"force" and "manifest" must be true or false');
  if (typeof notes !== 'string') throw new Error('"notes" must be a string');
  const name = checkName(body.name ?? installerName(version));
  let file;
  if (contentBase64 !== undefined) {
    const text = typeof contentBase64 === 'string' ? contentBase64.replace(/\s+/g, '') : null;
    if (text === null || !/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 === 1) throw new Error('"contentBase64" is not base64');
    file = ctx.installers.put(name, Buffer.from(text, 'base64'));
  } else {
    file = ctx.installers.generate(name, size ?? ctx.options.installerSize);
  }
  const out = describeFile(ctx, file);
  if (manifest) {
    ctx.manifest.set({ version, url: out.url, sha256: file.sha256, notes, force });
    out.manifest = ctx.manifest.describe().manifest;
  }
  return out;
}
