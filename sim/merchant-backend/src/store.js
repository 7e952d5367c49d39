import { mkdir, readFile, readdir, unlink } from 'node:fs/promises';
import { join } from 'node:path';
import { writeFileAtomic } from './atomic-file.js';

const STATE_FILE = 'state.json';

function emptyState() {
  return { version: 1, nextFileId: 1, merchants: {}, tokens: {} };
}

/**
 * All merchant data lives in one JSON document held in memory and written
 * whole (atomically) after each change; uploaded file bodies live beside it.
 */
export class Store {
  constructor(dir) {
    this.dir = dir;
    this.filesDir = join(dir, 'files');
    this.tmpDir = join(dir, 'tmp');
    this.state = emptyState();
    this._chain = Promise.resolve();
    this._pending = null;
  }

  async open() {
    await mkdir(this.filesDir, { recursive: true });
    await mkdir(this.tmpDir, { recursive: true });
    // leftovers of uploads cut off by a previous crash
    for (const name of await readdir(this.tmpDir)) {
      await unlink(join(this.tmpDir, name)).catch(() => {});
    }
    let text = null;
    try {
      text = await readFile(join(this.dir, STATE_FILE), 'utf8');
    } catch (err) {
      if (err.code !== 'ENOENT') throw err;
    }
    if (text !== null) {
      const parsed = JSON.parse(text);
      this.state = { ...emptyState(), ...parsed };
    }
    return this;
  }

  /** Resolves once every change made before the call is on disk. */
  persist() {
    if (!this._pending) {
      this._pending = this._chain.then(() => {
        this._pending = null;
        return writeFileAtomic(join(this.dir, STATE_FILE), JSON.stringify(this.state, null, 1));
      });
      this._chain = this._pending.catch(() => {});
    }
    return this._pending;
  }

  merchant(id) {
    return Object.hasOwn(this.state.merchants, id) ? this.state.merchants[id] : null;
  }

  merchantByUsername(username) {
    return Object.values(this.state.merchants).find((m) => m.username === username) || null;
  }

  merchantByDevice(deviceId) {
    return (
      Object.values(this.state.merchants).find((m) => (m.devices || []).some((d) => d.device_id === deviceId)) ||
      null
    );
  }

  allocateFileId() {
    return this.state.nextFileId++;
  }

  blobPath(fileId) {
    return join(this.filesDir, `${Number(fileId)}.bin`);
  }

  async removeBlob(fileId) {
    await unlink(this.blobPath(fileId)).catch(() => {});
  }
}
