import { fromLoopback, hostAllowed } from './auth.js';
import { fail, ok } from './envelope.js';
import { parseEvents, parseSocketRefusal, ScriptError } from './script.js';

export const CONTROL_PREFIX = '/__control/';

class Refused extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function parse(text) {
  if (!text) return {};
  try {
    return JSON.parse(text) ?? {};
  } catch {
    throw new ScriptError('body is not valid JSON');
  }
}

// Test-side steering. No token, so a test can still steer a run that refuses
// every token; the loopback and Host checks keep web pages out.
const handlers = {
  'PUT script': (sim, body) => {
    sim.useScript(body);
    return { replaced: true };
  },

  // One event, or { events: [...] }; either may name the session, else the current one.
  'POST emit': async (sim, body) => {
    const isObject = body !== null && typeof body === 'object' && !Array.isArray(body);
    const { sessionId, ...event } = isObject ? body : {};
    const events = parseEvents(Array.isArray(event.events) ? event.events : [isObject ? event : body], 'emit');
    const session = sessionId === undefined ? sim.machine.current() : sim.machine.find(sessionId);
    if (!session) throw new Refused(404, sessionId === undefined ? 'no session yet' : '会话不存在');
    return { sessionId: session.id, items: await sim.play(session, events) };
  },

  'POST sockets/drop': (sim, body) => {
    const mode = body.mode ?? 'terminate';
    if (!['terminate', 'close'].includes(mode)) throw new ScriptError('mode must be terminate or close');
    return { dropped: sim.hub.drop(mode, body.code ?? 1001) };
  },

  'POST sockets/refuse': (sim, body) => ({ refusing: sim.hub.refuseNext(parseSocketRefusal(body, 'refuse')) }),

  'GET sockets': (sim) => ({ open: sim.hub.counts() }),

  'GET requests': (sim) => ({ items: sim.recorder.list() }),

  'DELETE requests': (sim) => ({ cleared: sim.recorder.clear() }),

  // Ends the program after answering (tests that started it through the app own no handle to it).
  'POST exit': (sim) => {
    setImmediate(() => sim.close('control'));
    return { exiting: true };
  },
};

export async function handleControl(sim, req, res, url, raw, port) {
  if (!fromLoopback(req) || !hostAllowed(req.headers.host, port) || req.headers.origin !== undefined) {
    return fail(res, 403, 'control routes are for local tests only');
  }
  const name = url.pathname.slice(CONTROL_PREFIX.length);
  const handler = handlers[`${req.method} ${name}`];
  if (!handler) return fail(res, 404, `no control route ${req.method} ${url.pathname}`);
  try {
    return ok(res, await handler(sim, parse(raw)));
  } catch (err) {
    if (err instanceof ScriptError) return fail(res, 400, err.message);
    if (err instanceof Refused) return fail(res, err.status, err.message);
    throw err;
  }
}
