import fs from 'node:fs';
import path from 'node:path';

// What the agent leaves under its data folder besides browser profiles:
// licence and ID scans for the running session, and failure artifacts.

export const materialsDir = (cfg, sessionId) => path.join(cfg.dataDir, 'materials', sessionId);

export const artifactsDir = (cfg, sessionId) =>
  (sessionId ? path.join(cfg.dataDir, 'artifacts', sessionId) : path.join(cfg.dataDir, 'artifacts'));

// The scans are only needed while their session runs.
export function removeMaterials(cfg, sessionId) {
  return fs.promises.rm(materialsDir(cfg, sessionId), { recursive: true, force: true, maxRetries: 3 });
}

// At start no session exists yet, so whatever is there was left by an agent
// that was killed before it could clean up.
export function removeAllMaterials(cfg) {
  fs.rmSync(path.join(cfg.dataDir, 'materials'), { recursive: true, force: true });
}

function listFiles(dir) {
  const out = [];
  let entries = [];
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return out;
  }
  for (const e of entries) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...listFiles(p));
    else if (e.isFile()) {
      try {
        const st = fs.statSync(p);
        out.push({ path: p, size: st.size, mtimeMs: st.mtimeMs });
      } catch {
        // gone meanwhile
      }
    }
  }
  return out;
}

function removeEmptyDirs(dir, root) {
  let entries;
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return;
  }
  for (const e of entries) if (e.isDirectory()) removeEmptyDirs(path.join(dir, e.name), root);
  if (dir !== root) {
    try {
      fs.rmdirSync(dir);
    } catch {
      // not empty
    }
  }
}

// Drops artifacts older than the age limit, then the oldest ones until the
// rest fits the size limit. Returns the files removed.
export function pruneArtifacts(cfg, now = Date.now()) {
  const root = artifactsDir(cfg);
  const files = listFiles(root).sort((a, b) => a.mtimeMs - b.mtimeMs);
  const maxAgeMs = cfg.artifactsMaxAgeDays * 24 * 60 * 60 * 1000;
  let total = files.reduce((n, f) => n + f.size, 0);
  const removed = [];
  for (const f of files) {
    if (now - f.mtimeMs <= maxAgeMs && total <= cfg.artifactsMaxBytes) break;
    try {
      fs.rmSync(f.path, { force: true });
      removed.push(f.path);
      total -= f.size;
    } catch {
      // still open elsewhere; try again next time
    }
  }
  if (removed.length) removeEmptyDirs(root, root);
  return removed;
}
