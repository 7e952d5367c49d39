import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const AGENT_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// Pass phrase of earlier releases; only used to read their files, never to write.
const DEFAULT_LEGACY_PASSPHRASE = 'Zephyr-Quill.Marten9Basalt.Kq7wu3x';

function intFrom(value, fallback) {
  const n = Number.parseInt(String(value ?? '').trim(), 10);
  return Number.isFinite(n) ? n : fallback;
}

// A positive whole number, else the default: zero or a negative cap would
// switch a limit off, which nobody sets on purpose.
function positive(value, fallback) {
  const n = intFrom(value, fallback);
  return n > 0 ? n : fallback;
}

function flag(value) {
  return /^(1|true|yes|on)$/i.test(String(value ?? '').trim());
}

export function homeDir(env = process.env) {
  return env.HOME || env.USERPROFILE || process.cwd() || os.homedir();
}

// Every setting comes from the environment so tests and the demo can run
// side by side with a real agent without touching its port or files.
export function loadConfig(env = process.env, overrides = {}) {
  const home = homeDir(env);
  const secretDir = path.join(home, '.store-agent');
  const cfg = {
    host: '127.0.0.1',
    port: intFrom(env.AGENT_PORT, 17321),
    authToken: (env.AGENT_AUTH_TOKEN || '').trim() || null,
    parentPid: intFrom(env.APP_PARENT_PID, 0),
    secretDir,
    dataDir: env.AGENT_DATA_DIR || path.join(secretDir, 'data'),
    profileDir: env.AGENT_PROFILE_DIR || path.join(AGENT_ROOT, 'src', 'data'),
    legacyPassphrase: env.AGENT_LEGACY_PASSPHRASE || DEFAULT_LEGACY_PASSPHRASE,
    headless: flag(env.AGENT_HEADLESS),
    browserPath: env.AGENT_BROWSER_PATH || '',
    sitesFile: env.AGENT_SITES_FILE || '',
    waitTimeoutMs: intFrom(env.AGENT_WAIT_TIMEOUT_MS, 10 * 60 * 1000),
    stepTimeoutMs: intFrom(env.AGENT_STEP_TIMEOUT_MS, 90 * 1000),
    maxBodyBytes: intFrom(env.AGENT_MAX_BODY_BYTES, 256 * 1024),
    headersTimeoutMs: positive(env.AGENT_HEADERS_TIMEOUT_MS, 10 * 1000),
    requestTimeoutMs: positive(env.AGENT_REQUEST_TIMEOUT_MS, 30 * 1000),
    maxConnections: positive(env.AGENT_MAX_CONNECTIONS, 256),
    maxMaterialBytes: positive(env.AGENT_MAX_MATERIAL_BYTES, 20 * 1024 * 1024),
    artifactsMaxAgeDays: positive(env.AGENT_ARTIFACTS_MAX_AGE_DAYS, 14),
    artifactsMaxBytes: positive(env.AGENT_ARTIFACTS_MAX_BYTES, 200 * 1024 * 1024),
    workArea: env.AGENT_WORK_AREA || '',
    quiet: flag(env.AGENT_QUIET),
    accessLog: env.AGENT_ACCESS_LOG || '',
  };
  return { ...cfg, ...overrides };
}
