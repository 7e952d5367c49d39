import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { request, tempHome, waitFor } from './support/agent.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function freePort() {
  return new Promise((resolve) => {
    const srv = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function startProcess(env) {
  const child = spawn(process.execPath, ['src/index.js'], {
    cwd: ROOT,
    env: { PATH: process.env.PATH, AGENT_QUIET: '1', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return { child, exited };
}

const healthy = (port, token) => waitFor(async () => {
  const res = await request(port, 'GET', '/api/session/current', { token }).catch(() => null);
  return res?.status === 200;
}, 10000);

test('reads the per-user token file when the environment has none', async () => {
  const home = tempHome();
  const token = 'c'.repeat(64);
  fs.mkdirSync(path.join(home, '.store-agent'));
  fs.writeFileSync(path.join(home, '.store-agent', 'agent-token'), ` ${token}\n`);
  const port = await freePort();
  const { child, exited } = startProcess({ HOME: home, AGENT_PORT: String(port) });
  try {
    await healthy(port, token);
    assert.equal((await request(port, 'GET', '/api/session/current', { token: 'd'.repeat(64) })).status, 401);
    // the app may rewrite the file; the next request takes the new token
    fs.writeFileSync(path.join(home, '.store-agent', 'agent-token'), 'e'.repeat(64));
    assert.equal((await request(port, 'GET', '/api/session/current', { token: 'e'.repeat(64) })).status, 200);
  } finally {
    child.kill();
    await exited;
    fs.rmSync(home, { recursive: true, force: true });
  }
});

test('exits when the parent process is gone, and on remote shutdown', async () => {
  const home = tempHome();
  const parent = spawn(process.execPath, ['-e', 'setTimeout(() => {}, 60000)']);
  const port = await freePort();
  const token = 'f'.repeat(64);
  const a = startProcess({ HOME: home, AGENT_PORT: String(port), AGENT_AUTH_TOKEN: token, APP_PARENT_PID: String(parent.pid) });
  await healthy(port, token);
  parent.kill();
  assert.equal(await a.exited, 0);

  const b = startProcess({ HOME: home, AGENT_PORT: String(port), AGENT_AUTH_TOKEN: token });
  await healthy(port, token);
  const res = await request(port, 'POST', '/api/system/shutdown', { token, body: { reason: 'app_exit' } });
  assert.equal(res.body.code, 0);
  assert.equal(await b.exited, 0);
  fs.rmSync(home, { recursive: true, force: true });
});

test('a busy port makes the agent exit with an error instead of hanging', async () => {
  const srv = net.createServer().listen(0, '127.0.0.1');
  await new Promise((r) => srv.once('listening', r));
  const home = tempHome();
  const { exited } = startProcess({ HOME: home, AGENT_PORT: String(srv.address().port), AGENT_AUTH_TOKEN: 'a'.repeat(64) });
  assert.equal(await exited, 1);
  srv.close();
  fs.rmSync(home, { recursive: true, force: true });
});
