// Starts the real server process on a free port with a fresh data folder.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { request } from 'node:http';
import { fileURLToPath } from 'node:url';

const SERVER = fileURLToPath(new URL('../src/server.js', import.meta.url));

export async function startServer({ args = [], dataDir } = {}) {
  const dir = dataDir || (await mkdtemp(join(tmpdir(), 'merchant-sim-')));
  const proc = spawn(process.execPath, [SERVER, '--port', '0', '--data', dir, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const lines = createInterface({ input: proc.stdout });
  const banner = {};
  await new Promise((resolve, reject) => {
    proc.once('exit', (code) => reject(new Error(`server exited ${code}: ${stderr}`)));
    lines.on('line', (line) => {
      const [key, ...rest] = line.split(' ');
      banner[key] = rest.join(' ');
      if (key === 'CONTROL') resolve();
    });
  });
  proc.removeAllListeners('exit');
  const server = {
    base: banner.LISTENING,
    banner,
    dataDir: dir,
    proc,
    async stop({ keepData = false } = {}) {
      if (proc.exitCode === null) {
        const exited = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        await exited;
      }
      if (!keepData) await rm(dir, { recursive: true, force: true });
    },
    async login(username = banner.DEMO_USERNAME, password = banner.DEMO_PASSWORD) {
      const res = await call(server.base, 'POST', '/api/desktop/login', { json: { username, password } });
      return res.body.data.token;
    },
  };
  return server;
}

/** fetch() with a JSON answer read leniently. */
export async function call(base, method, path, { json, token, headers = {}, body, signal } = {}) {
  const h = { ...headers };
  if (token) h.authorization = `Bearer ${token}`;
  if (json !== undefined) h['content-type'] = 'application/json';
  const res = await fetch(base + path, {
    method,
    headers: h,
    body: json !== undefined ? JSON.stringify(json) : body,
    signal,
  });
  const text = await res.text();
  let parsed = null;
  try {
    parsed = JSON.parse(text);
  } catch {
    // left as text
  }
  return { status: res.status, headers: res.headers, text, body: parsed };
}

/**
 * Sends a multipart body with node:http, producing file content in chunks so
 * big uploads never exist whole on this side either.
 * parts: [{ name, filename?, contentType?, value?: string|Buffer, size?: number, fill?: (offset, n) => Buffer }]
 */
export function multipart(base, path, parts, { token, boundary = `----sim${Date.now().toString(16)}`, extraHeaders = {} } = {}) {
  const url = new URL(path, base);
  return new Promise((resolve, reject) => {
    const req = request(
      url,
      {
        method: 'POST',
        headers: {
          'content-type': `multipart/form-data; boundary=${boundary}`,
          ...(token ? { authorization: `Bearer ${token}` } : {}),
          ...extraHeaders,
        },
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          let body = null;
          try {
            body = JSON.parse(text);
          } catch {
            // left as text
          }
          resolve({ status: res.statusCode, text, body });
        });
      },
    );
    req.on('error', reject);
    (async () => {
      for (const part of parts) {
        let head = `--${boundary}\r\nContent-Disposition: form-data; name="${part.name}"`;
        if (part.filename !== undefined) head += `; filename="${part.filename}"`;
        head += '\r\n';
        if (part.contentType) head += `Content-Type: ${part.contentType}\r\n`;
        req.write(`${head}\r\n`);
        if (part.value !== undefined) req.write(part.value);
        else {
          const step = 256 * 1024;
          for (let off = 0; off < part.size; off += step) {
            const n = Math.min(step, part.size - off);
            if (!req.write(part.fill(off, n))) await new Promise((r) => req.once('drain', r));
          }
        }
        req.write('\r\n');
      }
      req.end(`--${boundary}--\r\n`);
    })().catch(reject);
  });
}

/** Deterministic content: byte i is (i * 31 + 7) mod 251. */
export function patternBytes(offset, n) {
  const buf = Buffer.allocUnsafe(n);
  for (let i = 0; i < n; i++) buf[i] = ((offset + i) * 31 + 7) % 251;
  return buf;
}

export function uploadFile(server, token, field, filename, content, contentType) {
  const buf = Buffer.isBuffer(content) ? content : Buffer.from(content);
  return multipart(server.base, `/api/account/profile/files/${encodeURIComponent(field)}`, [
    { name: 'files', filename, contentType, value: buf },
  ], { token });
}
