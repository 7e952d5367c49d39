import crypto from 'node:crypto';

export const TERMINAL = new Set(['success', 'failed', 'stopped']);
const MAX_LOG_ENTRIES = 5000;
const STEP_BUDGET_MS = 90 * 1000;

export class AgentError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const bad = (message) => new AgentError(400, message);
const nowIso = () => new Date().toISOString();
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Input checks with the agent's own texts; the app matches on some of them.
export const read = {
  sessionId(body) {
    const id = body.sessionId;
    if (typeof id !== 'string' || !id.trim()) throw bad('缺少 sessionId');
    return id.trim();
  },
  text(body, key) {
    const v = body[key];
    if (v === undefined || v === null) return null;
    if (typeof v !== 'string' && typeof v !== 'number') throw bad(`${key} 必须是文本`);
    return String(v).trim();
  },
  options(body) {
    const v = body.options;
    if (v === undefined || v === null) return {};
    if (!isObject(v)) throw bad('options 必须是对象');
    return v;
  },
  integer(body, key, min = -100000) {
    const v = body[key];
    if (typeof v !== 'number' || !Number.isInteger(v)) throw bad(`${key} 必须是整数`);
    if (v < min || v > 100000) throw bad(`${key} 超出范围`);
    return v;
  },
  limit(query) {
    const raw = query.get('limit');
    if (raw === null || raw === '') return 100;
    if (!/^\d+$/.test(raw)) throw bad('limit 必须是正整数');
    return Math.min(Math.max(Number(raw), 1), 1000);
  },
};

class Session {
  constructor({ id, platform }) {
    this.id = id || crypto.randomUUID();
    this.platform = platform;
    this.options = {};
    this.status = 'running';
    this.currentStep = null;
    this.lastError = null;
    this.retryable = false;
    this.retryMode = null;
    this.retryStepCode = null;
    this.retryStepName = null;
    this.retryStepIndex = null;
    this.siteStatuses = [];
    this.stopReason = null;
    this.startedAt = nowIso();
    this.updatedAt = this.startedAt;
    this.logs = [];
    this.logSeq = 0;
  }

  snapshot(port) {
    return {
      sessionId: this.id,
      platform: this.platform,
      flow: 'scripted',
      status: this.status,
      ...(this.currentStep ? { currentStep: { ...this.currentStep } } : {}),
      lastError: this.lastError,
      retryable: this.retryable,
      retryMode: this.retryMode,
      retryStepCode: this.retryStepCode,
      retryStepName: this.retryStepName,
      retryStepIndex: this.retryStepIndex,
      siteStatuses: this.siteStatuses.map((s) => (isObject(s) ? { ...s } : s)),
      startedAt: this.startedAt,
      updatedAt: this.updatedAt,
      wsUrl: `ws://127.0.0.1:${port}/ws/session/${this.id}`,
    };
  }

  stepPayload() {
    return this.currentStep ? { ...this.currentStep } : {};
  }
}

function stepFromPayload(p) {
  const started = typeof p.startedAt === 'string' ? p.startedAt : nowIso();
  return {
    stepCode: p.stepCode ?? '',
    stepName: p.stepName ?? '',
    ...(p.stepIndex !== undefined ? { stepIndex: p.stepIndex } : {}),
    ...(p.stepTotal !== undefined ? { stepTotal: p.stepTotal } : {}),
    startedAt: started,
    timeoutAt: p.timeoutAt ?? new Date(Date.parse(started) + STEP_BUDGET_MS).toISOString(),
  };
}

// An emitted event moves the session the way the agent's own would, so that
// /api/session/current never contradicts the socket.
function followEvent(session, event, payload, message) {
  const p = isObject(payload) ? payload : {};
  switch (event) {
    case 'session.started':
    case 'session.resumed':
      session.status = 'running';
      break;
    case 'session.retrying':
      session.status = 'running';
      session.lastError = null;
      session.retryable = false;
      break;
    case 'session.waiting_user':
      session.status = 'waiting_user';
      break;
    case 'session.completed':
      session.status = 'success';
      break;
    case 'session.stopped':
      session.status = 'stopped';
      if (typeof p.reason === 'string') session.stopReason = p.reason;
      break;
    case 'session.failed': {
      const step = session.currentStep;
      session.status = 'failed';
      session.lastError = p.error ?? message ?? '未知错误';
      session.retryable = typeof p.retryable === 'boolean' ? p.retryable : true;
      session.retryMode = 'retryMode' in p ? p.retryMode : session.retryable ? 'current_step' : null;
      session.retryStepCode = p.retryStepCode ?? step?.stepCode ?? null;
      session.retryStepName = p.retryStepName ?? step?.stepName ?? null;
      session.retryStepIndex = p.retryStepIndex ?? step?.stepIndex ?? null;
      break;
    }
    case 'step.started':
      if (p.stepCode !== undefined || p.stepName !== undefined) session.currentStep = stepFromPayload(p);
      break;
    case 'site.status_changed':
      if (Array.isArray(p.siteStatuses)) session.siteStatuses = p.siteStatuses;
      break;
    default:
  }
}

function defaultPayload(session, event) {
  const base = session.stepPayload();
  if (event === 'session.failed') {
    return {
      ...base,
      error: session.lastError,
      retryable: session.retryable,
      retryMode: session.retryMode,
      retryStepName: session.retryStepName,
      retryStepCode: session.retryStepCode,
      retryStepIndex: session.retryStepIndex,
    };
  }
  if (event === 'site.status_changed') return { ...base, siteStatuses: session.siteStatuses };
  return base;
}

// One current session at a time, like the agent, with no browser behind it:
// steps, hand-overs and failures arrive only as scripted events.
export class SessionMachine {
  constructor({ port, publish }) {
    this.port = port;
    this.publish = publish;
    this.sessions = new Map();
    this.currentId = null;
  }

  current() {
    return this.currentId ? this.sessions.get(this.currentId) : null;
  }

  find(id) {
    return typeof id === 'string' ? this.sessions.get(id.trim()) || null : null;
  }

  get(id) {
    const s = this.find(id);
    if (!s) throw new AgentError(404, '会话不存在');
    return s;
  }

  snap(session) {
    return session.snapshot(this.port());
  }

  create({ sessionId, platform = 'TikTok', ...fields } = {}) {
    const session = new Session({ id: sessionId, platform });
    Object.assign(session, fields);
    this.sessions.set(session.id, session);
    this.currentId = session.id;
    // finished sessions are kept only for their logs
    for (const id of [...this.sessions.keys()].slice(0, -10)) this.sessions.delete(id);
    return session;
  }

  // ev: { event, level, message, payload, set, omit, timestamp } or { rawFrame }.
  // An object payload is laid over the one the agent would have sent, so a
  // script names only what matters; any other payload goes out as given.
  emit(session, ev) {
    if (ev.rawFrame !== undefined) {
      this.publish(session.id, String(ev.rawFrame));
      return null;
    }
    const given = ev.payload;
    followEvent(session, ev.event, ev.payload, ev.message);
    if (ev.set) Object.assign(session, ev.set);
    const entry = {
      event: ev.event,
      timestamp: ev.timestamp ?? nowIso(),
      level: ev.level ?? 'INFO',
      message: ev.message ?? ev.event,
      sessionId: session.id,
      payload: given === undefined || isObject(given) ? { ...defaultPayload(session, ev.event), ...given } : given,
    };
    for (const key of ev.omit || []) delete entry[key];
    session.updatedAt = nowIso();
    session.logs.push({ id: ++session.logSeq, sessionId: session.id, ...entry });
    if (session.logs.length > MAX_LOG_ENTRIES) session.logs.splice(0, session.logs.length - MAX_LOG_ENTRIES);
    this.publish(session.id, JSON.stringify(entry));
    return entry;
  }

  start(body) {
    const platform = read.text(body, 'platform') || '';
    if (!platform) throw bad('缺少 platform');
    const options = read.options(body);
    const cur = this.current();
    if (cur && !TERMINAL.has(cur.status)) {
      if (cur.platform === platform) {
        Object.assign(cur.options, options);
        this.emit(cur, { event: 'session.options_updated', message: '已更新会话参数' });
        return cur;
      }
      this.stop({ sessionId: cur.id, reason: '新的会话已启动' });
    }
    const session = this.create({ platform });
    session.options = { ...options };
    this.emit(session, { event: 'session.started', message: `会话已启动：${platform}`, payload: {} });
    return session;
  }

  // Unlike the agent, which only says "resumed" after a hand-over, any live
  // session resumes here: without a browser nothing else would ever get it there.
  resume(body) {
    const session = this.get(read.sessionId(body));
    Object.assign(session.options, read.options(body));
    if (TERMINAL.has(session.status)) throw new AgentError(409, `当前状态为 ${session.status}，不允许继续`);
    this.emit(session, {
      event: 'session.resumed',
      message: '用户已确认继续',
      payload: { ...session.stepPayload(), resumedBy: 'user' },
    });
    return session;
  }

  retry(body) {
    const session = this.get(read.sessionId(body));
    Object.assign(session.options, read.options(body));
    if (session.status !== 'failed') throw new AgentError(409, `当前状态为 ${session.status}，不允许重试`);
    const name = session.retryStepName ?? '';
    const fromStep = session.retryMode === 'current_step' && name;
    this.emit(session, {
      event: 'session.retrying',
      message: fromStep ? `从「${name}」重试` : '从头重新执行',
      payload: { ...session.stepPayload(), retryStepName: name },
    });
    return session;
  }

  stop(body) {
    const session = this.get(read.sessionId(body));
    const why = read.text(body, 'reason') || '用户取消';
    if (TERMINAL.has(session.status)) return session;
    this.emit(session, {
      event: 'session.stopped',
      level: 'WARN',
      message: `会话已停止：${why}`,
      payload: { ...session.stepPayload(), reason: why },
    });
    return session;
  }

  stopAll(reason) {
    const cur = this.current();
    if (cur && !TERMINAL.has(cur.status)) this.stop({ sessionId: cur.id, reason });
  }

  logs(query) {
    const id = query.get('sessionId');
    if (!id) throw bad('缺少 sessionId');
    const limit = read.limit(query);
    return this.get(id).logs.slice(-limit);
  }

  layout(body) {
    this.get(read.sessionId(body));
    return {
      windowId: 1,
      x: read.integer(body, 'x'),
      y: read.integer(body, 'y'),
      width: read.integer(body, 'width', 1),
      height: read.integer(body, 'height', 1),
    };
  }
}
