import http from 'node:http';
import { attachProof, refusal, tokenSource, tokenVerdict } from './auth.js';
import { handleControl, CONTROL_PREFIX } from './control.js';
import { fail, ok, send } from './envelope.js';
import { createRecorder, describeBody } from './record.js';
import { parseScript, parseWorkArea, Script, ROUTES } from './script.js';
import { AgentError, SessionMachine, read } from './session.js';
import { createSocketHub, rejectUpgrade, SOCKET_PATH } from './sockets.js';

const MAX_BODY_BYTES = 256 * 1024;
const DEFAULT_WORK_AREA = { x: 0, y: 0, width: 1920, height: 1080 };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function readRaw(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(new AgentError(413, `请求体过大（上限 ${MAX_BODY_BYTES} 字节）`));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('error', reject);
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8').trim()));
  });
}

function jsonObject(text) {
  if (!text) return {};
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw new AgentError(400, '请求体不是有效的 JSON');
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new AgentError(400, '请求体必须是 JSON 对象');
  return value;
}

export async function startSim({ port = 0, script = {}, recordFile = null, env = process.env, onExit = () => {} } = {}) {
  const envArea = env.AGENT_WORK_AREA ? parseWorkArea(env.AGENT_WORK_AREA, 'AGENT_WORK_AREA') : null;
  const token = tokenSource(env);
  const recorder = createRecorder(recordFile);
  const hub = createSocketHub();
  let server = null;
  const listeningPort = () => server?.address()?.port ?? port;
  const machine = new SessionMachine({ port: listeningPort, publish: (id, frame) => hub.publish(id, frame) });
  let current = new Script();

  const sim = {
    machine,
    hub,
    recorder,
    useScript(raw) {
      const parsed = parseScript(raw);
      current = new Script(parsed);
      hub.refuseNext(parsed.refuseSockets ?? { times: 0, mode: 'refuse', status: 503 });
      if (parsed.session) machine.create(parsed.session);
    },
    // Plays events one after another; each delay counts from the one before.
    async play(session, events) {
      const out = [];
      for (const ev of events) {
        if (ev.delayMs) await sleep(ev.delayMs);
        out.push(machine.emit(session, ev));
      }
      return out.filter(Boolean);
    },
    workArea() {
      if (current.workArea) return { ...current.workArea, source: 'setting' };
      if (envArea) return { ...envArea, source: 'setting' };
      return { ...DEFAULT_WORK_AREA, source: 'default' };
    },
  };
  sim.useScript(script);

  let exiting = false;
  const exit = (reason) => {
    if (exiting) return;
    exiting = true;
    machine.stopAll(reason);
    hub.close();
    server.close();
    server.closeAllConnections?.();
    onExit(reason);
  };

  const withSession = (session) => ({ data: machine.snap(session), session });
  const defaults = {
    'GET /health': () => ({ data: { status: 'ok', pid: process.pid } }),
    'GET /api/session/current': () => {
      const s = machine.current();
      return s ? withSession(s) : { data: { status: 'idle' } };
    },
    'POST /api/session/start': (body) => withSession(machine.start(body)),
    'POST /api/session/resume': (body) => withSession(machine.resume(body)),
    'POST /api/session/retry': (body) => withSession(machine.retry(body)),
    'POST /api/session/stop': (body) => withSession(machine.stop(body)),
    'GET /api/session/logs': (_body, query) => ({ data: { items: machine.logs(query) } }),
    'GET /api/display/primary-work-area': () => ({ data: sim.workArea() }),
    'POST /api/window/layout': (body) => ({ data: machine.layout(body) }),
    'POST /api/system/shutdown': (body, _query, res) => {
      const reason = read.text(body, 'reason') || 'remote';
      res.on('finish', () => setImmediate(() => exit(reason)));
      return { data: { shuttingDown: true } };
    },
  };

  // Returns the session the route concerned, for the answer's events.
  async function answer(req, res, route, body, query, canned) {
    const fallback = () => machine.find(body.sessionId) || machine.current();
    if (canned?.delayMs) await sleep(canned.delayMs);
    const kind = canned?.kind ?? 'default';
    if (kind === 'hang') return fallback();
    if (kind === 'drop') {
      req.socket.destroy();
      return fallback();
    }
    if (kind === 'raw') {
      const bytes = canned.rawBase64 !== undefined ? Buffer.from(canned.rawBase64, 'base64') : Buffer.from(canned.raw, 'utf8');
      res.writeHead(canned.status ?? 200, {
        'Content-Type': canned.contentType ?? 'application/json; charset=utf-8',
        'Content-Length': bytes.length,
      });
      res.end(bytes);
      return fallback();
    }
    if (kind === 'error') {
      const envelope = { code: canned.code ?? canned.status ?? 1, data: {} };
      if (canned.message !== undefined) envelope.message = canned.message;
      send(res, canned.status ?? 200, envelope);
      return fallback();
    }
    let result;
    try {
      result = defaults[route](body, query, res);
    } catch (err) {
      if (!(err instanceof AgentError)) throw err;
      fail(res, err.status, err.message);
      return fallback();
    }
    let data = result.data;
    if (kind === 'data') data = canned.replace ? canned.data : { ...data, ...canned.data };
    ok(res, data, canned?.message, canned?.status);
    return result.session || fallback();
  }

  async function onRequest(req, res) {
    let url;
    try {
      url = new URL(req.url, 'http://127.0.0.1');
    } catch {
      req.resume();
      return fail(res, 400, '请求地址无效');
    }
    let raw;
    try {
      raw = await readRaw(req);
    } catch (err) {
      res.setHeader('Connection', 'close');
      return fail(res, err.status || 400, err.message);
    }
    if (url.pathname.startsWith(CONTROL_PREFIX)) return handleControl(sim, req, res, url, raw, listeningPort());

    const verdict = tokenVerdict(req.headers.authorization, token());
    attachProof(req, res, listeningPort(), token());
    recorder.add({
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      ...describeBody(raw),
      token: verdict,
    });
    const deny = refusal(req, listeningPort(), verdict, {
      needToken: url.pathname !== '/health',
      authMode: current.auth,
    });
    if (deny) return fail(res, deny.status, deny.message, deny.code);

    const route = `${req.method} ${url.pathname}`;
    if (!ROUTES.includes(route)) {
      const known = ROUTES.some((k) => k.endsWith(` ${url.pathname}`));
      return fail(res, known ? 405 : 404, known ? '不支持的请求方法' : '接口不存在');
    }
    let body;
    try {
      body = req.method === 'POST' ? jsonObject(raw) : {};
    } catch (err) {
      return fail(res, err.status, err.message);
    }
    const canned = current.take(route);
    const session = await answer(req, res, route, body, url.searchParams, canned);
    if (!canned?.events.length) return;
    if (!session) {
      process.stderr.write(`no session for the events of ${route}; dropped\n`);
      return;
    }
    // after the answer has left, as the agent does
    setImmediate(() => sim.play(session, canned.events).catch((err) => process.stderr.write(`events of ${route} failed: ${err}\n`)));
  }

  server = http.createServer((req, res) => {
    onRequest(req, res).catch((err) => {
      process.stderr.write(`request failed ${req.method} ${req.url}: ${err?.stack || err}\n`);
      if (!res.headersSent) fail(res, 500, '内部错误，请稍后再试');
    });
  });

  server.on('upgrade', (req, socket, head) => {
    socket.on('error', () => {});
    let url = null;
    try {
      url = new URL(req.url, 'http://127.0.0.1');
    } catch {
      // answered as not found below
    }
    const verdict = tokenVerdict(req.headers.authorization, token());
    recorder.add({
      method: req.method,
      path: url?.pathname ?? req.url,
      query: url ? Object.fromEntries(url.searchParams) : {},
      body: null,
      token: verdict,
      websocket: true,
    });
    const deny = refusal(req, listeningPort(), verdict, { authMode: current.auth });
    // a socket cannot carry a code != 0 answer; "garbage" refuses it outright
    if (deny) return rejectUpgrade(socket, deny.status === 200 ? 401 : deny.status, deny.message);
    const m = SOCKET_PATH.exec(url?.pathname ?? '');
    if (!m) return rejectUpgrade(socket, 404, '接口不存在');
    if (!machine.find(m[1])) return rejectUpgrade(socket, 404, '会话不存在');
    hub.upgrade(req, socket, head, m[1]);
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  sim.port = listeningPort();
  sim.close = exit;
  return sim;
}
