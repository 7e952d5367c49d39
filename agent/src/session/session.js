import crypto from 'node:crypto';

export const MAX_LOG_ENTRIES = 5000;

export const TERMINAL = new Set(['success', 'failed', 'stopped']);

// Option values are text; null or blank removes a key so the app can clear one.
export function mergeOptions(target, incoming) {
  for (const [k, v] of Object.entries(incoming || {})) {
    const t = v === null || v === undefined ? '' : String(v).trim();
    if (t) target[k] = t;
    else delete target[k];
  }
  return target;
}

export class Session {
  constructor({ platform, options, flow }) {
    this.id = crypto.randomUUID();
    this.platform = platform;
    this.options = mergeOptions({}, options);
    this.flow = flow;
    this.status = 'running';
    this.currentStep = null;
    this.lastError = null;
    this.retryable = false;
    this.retryMode = null;
    this.retry = null;
    this.siteStatuses = [];
    this.startedAt = new Date().toISOString();
    this.updatedAt = this.startedAt;
    this.logs = [];
    this.logSeq = 0;
    this.run = null; // { gen, abort, waiter }
  }

  touch() {
    this.updatedAt = new Date().toISOString();
  }

  addLog(entry) {
    this.logs.push({ id: ++this.logSeq, sessionId: this.id, ...entry });
    if (this.logs.length > MAX_LOG_ENTRIES) this.logs.splice(0, this.logs.length - MAX_LOG_ENTRIES);
  }

  // What the API returns. Options are left out on purpose: they carry the
  // registration password and the merchant token.
  snapshot(port) {
    return {
      sessionId: this.id,
      platform: this.platform,
      flow: this.flow.name,
      status: this.status,
      // left out rather than null until a step has begun
      ...(this.currentStep ? { currentStep: { ...this.currentStep } } : {}),
      lastError: this.lastError,
      retryable: this.retryable,
      retryMode: this.retryMode,
      retryStepCode: this.retry?.stepCode ?? null,
      retryStepName: this.retry?.stepName ?? null,
      retryStepIndex: this.retry?.stepIndex ?? null,
      siteStatuses: this.siteStatuses.map((s) => ({ ...s })),
      startedAt: this.startedAt,
      updatedAt: this.updatedAt,
      wsUrl: `ws://127.0.0.1:${port}/ws/session/${this.id}`,
    };
  }
}
