import fs from 'node:fs';
import path from 'node:path';
import { AgentError, StepError } from '../errors.js';
import { artifactsDir, pruneArtifacts } from '../storage.js';
import { findBrowser } from './find.js';
import { prepareProfile } from './profile.js';
import { placeWindow } from './window.js';

const SECRET_ENV = ['AGENT_AUTH_TOKEN'];

function browserEnv() {
  const env = { ...process.env };
  for (const k of SECRET_ENV) delete env[k];
  return env;
}

function stamp() {
  return new Date().toISOString().replace(/[:.]/g, '-');
}

function safeName(text) {
  return String(text || 'step').replace(/[^A-Za-z0-9_-]/g, '_').slice(0, 60);
}

// One persistent browser profile per platform, so a sign-in made in one
// session is still there in the next. One window open at a time.
export class BrowserManager {
  constructor(cfg, logger) {
    this.cfg = cfg;
    this.logger = logger;
    this.context = null;
    this.profileKey = null;
    this.owner = null; // session id the window belongs to
    this.launching = null;
    this.tracing = false;
    this.lastWorkArea = null;
  }

  profileDir(key) {
    return path.join(this.cfg.dataDir, 'profiles', safeName(key));
  }

  async _launch(key) {
    const executablePath = findBrowser(this.cfg.browserPath);
    if (!executablePath) {
      throw new StepError('未找到可用的浏览器（Edge、Chrome 或 Chromium），请先安装后重试', { retryable: false });
    }
    const dir = this.profileDir(key);
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    prepareProfile(dir);
    const args = [
      '--no-first-run',
      '--no-default-browser-check',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--window-position=0,0',
      '--window-size=1280,860',
    ];
    if (process.platform === 'linux' && process.getuid?.() === 0) args.push('--no-sandbox');
    // loaded on first use: the library takes longer to load than the agent to start
    const { chromium } = await import('playwright-core');
    const context = await chromium.launchPersistentContext(dir, {
      executablePath,
      headless: this.cfg.headless,
      args,
      env: browserEnv(),
      viewport: null,
      acceptDownloads: false,
    });
    context.setDefaultTimeout(Math.min(this.cfg.stepTimeoutMs, 30000));
    context.on('close', () => {
      if (this.context !== context) return;
      const owner = this.owner;
      this.context = null;
      this.owner = null;
      this.tracing = false;
      // closed by the user or crashed, not by us
      if (owner && !this.closingOnPurpose) this.onLost?.(owner);
    });
    return context;
  }

  async pageFor(session) {
    const key = session.flow.profileKey || session.platform.toLowerCase();
    if (this.launching) await this.launching.catch(() => {});
    if (this.context && this.profileKey !== key) await this.close();
    if (!this.context) {
      this.launching = this._launch(key);
      try {
        this.context = await this.launching;
        this.profileKey = key;
      } finally {
        this.launching = null;
      }
    }
    this.owner = session.id;
    if (!this.tracing) await this._startTrace();
    const pages = this.context.pages().filter((p) => !p.isClosed());
    return pages[pages.length - 1] || this.context.newPage();
  }

  currentPage() {
    if (!this.context) return null;
    const pages = this.context.pages().filter((p) => !p.isClosed());
    return pages[pages.length - 1] || null;
  }

  // No DOM snapshots: they keep every field's value, and the network log
  // recorded with them keeps form bodies, so either would put a typed
  // password into the saved trace. Screen frames show password fields masked.
  async _startTrace() {
    try {
      await this.context.tracing.start({ screenshots: true, snapshots: false });
      this.tracing = true;
    } catch (err) {
      this.logger.warn(`无法开始录制跟踪：${err.message}`);
    }
  }

  async beginRun(session) {
    if (this.context && this.owner === session.id && !this.tracing) await this._startTrace();
  }

  async endTrace(session) {
    if (!this.context || this.owner !== session.id || !this.tracing) return;
    this.tracing = false;
    await this.context.tracing.stop();
  }

  // Screenshot and trace of the page as it stood when the step failed; then
  // the artifacts folder is brought back within its limits.
  async captureFailure(session, step) {
    if (!this.context || this.owner !== session.id) return null;
    const out = await this._capture(session, step);
    pruneArtifacts(this.cfg);
    // a single capture larger than the size limit is pruned at once
    for (const k of Object.keys(out)) if (out[k] && !fs.existsSync(out[k])) out[k] = null;
    return out;
  }

  async _capture(session, step) {
    const dir = artifactsDir(this.cfg, session.id);
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    const base = path.join(dir, `${stamp()}-${safeName(step?.stepCode)}`);
    const out = { screenshot: null, trace: null };
    const page = this.currentPage();
    if (page) {
      await page.screenshot({ path: `${base}.png`, fullPage: true, timeout: 5000 })
        .then(() => { out.screenshot = `${base}.png`; })
        .catch((err) => this.logger.warn(`截图失败：${err.message}`));
    }
    if (this.tracing) {
      this.tracing = false;
      await this.context.tracing.stop({ path: `${base}-trace.zip` })
        .then(() => { out.trace = `${base}-trace.zip`; })
        .catch((err) => this.logger.warn(`保存跟踪失败：${err.message}`));
    }
    return out;
  }

  async layoutWindow(session, rect) {
    if (this.launching && this.owner === session.id) throw new AgentError(503, '浏览器正在启动，请稍后再试');
    const page = this.owner === session.id ? this.currentPage() : null;
    if (!page) throw new AgentError(409, '浏览器窗口未就绪');
    try {
      return await placeWindow(this.context, page, rect);
    } catch (err) {
      if (!this.currentPage()) throw new AgentError(409, '浏览器窗口未就绪');
      throw new AgentError(500, `设置窗口位置失败：${err.message}`);
    }
  }

  // The screen's usable area as the browser reports it; before any window
  // exists the last known value, else the configured or a common default.
  async primaryWorkArea() {
    if (this.launching) await this.launching.catch(() => {});
    const page = this.currentPage();
    if (page) {
      try {
        this.lastWorkArea = await page.evaluate(() => ({
          x: screen.availLeft ?? 0,
          y: screen.availTop ?? 0,
          width: screen.availWidth,
          height: screen.availHeight,
        }));
      } catch {
        // navigation in progress; fall back below
      }
    }
    if (this.lastWorkArea) return { ...this.lastWorkArea, source: 'screen' };
    const parts = String(this.cfg.workArea || '').split(',').map((v) => Number.parseInt(v, 10));
    if (parts.length === 4 && parts.every(Number.isFinite)) {
      return { x: parts[0], y: parts[1], width: parts[2], height: parts[3], source: 'setting' };
    }
    return { x: 0, y: 0, width: 1920, height: 1040, source: 'default' };
  }

  async close() {
    const ctx = this.context;
    this.context = null;
    this.owner = null;
    this.tracing = false;
    this.closingOnPurpose = true;
    try {
      if (ctx) await ctx.close().catch(() => {});
    } finally {
      this.closingOnPurpose = false;
    }
  }
}
