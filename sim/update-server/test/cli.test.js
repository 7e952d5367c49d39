import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { parseArgs } from '../src/args.js';
import { control, MANIFEST, rawGet, sha256, sleep } from './harness.js';

const SERVER = fileURLToPath(new URL('../src/server.js', import.meta.url));

/** Starts the real process; resolves once the banner is complete. */
async function spawnServer(args = [], env = {}) {
  const proc = spawn(process.execPath, [SERVER, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...env },
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const banner = {};
  const order = [];
  await new Promise((resolve, reject) => {
    proc.once('exit', (code) => reject(new Error(`server exited ${code}: ${stderr}`)));
    createInterface({ input: proc.stdout }).on('line', (line) => {
      const [key, ...rest] = line.split(' ');
      banner[key] = rest.join(' ');
      order.push(key);
      if (key === 'CONTROL') resolve();
    });
  });
  proc.removeAllListeners('exit');
  return {
    banner,
    order,
    base: banner.LISTENING,
    stderr: () => stderr,
    async stop() {
      if (proc.exitCode !== null) return proc.exitCode;
      const exited = new Promise((r) => proc.once('exit', r));
      proc.kill('SIGTERM');
      return exited;
    },
  };
}

test('the first line names the address; the banner names the manifest and installer it serves', async () => {
  const server = await spawnServer(['--port', '0', '--release', '1.3.0', '--installer-size', '5000']);
  try {
    assert.equal(server.order[0], 'LISTENING');
    assert.match(server.base, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.ok(Number(new URL(server.base).port) > 0);
    assert.equal(server.banner.MANIFEST, server.base + MANIFEST);
    assert.equal(server.banner.INSTALLER, `${server.base}/downloads/Tavrel-1.3.0-windows.exe`);
    assert.equal(server.banner.CONTROL, `${server.base}/__control/`);

    const manifest = JSON.parse((await rawGet(server.banner.MANIFEST)).body);
    assert.equal(manifest.version, '1.3.0');
    assert.equal(manifest.sha256, server.banner.SHA256);
    const file = await rawGet(server.banner.INSTALLER);
    assert.equal(file.body.length, 5000);
    assert.equal(sha256(file.body), server.banner.SHA256);

    await sleep(50);
    const lines = server.stderr().trim().split('\n');
    assert.match(lines[0], /^GET \/desktop\/win\/latest\.json 200 \d+B \d+ms$/);
    assert.match(lines[1], /^GET \/downloads\/Tavrel-1\.3\.0-windows\.exe 200 5000B \d+ms$/);
  } finally {
    assert.equal(await server.stop(), 0);
  }
});

test('a rule file applies from the first request; --quiet prints no request lines', async () => {
  const dir = await mkdtemp(join(tmpdir(), 'update-sim-'));
  const file = join(dir, 'rules.json');
  await writeFile(file, JSON.stringify({ rules: [{ id: 'down', path: MANIFEST, status: 500, times: 1 }] }));
  const server = await spawnServer(['--quiet'], { UPDATE_SIM_FAULTS: file });
  try {
    assert.equal((await rawGet(server.base + MANIFEST)).status, 500);
    assert.equal((await rawGet(server.base + MANIFEST)).status, 200);
    assert.equal((await control(server.base, 'GET', '/requests')).json.requests[0].faults[0], 'down');
    await sleep(50);
    assert.equal(server.stderr(), '');
  } finally {
    await server.stop();
    await rm(dir, { recursive: true, force: true });
  }
});

test('options from the command line and the environment', () => {
  const cases = [
    [['--port', '8080'], {}, { port: 8080, release: undefined, force: false, log: true }],
    [['--port=0', '--release=v2.0.0', '--force', '--quiet'], {}, { port: 0, release: 'v2.0.0', force: true, log: false }],
    [[], { UPDATE_SIM_PORT: '9000', UPDATE_SIM_RELEASE: '1.1.17', UPDATE_SIM_FORCE: '1' }, { port: 9000, release: '1.1.17', force: true }],
    [['--installer-size', '0', '--notes', '说明'], {}, { installerSize: 0, notes: '说明' }],
    [['--installer', '/tmp/x.exe'], {}, { installerFile: '/tmp/x.exe' }],
  ];
  for (const [argv, env, expected] of cases) {
    const opts = parseArgs(argv, env);
    for (const [key, value] of Object.entries(expected)) assert.equal(opts[key], value, `${argv.join(' ')}: ${key}`);
  }
  const bad = [['--port', 'abc'], ['--port', '70000'], ['--port'], ['--bogus'], ['--release', '../x'], ['--installer-size', '-1'],
    ['--installer-size', '10', '--installer', 'f']];
  for (const argv of bad) assert.throws(() => parseArgs(argv, {}), undefined, argv.join(' '));
});

test('bad options exit with status 2 and the usage; a bad rule file stops the start', async () => {
  const usage = spawnSync(process.execPath, [SERVER, '--port', 'x'], { encoding: 'utf8', timeout: 10000 });
  assert.equal(usage.status, 2);
  assert.match(usage.stderr, /Usage:/);
  assert.equal(usage.stdout, '');

  const dir = await mkdtemp(join(tmpdir(), 'update-sim-'));
  try {
    const file = join(dir, 'rules.json');
    await writeFile(file, JSON.stringify([{ path: MANIFEST, hange: true }]));
    const run = spawnSync(process.execPath, [SERVER, '--faults', file], { encoding: 'utf8', timeout: 10000 });
    assert.equal(run.status, 1);
    assert.equal(run.stdout, '', 'no LISTENING line for a server that is not listening');
    assert.match(run.stderr, /hange/);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});
