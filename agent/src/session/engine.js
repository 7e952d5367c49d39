import { AgentError, notFoundSession, StepError } from '../errors.js';
import { Session, TERMINAL, mergeOptions } from './session.js';
import { createContext } from './context.js';
import { removeMaterials } from '../storage.js';

function nowIso() {
  return new Date().toISOString();
}

// First line of the error, with the browser-gone case said plainly.
function describeFailure(err) {
  const raw = String(err?.message || err || '未知错误').split('\n')[0].slice(0, 500);
  if (/has been closed|Target closed|Browser closed/i.test(raw)) return '浏览器窗口已被关闭，请点击重试';
  return raw;
}

function stepPayload(session) {
  return session.currentStep ? { ...session.currentStep } : {};
}

// One current session at a time. Runs the flow's steps in order, hands over
// to the user when a step asks, and keeps the log the app reads back.
export class SessionEngine {
  constructor({ cfg, flows, browser, sites, onEvent }) {
    this.cfg = cfg;
    this.flows = flows;
    this.browser = browser;
    this.sites = sites;
    this.onEvent = onEvent || (() => {});
    this.sessions = new Map();
    this.currentId = null;
    browser.onLost = (sessionId) => this.browserLost(sessionId);
  }

  // The user closed the browser window (or it crashed): a waiting or running
  // step cannot finish, so fail now instead of at the time-out.
  browserLost(sessionId) {
    const session = this.sessions.get(sessionId);
    const run = session?.run;
    if (!run || TERMINAL.has(session.status)) return;
    // _fail detaches the run before its first await, so the step's own
    // error after the abort below finds the run gone and stays silent
    this._fail(session, run, session.currentStep, new StepError('浏览器窗口已被关闭，请点击重试')).catch(() => {});
    run.abort.abort();
  }

  current() {
    return this.currentId ? this.sessions.get(this.currentId) : null;
  }

  get(id) {
    const s = typeof id === 'string' ? this.sessions.get(id) : null;
    if (!s) throw notFoundSession();
    return s;
  }

  emit(session, event, level, message, payload) {
    const entry = {
      event,
      timestamp: nowIso(),
      level,
      message,
      sessionId: session.id,
      payload: payload === undefined ? stepPayload(session) : payload,
    };
    session.touch();
    session.addLog(entry);
    this.onEvent(session.id, entry);
    return entry;
  }

  start({ platform, options }) {
    const cur = this.current();
    if (cur && !TERMINAL.has(cur.status)) {
      if (cur.platform === platform) {
        mergeOptions(cur.options, options);
        this.emit(cur, 'session.options_updated', 'INFO', '已更新会话参数', stepPayload(cur));
        return cur;
      }
      this.stop(cur.id, '新的会话已启动');
    }
    const flow = this.flows.resolve(platform, options || {});
    const session = new Session({ platform, options, flow });
    this.sessions.set(session.id, session);
    this.currentId = session.id;
    // older finished sessions are kept only for their logs; cap them
    for (const id of [...this.sessions.keys()].slice(0, -10)) this.sessions.delete(id);
    this.emit(session, 'session.started', 'INFO', `会话已启动：${flow.title}`, {});
    this._launch(session, 0);
    return session;
  }

  resume(id, options) {
    const session = this.get(id);
    if (TERMINAL.has(session.status)) {
      throw new AgentError(409, `当前状态为 ${session.status}，不允许继续`);
    }
    mergeOptions(session.options, options);
    const waiter = session.run?.waiter;
    if (session.status === 'waiting_user' && waiter) waiter.done('user');
    else this.emit(session, 'session.options_updated', 'INFO', '已更新会话参数', stepPayload(session));
    return session;
  }

  retry(id, options) {
    const session = this.get(id);
    if (session.status !== 'failed') {
      throw new AgentError(409, `当前状态为 ${session.status}，不允许重试`);
    }
    mergeOptions(session.options, options);
    const from = session.retryMode === 'current_step' && session.retry ? session.retry.stepIndex - 1 : 0;
    session.status = 'running';
    session.lastError = null;
    session.retryable = false;
    const stepName = session.retry?.stepName ?? '';
    this.emit(session, 'session.retrying', 'INFO', from > 0 ? `从「${stepName}」重试` : '从头重新执行', {
      ...stepPayload(session),
      retryStepName: stepName,
    });
    this._launch(session, from);
    return session;
  }

  stop(id, reason) {
    const session = this.get(id);
    if (TERMINAL.has(session.status)) return session;
    this._cancelRun(session);
    session.status = 'stopped';
    const why = String(reason ?? '').trim() || '用户取消';
    this.emit(session, 'session.stopped', 'WARN', `会话已停止：${why}`, { ...stepPayload(session), reason: why });
    this._dropMaterials(session);
    this.browser.endTrace?.(session).catch(() => {});
    return session;
  }

  stopAll(reason) {
    const cur = this.current();
    if (cur && !TERMINAL.has(cur.status)) this.stop(cur.id, reason);
  }

  logs(id, limit) {
    const session = this.get(id);
    return session.logs.slice(-limit);
  }

  renameStep(session, stepCode, stepName) {
    const step = session.currentStep;
    if (!step || (step.stepCode === stepCode && step.stepName === stepName)) return;
    Object.assign(step, { stepCode, stepName });
    this.emit(session, 'step.started', 'STEP', stepName, stepPayload(session));
  }

  setSiteStatus(session, entry) {
    const list = session.siteStatuses.filter((s) => s.siteCode !== entry.siteCode);
    list.push({ ...entry, updatedAt: nowIso() });
    session.siteStatuses = list;
    this.emit(session, 'site.status_changed', 'INFO', `${entry.siteCode}：${entry.status}`, {
      ...stepPayload(session),
      siteStatuses: list.map((s) => ({ ...s })),
    });
  }

  waitForUser(session, run, { message, until, optionKey, pollMs }) {
    const step = session.currentStep;
    const deadline = Date.now() + this.cfg.waitTimeoutMs;
    if (step) step.timeoutAt = new Date(deadline).toISOString();
    session.status = 'waiting_user';
    this.emit(session, 'session.waiting_user', 'WARN', message || '等待人工处理', stepPayload(session));

    return new Promise((resolve, reject) => {
      let poller = null;
      let timer = null;
      let polling = false;
      const finish = (fn) => {
        clearTimeout(timer);
        clearInterval(poller);
        run.abort.signal.removeEventListener('abort', onAbort);
        if (run.waiter === waiter) run.waiter = null;
        fn();
      };
      const waiter = {
        done: (by) => finish(() => {
          if (session.run !== run) return;
          session.status = 'running';
          const text = by === 'user' ? '用户已确认继续' : by === 'option' ? '已收到所需选择，继续执行' : '检测到页面已推进，自动继续';
          this.emit(session, 'session.resumed', 'INFO', text, { ...stepPayload(session), resumedBy: by });
          resolve(by);
        }),
      };
      const onAbort = () => finish(() => reject(new StepError('会话已停止', { retryable: false })));
      run.waiter = waiter;
      run.abort.signal.addEventListener('abort', onAbort, { once: true });
      timer = setTimeout(() => finish(() => reject(
        new StepError(`等待人工操作超时：「${step?.stepName ?? '当前步骤'}」未完成`),
      )), Math.max(0, deadline - Date.now()));
      poller = setInterval(async () => {
        if (polling || run.waiter !== waiter) return;
        if (optionKey && session.options[optionKey]) return waiter.done('option');
        if (!until) return;
        polling = true;
        try {
          if (await until()) waiter.done('page');
        } catch {
          // the page may be navigating; look again on the next tick
        } finally {
          polling = false;
        }
      }, pollMs);
    });
  }

  _cancelRun(session) {
    const run = session.run;
    if (!run) return;
    session.run = null;
    run.abort.abort();
  }

  _launch(session, fromIndex) {
    this._cancelRun(session);
    const run = { abort: new AbortController(), waiter: null };
    session.run = run;
    // run on the next tick so the HTTP answer leaves before the first event
    setImmediate(() => this._runSteps(session, run, fromIndex).catch((err) => {
      this._fail(session, run, session.currentStep, err);
    }));
  }

  async _runSteps(session, run, fromIndex) {
    const steps = session.flow.steps;
    const ctx = createContext(this, session, run);
    await this.browser.beginRun?.(session);
    for (let i = fromIndex; i < steps.length; i += 1) {
      if (session.run !== run) return;
      const step = steps[i];
      const startedAt = new Date();
      session.currentStep = {
        stepCode: step.code,
        stepName: step.name,
        stepIndex: i + 1,
        stepTotal: steps.length,
        startedAt: startedAt.toISOString(),
        timeoutAt: new Date(startedAt.getTime() + this.cfg.stepTimeoutMs).toISOString(),
      };
      this.emit(session, 'step.started', 'STEP', step.name);
      try {
        const outcome = await step.run(ctx);
        if (session.run !== run) return;
        if (outcome === 'done') break; // the flow saw its end page early
      } catch (err) {
        await this._fail(session, run, session.currentStep, err);
        return;
      }
    }
    if (session.run !== run) return;
    session.run = null;
    session.status = 'success';
    this.emit(session, 'session.completed', 'INFO', `流程已完成：${session.flow.title}`, stepPayload(session));
    this._dropMaterials(session);
    await this.browser.endTrace?.(session).catch(() => {});
  }

  // Licence and ID-card scans stay on disk only while a run can use them; a
  // retry downloads them again.
  _dropMaterials(session) {
    removeMaterials(this.cfg, session.id).catch(() => {});
  }

  async _fail(session, run, step, err) {
    if (session.run !== run || err?.stopped) return;
    session.run = null;
    const message = describeFailure(err);
    const artifacts = await this.browser.captureFailure?.(session, step).catch(() => null);
    if (artifacts && (artifacts.screenshot || artifacts.trace)) {
      this.emit(session, 'session.artifacts', 'WARN',
        `失败现场已保存：截图 ${artifacts.screenshot || '无'}，跟踪 ${artifacts.trace || '无'}`,
        { ...stepPayload(session), screenshotPath: artifacts.screenshot, tracePath: artifacts.trace });
    }
    this._dropMaterials(session);
    session.status = 'failed';
    session.lastError = message;
    session.retryable = err?.retryable !== false;
    session.retryMode = session.retryable ? session.flow.retryMode || 'current_step' : null;
    session.retry = step ? { stepCode: step.stepCode, stepName: step.stepName, stepIndex: step.stepIndex } : null;
    this.emit(session, 'session.failed', 'ERROR', message, {
      ...stepPayload(session),
      error: message,
      retryable: session.retryable,
      retryMode: session.retryMode,
      retryStepName: session.retry?.stepName ?? null,
      retryStepCode: session.retry?.stepCode ?? null,
      retryStepIndex: session.retry?.stepIndex ?? null,
    });
  }
}
