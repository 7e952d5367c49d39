import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pruneArtifacts } from '../src/storage.js';
import { loadConfig } from '../src/config.js';
import { startAgent, tempHome } from './support/agent.js';
import { fakeBrowser, scriptedFlows } from './support/fakes.js';

const DAY = 24 * 60 * 60 * 1000;
const NOW = Date.UTC(2026, 5, 1);

// Writes artifacts as { 'session/file': [ageDays, sizeBytes] }.
function plant(dataDir, files, now = NOW) {
  for (const [rel, [ageDays, size]] of Object.entries(files)) {
    const p = path.join(dataDir, 'artifacts', rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, Buffer.alloc(size));
    const t = new Date(now - ageDays * DAY);
    fs.utimesSync(p, t, t);
  }
}

function left(dataDir) {
  const root = path.join(dataDir, 'artifacts');
  if (!fs.existsSync(root)) return [];
  return fs.readdirSync(root, { recursive: true })
    .filter((rel) => fs.statSync(path.join(root, rel)).isFile())
    .map((rel) => rel.split(path.sep).join('/'))
    .sort();
}

describe('artifacts folder limits', () => {
  const cases = [
    ['old files go, recent ones stay; emptied session folders go too',
      { maxAgeDays: 14, maxBytes: 1000 },
      { 's1/a.png': [20, 10], 's1/a-trace.zip': [20, 10], 's2/b.png': [3, 10] },
      ['s2/b.png']],
    ['over the size limit the oldest go first, even when young',
      { maxAgeDays: 14, maxBytes: 250 },
      { 's1/a.png': [3, 100], 's2/b.png': [2, 100], 's3/c.png': [1, 100] },
      ['s2/b.png', 's3/c.png']],
    ['both limits at once',
      { maxAgeDays: 5, maxBytes: 150 },
      { 's1/a.png': [9, 10], 's2/b.png': [3, 100], 's3/c.png': [1, 100] },
      ['s3/c.png']],
    ['a single capture above the size limit is not kept',
      { maxAgeDays: 14, maxBytes: 50 },
      { 's1/a-trace.zip': [0, 100] },
      []],
    ['within both limits nothing is touched',
      { maxAgeDays: 14, maxBytes: 1000 },
      { 's1/a.png': [13, 100], 's1/a-trace.zip': [13, 100] },
      ['s1/a-trace.zip', 's1/a.png']],
  ];
  for (const [name, { maxAgeDays, maxBytes }, files, want] of cases) {
    test(name, () => {
      const cfg = { dataDir: path.join(tempHome(), 'data'), artifactsMaxAgeDays: maxAgeDays, artifactsMaxBytes: maxBytes };
      plant(cfg.dataDir, files);
      pruneArtifacts(cfg, NOW);
      assert.deepEqual(left(cfg.dataDir), want);
      if (!want.some((f) => f.startsWith('s1/'))) assert.ok(!fs.existsSync(path.join(cfg.dataDir, 'artifacts', 's1')));
      fs.rmSync(path.dirname(cfg.dataDir), { recursive: true, force: true });
    });
  }

  test('limits come from the environment; nonsense falls back to the defaults', () => {
    const set = loadConfig({ HOME: '/x', AGENT_ARTIFACTS_MAX_AGE_DAYS: '3', AGENT_ARTIFACTS_MAX_BYTES: '1048576' });
    assert.deepEqual([set.artifactsMaxAgeDays, set.artifactsMaxBytes], [3, 1048576]);
    const junk = loadConfig({ HOME: '/x', AGENT_ARTIFACTS_MAX_AGE_DAYS: '0', AGENT_ARTIFACTS_MAX_BYTES: '-5' });
    assert.deepEqual([junk.artifactsMaxAgeDays, junk.artifactsMaxBytes], [14, 200 * 1024 * 1024]);
  });
});

test('at start the agent prunes artifacts and removes materials a killed agent left behind', async () => {
  const home = tempHome();
  const dataDir = path.join(home, 'data');
  plant(dataDir, { 'old/a-trace.zip': [30, 10], 'new/b.png': [1, 10] }, Date.now());
  fs.mkdirSync(path.join(dataDir, 'materials', 'gone-session'), { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'materials', 'gone-session', 'idFront.png'), 'scan');
  const a = await startAgent({ flows: scriptedFlows({ steps: [] }), browser: fakeBrowser(), overrides: { dataDir } });
  try {
    assert.deepEqual(left(dataDir), ['new/b.png']);
    assert.ok(!fs.existsSync(path.join(dataDir, 'materials')));
  } finally {
    await a.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
});
