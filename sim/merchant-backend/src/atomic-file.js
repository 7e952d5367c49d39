import { open, rename, unlink } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';

// Write to a sibling temp file, flush it, then rename over the target, so a
// crash never leaves a half-written state file behind.
export async function writeFileAtomic(path, data) {
  const tmp = `${path}.${process.pid}.${randomBytes(4).toString('hex')}.tmp`;
  const handle = await open(tmp, 'w', 0o600);
  try {
    await handle.writeFile(data);
    await handle.sync();
  } finally {
    await handle.close();
  }
  try {
    await rename(tmp, path);
  } catch (err) {
    await unlink(tmp).catch(() => {});
    throw err;
  }
}
