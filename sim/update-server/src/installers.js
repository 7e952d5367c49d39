import { createCipheriv, createHash } from 'node:crypto';

// Installers live in memory: they are small test files and a restart must
// never serve bytes left over from an earlier run.

export const MAX_INSTALLER_BYTES = 512 * 1024 * 1024;
const SAFE_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]{0,199}$/;

export function installerName(version) {
  return `Tavrel-${String(version).replace(/^[vV]/, '')}-windows.exe`;
}

export function checkName(name) {
  if (typeof name !== 'string' || !SAFE_NAME.test(name)) {
    throw new Error(`"${name}" is not a usable file name (letters, digits, ".", "_", "-")`);
  }
  return name;
}

/**
 * Deterministic filler: AES-CTR over zeros, keyed by the name, so two releases
 * never share a digest and a rerun serves the same bytes.
 */
export function generatedBytes(name, size) {
  const key = createHash('sha256').update(`installer:${name}`).digest().subarray(0, 16);
  const cipher = createCipheriv('aes-128-ctr', key, Buffer.alloc(16));
  const bytes = Buffer.concat([cipher.update(Buffer.alloc(size)), cipher.final()]);
  // Starts like a Windows executable, for anything that sniffs the header.
  if (size >= 2) bytes.write('MZ', 0, 'latin1');
  return bytes;
}

export function sha256Hex(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

export class Installers {
  constructor() {
    this.files = new Map();
  }

  put(name, bytes) {
    checkName(name);
    if (bytes.length > MAX_INSTALLER_BYTES) throw new Error(`installer larger than ${MAX_INSTALLER_BYTES} bytes`);
    const file = { name, size: bytes.length, sha256: sha256Hex(bytes), bytes };
    this.files.set(name, file);
    return file;
  }

  generate(name, size) {
    if (!Number.isInteger(size) || size < 0 || size > MAX_INSTALLER_BYTES) {
      throw new Error(`size must be a whole number 0..${MAX_INSTALLER_BYTES}`);
    }
    return this.put(checkName(name), generatedBytes(name, size));
  }

  /** Serves existing bytes under a second name, unless that name is taken. */
  alias(name, existing) {
    const file = this.files.get(existing);
    if (!file || this.files.has(name) || !SAFE_NAME.test(name)) return;
    this.files.set(name, { ...file, name });
  }

  get(name) {
    return this.files.get(name);
  }

  delete(name) {
    return this.files.delete(name);
  }

  clear() {
    this.files.clear();
  }

  list() {
    return [...this.files.values()].map(({ name, size, sha256 }) => ({ name, size, sha256 }));
  }
}
