import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from '../src/args.js';
import { startServer } from './harness.js';

const SERVER = fileURLToPath(new URL('../src/server.js', import.meta.url));

test('the first line names the address; the banner carries the demo credentials', async () => {
  const server = await startServer();
  try {
    assert.match(server.base, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.ok(Number(new URL(server.base).port) > 0);
    assert.ok(server.banner.DEMO_USERNAME && server.banner.DEMO_PASSWORD);
    const files = await readdir(server.dataDir);
    assert.ok(files.includes('state.json'));
    assert.deepEqual(files.filter((f) => f.endsWith('.tmp')), [], 'state is written by rename, no temp left');
    JSON.parse(await readFile(join(server.dataDir, 'state.json'), 'utf8'));
  } finally {
    await server.stop();
  }
});

test('a damaged state file stops the start instead of being overwritten', async () => {
  const dir = await mkdtemp(join(tmpdir(), 'merchant-sim-bad-'));
  try {
    await (await import('node:fs/promises')).writeFile(join(dir, 'state.json'), '{"merchants": {');
    const run = spawnSync(process.execPath, [SERVER, '--port', '0', '--data', dir], { encoding: 'utf8', timeout: 10000 });
    assert.equal(run.status, 1);
    assert.equal(run.stdout, '');
    assert.equal(await readFile(join(dir, 'state.json'), 'utf8'), '{"merchants": {');
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});

test('options from the command line and the environment', () => {
  const cases = [
    [['--port', '8080', '--data', '/d'], {}, { port: 8080, dataDir: '/d', control: false }],
    [['--port=0', '--control'], { MERCHANT_SIM_DATA: '/e' }, { port: 0, dataDir: '/e', control: true }],
    [[], { MERCHANT_SIM_PORT: '9000', MERCHANT_SIM_CONTROL: '1' }, { port: 9000, control: true }],
    [['--ocr-pending-polls', '0', '--max-file-bytes', '2048'], {}, { ocrPendingPolls: 0, maxFileBytes: 2048 }],
  ];
  for (const [argv, env, expected] of cases) {
    const opts = parseArgs(argv, env);
    for (const [key, value] of Object.entries(expected)) assert.equal(opts[key], value, `${argv.join(' ')}: ${key}`);
  }
  for (const argv of [['--port', 'abc'], ['--port', '70000'], ['--port'], ['--bogus'], ['--max-file-bytes', '0']]) {
    assert.throws(() => parseArgs(argv, {}), undefined, argv.join(' '));
  }
});

test('bad options exit with status 2 and the usage', () => {
  const run = spawnSync(process.execPath, [SERVER, '--port', 'x'], { encoding: 'utf8', timeout: 10000 });
  assert.equal(run.status, 2);
  assert.match(run.stderr, /Usage:/);
  assert.equal(run.stdout, '');
});
