import { AgentError } from '../errors.js';
import { readOptions, requireSessionId, optionalText, readInteger, readLimit } from './validate.js';

// Handlers return the `data` object; thrown AgentErrors become envelopes.
export function buildRoutes({ engine, browser, port, requestShutdown }) {
  const snap = (s) => s.snapshot(port());
  return {
    'GET /health': async () => ({ status: 'ok', pid: process.pid }),

    'GET /api/session/current': async () => {
      const s = engine.current();
      return s ? snap(s) : { status: 'idle' };
    },

    'POST /api/session/start': async (body) => {
      const platform = optionalText(body, 'platform') || '';
      if (!platform) throw new AgentError(400, '缺少 platform');
      return snap(engine.start({ platform, options: readOptions(body) }));
    },

    'POST /api/session/resume': async (body) =>
      snap(engine.resume(requireSessionId(body), readOptions(body))),

    'POST /api/session/retry': async (body) =>
      snap(engine.retry(requireSessionId(body), readOptions(body))),

    'POST /api/session/stop': async (body) =>
      snap(engine.stop(requireSessionId(body), optionalText(body, 'reason'))),

    'GET /api/session/logs': async (_body, query) => {
      const id = query.get('sessionId');
      if (!id) throw new AgentError(400, '缺少 sessionId');
      return { items: engine.logs(id, readLimit(query)) };
    },

    'GET /api/display/primary-work-area': async () => browser.primaryWorkArea(),

    'POST /api/window/layout': async (body) => {
      const session = engine.get(requireSessionId(body));
      const rect = {
        x: readInteger(body, 'x'),
        y: readInteger(body, 'y'),
        width: readInteger(body, 'width', { min: 1 }),
        height: readInteger(body, 'height', { min: 1 }),
      };
      return browser.layoutWindow(session, rect);
    },

    'POST /api/system/shutdown': async (body) => {
      const reason = optionalText(body, 'reason') || 'remote';
      setImmediate(() => requestShutdown(reason));
      return { shuttingDown: true };
    },
  };
}
