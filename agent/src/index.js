import { createAgent } from './agent.js';
import { watchParent } from './parent.js';

const agent = createAgent({ onShutdown: () => process.exit(0) });
// keep the token out of the browser's and any other child's environment
delete process.env.AGENT_AUTH_TOKEN;

const shutdown = (reason) => agent.close(reason).finally(() => process.exit(0));

agent.listen().then((port) => {
  agent.logger.info(`Agent listening on http://127.0.0.1:${port}`);
  watchParent(agent.cfg.parentPid, () => shutdown('parent_exited'));
}).catch((err) => {
  agent.logger.error(`无法监听 127.0.0.1:${agent.cfg.port}：${err.code || err.message}`);
  process.exit(1);
});

process.on('SIGTERM', () => shutdown('SIGTERM'));
process.on('SIGINT', () => shutdown('SIGINT'));
process.on('unhandledRejection', (err) => agent.logger.error(`未处理的异常：${err?.stack || err}`));
