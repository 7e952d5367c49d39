import { StepError, StoppedError } from '../errors.js';

// What a flow step sees. Everything goes through the engine so events,
// logs and the session record stay consistent.
export function createContext(engine, session, run) {
  const ctx = {
    session,
    options: session.options,
    cfg: engine.cfg,
    sites: engine.sites,
    signal: run.abort.signal,

    checkAborted() {
      if (run.abort.signal.aborted || session.run !== run) throw new StoppedError();
    },

    sleep(ms) {
      return new Promise((resolve, reject) => {
        const t = setTimeout(resolve, ms);
        run.abort.signal.addEventListener('abort', () => {
          clearTimeout(t);
          reject(new StoppedError());
        }, { once: true });
      });
    },

    log(message, { level = 'INFO', event = 'flow.log', payload } = {}) {
      ctx.checkAborted();
      engine.emit(session, event, level, message, payload);
    },

    setStep(stepCode, stepName) {
      ctx.checkAborted();
      engine.renameStep(session, stepCode, stepName);
    },

    site(siteCode, status, phase = '', message = '') {
      ctx.checkAborted();
      engine.setSiteStatus(session, { siteCode, status, phase, message });
    },

    page() {
      ctx.checkAborted();
      return engine.browser.pageFor(session);
    },

    fail(message, opts) {
      throw new StepError(message, opts);
    },

    // Hands the browser to the user. Ends when the user resumes, when
    // `until()` sees the page move on, or when `optionKey` arrives through
    // start/resume; a time-out fails the step.
    waitUser({ message, until, optionKey, pollMs = 400 } = {}) {
      ctx.checkAborted();
      return engine.waitForUser(session, run, { message, until, optionKey, pollMs });
    },
  };
  return ctx;
}
