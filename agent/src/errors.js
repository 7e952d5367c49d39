// An error with the HTTP status and the user-facing text the app matches on.
export class AgentError extends Error {
  constructor(status, message, code = status) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

export const notFoundSession = () => new AgentError(404, '会话不存在');

// A step failure. `retryable` false means retrying the same step cannot help.
export class StepError extends Error {
  constructor(message, { retryable = true } = {}) {
    super(message);
    this.retryable = retryable;
  }
}

export class StoppedError extends Error {
  constructor() {
    super('会话已停止');
    this.stopped = true;
  }
}
