// Prints agent process start → first healthy /health, and loopback round
// trips of an authorised call (p50/p99). No assertions: figures only.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const TOKEN = 'b'.repeat(64);
const STARTS = Number(process.env.BENCH_STARTS || 5);
const CALLS = Number(process.env.BENCH_CALLS || 2000);

const agentOpts = { keepAlive: true, maxSockets: 1 };
const keepAlive = new http.Agent(agentOpts);

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function get(port, p, agent) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: p, agent, headers: { Host: `127.0.0.1:${port}`, Authorization: `Bearer ${TOKEN}` } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
  });
}

async function startOnce(home) {
  const port = await freePort();
  const t0 = process.hrtime.bigint();
  const child = spawn(process.execPath, ['src/index.js'], {
    cwd: ROOT,
    env: { ...process.env, HOME: home, AGENT_PORT: String(port), AGENT_AUTH_TOKEN: TOKEN, AGENT_QUIET: '1' },
    stdio: 'ignore',
  });
  for (;;) {
    const code = await get(port, '/health', false).catch(() => 0);
    if (code === 200) break;
    await new Promise((r) => setTimeout(r, 5));
  }
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  return { ms, port, child };
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'agent-bench-'));
const starts = [];
for (let i = 0; i < STARTS; i += 1) {
  const r = await startOnce(home);
  starts.push(r.ms);
  if (i < STARTS - 1) {
    r.child.kill();
    await new Promise((res) => r.child.once('exit', res));
    continue;
  }
  const rtts = [];
  for (let j = 0; j < 200; j += 1) await get(r.port, '/api/session/current', keepAlive);
  for (let j = 0; j < CALLS; j += 1) {
    const t = process.hrtime.bigint();
    await get(r.port, '/api/session/current', keepAlive);
    rtts.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  r.child.kill();
  await new Promise((res) => r.child.once('exit', res));
  rtts.sort((a, b) => a - b);
  starts.sort((a, b) => a - b);
  console.log(`agent start → healthy /health: median ${pct(starts, 50).toFixed(1)} ms, max ${starts.at(-1).toFixed(1)} ms (${STARTS} starts; budget 1000 ms)`);
  console.log(`loopback GET /api/session/current: p50 ${pct(rtts, 50).toFixed(3)} ms, p99 ${pct(rtts, 99).toFixed(3)} ms (${CALLS} calls; budget p99 5 ms)`);
}
keepAlive.destroy();
fs.rmSync(home, { recursive: true, force: true });
