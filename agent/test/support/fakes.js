import { AgentError } from '../../src/errors.js';

// A browser stand-in for engine and API tests: no Chromium, but the same
// answers about window readiness.
export function fakeBrowser() {
  return {
    windows: new Map(),
    placed: [],
    failures: [],
    async pageFor(session) {
      this.windows.set(session.id, { x: 0, y: 0, width: 1280, height: 860 });
      return {};
    },
    async layoutWindow(session, rect) {
      if (!this.windows.has(session.id)) throw new AgentError(409, '浏览器窗口未就绪');
      this.windows.set(session.id, rect);
      this.placed.push(rect);
      return rect;
    },
    async primaryWorkArea() {
      return { x: 0, y: 0, width: 1920, height: 1040 };
    },
    async captureFailure(session, step) {
      this.failures.push(step?.stepCode);
      return { screenshot: `/tmp/${step?.stepCode}.png`, trace: null };
    },
    async close() {},
  };
}

// Flows whose steps the test drives through `script`.
export function scriptedFlows(script) {
  return {
    resolve(platform) {
      if (platform === 'Nope') throw new AgentError(400, `不支持的平台或流程：${platform}`);
      return {
        name: 'scripted',
        title: '测试流程',
        retryMode: 'current_step',
        steps: script.steps.map((s) => ({ code: s.code, name: s.name, run: (ctx) => s.run(ctx) })),
      };
    },
  };
}
