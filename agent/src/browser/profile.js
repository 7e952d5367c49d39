import fs from 'node:fs';
import path from 'node:path';

// Set in the profile before every launch, over whatever the user changed in the browser's
// settings since: the seller's passwords are typed by the agent or by hand and must never be kept
// or offered to be kept, nor sent off for a leak check, and the translate offer would cover the
// page the seller is working on.
export const PROFILE_PREFERENCES = {
  credentials_enable_service: false,
  credentials_enable_autosignin: false,
  profile: {
    password_manager_enabled: false,
    password_manager_leak_detection: false,
  },
  translate: { enabled: false },
};

// The browser's stores of saved sign-ins, with their SQLite companions. A profile from before
// saving was off may still hold one.
const LOGIN_STORES = ['Login Data', 'Login Data For Account'];
const SQLITE_SUFFIXES = ['', '-journal', '-wal', '-shm'];

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function merged(base, wanted) {
  const out = isPlainObject(base) ? { ...base } : {};
  for (const [key, value] of Object.entries(wanted)) {
    out[key] = isPlainObject(value) ? merged(out[key], value) : value;
  }
  return out;
}

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    // missing or unreadable: the browser starts from its defaults plus ours
    return {};
  }
}

// The profile folder the browser is launched with: its default profile gets our preferences,
// merged into what is there, and loses any saved sign-ins.
export function prepareProfile(userDataDir) {
  const dir = path.join(userDataDir, 'Default');
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const file = path.join(dir, 'Preferences');
  const prefs = merged(readJson(file), PROFILE_PREFERENCES);
  const temp = `${file}.agent-tmp`;
  fs.writeFileSync(temp, JSON.stringify(prefs), { mode: 0o600 });
  fs.renameSync(temp, file);
  for (const store of LOGIN_STORES) {
    for (const suffix of SQLITE_SUFFIXES) fs.rmSync(path.join(dir, store + suffix), { force: true });
  }
}
