import { loadConfig } from './config.js';
import { createLogger } from './logger.js';
import { tokenProvider } from './secrets.js';
import { loadSites } from './sites.js';
import { SessionEngine } from './session/engine.js';
import { BrowserManager } from './browser/manager.js';
import { createFlowRegistry } from './flows/index.js';
import { buildRoutes } from './http/routes.js';
import { createHttpServer } from './http/server.js';
import { attachEventSocket } from './http/events.js';
import { pruneArtifacts, removeAllMaterials } from './storage.js';

// Builds a complete agent without listening yet; tests build several with
// their own settings inside one process.
export function createAgent({ env = process.env, overrides = {}, browser, flows, onShutdown, logger: givenLogger } = {}) {
  const cfg = loadConfig(env, overrides);
  const logger = givenLogger || createLogger(cfg.quiet);
  try {
    removeAllMaterials(cfg);
    pruneArtifacts(cfg);
  } catch (err) {
    logger.warn(`清理数据目录失败：${err.message}`);
  }
  const tokenFn = tokenProvider(cfg);
  const sites = loadSites(cfg);
  const browserMgr = browser || new BrowserManager(cfg, logger);
  let events = null;
  const engine = new SessionEngine({
    cfg,
    sites,
    browser: browserMgr,
    flows: flows || createFlowRegistry(),
    onEvent: (id, entry) => events?.publish(id, entry),
  });
  let server = null;
  const port = () => server?.address()?.port ?? cfg.port;
  let closing = null;

  const close = (reason = 'shutdown') => {
    if (closing) return closing;
    closing = (async () => {
      logger.info(`Agent 正在退出：${reason}`);
      try {
        engine.stopAll(reason);
      } catch {
        // nothing to stop
      }
      events?.close();
      await browserMgr.close().catch(() => {});
      // the process may exit right after this, before a stop's own clean-up ran
      try {
        removeAllMaterials(cfg);
      } catch (err) {
        logger.warn(`删除资料文件失败：${err.message}`);
      }
      await new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections?.();
      });
    })();
    return closing;
  };

  const routes = buildRoutes({
    engine,
    browser: browserMgr,
    port,
    requestShutdown: (reason) => close(reason).then(() => onShutdown?.(reason)),
  });
  server = createHttpServer({ routes, cfg, tokenFn, port, logger });
  events = attachEventSocket({ server, engine, tokenFn, port, logger });

  return {
    cfg,
    engine,
    browser: browserMgr,
    logger,
    server,
    get port() {
      return port();
    },
    listen(p = cfg.port) {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(p, cfg.host, () => {
          server.off('error', reject);
          resolve(port());
        });
      });
    },
    close,
  };
}
