import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSim, TOKEN } from '../support/harness.js';

describe('token from AGENT_AUTH_TOKEN, Host and Origin', () => {
  let sim;
  before(async () => { sim = await startSim(); });
  after(() => sim.stop());

  const cases = [
    ['the right token', {}, 200],
    ['the right token after a lower-case scheme', { token: null, headers: { Authorization: `bearer ${TOKEN}` } }, 200],
    ['no token', { token: null }, 401],
    ['a wrong token', { token: 'f'.repeat(48) }, 401],
    ['a prefix of the right token', { token: TOKEN.slice(0, 12) }, 401],
    ['a foreign Host', { headers: { Host: 'evil.example:PORT' } }, 403],
    ['a loopback Host with another port', { headers: { Host: '127.0.0.1:1' } }, 403],
    ['a browser Origin', { headers: { Origin: 'http://evil.example' } }, 403],
    ['localhost as Host', { headers: { Host: 'localhost:PORT' } }, 200],
  ];
  for (const [name, opts, status] of cases) {
    test(`${name} → ${status}`, async () => {
      const headers = Object.fromEntries(Object.entries(opts.headers || {}).map(([k, v]) => [k, v.replace('PORT', sim.port)]));
      const res = await sim.get('/api/session/current', { ...opts, headers });
      assert.equal(res.status, status);
      if (status === 401) assert.deepEqual(res.body, { code: 401, data: {}, message: '未授权：Agent 令牌无效' });
    });
  }

  test('/health needs no token but still checks Host', async () => {
    assert.equal((await sim.get('/health', { token: null })).body.code, 0);
    assert.equal((await sim.get('/health', { token: null, headers: { Host: 'evil.example:80' } })).status, 403);
  });

  // The app's check where the system names no owner: the same HMAC as the agent's, and only for
  // a well-formed challenge from a loopback Host without a browser Origin.
  test('a challenge is answered with the agent\'s proof of the token', async () => {
    const { tokenProof } = await import('../../../agent/src/http/guard.js');
    const challenge = 'ab'.repeat(32);
    const cases = [
      ['a fresh challenge', { 'X-Agent-Challenge': challenge }, tokenProof(challenge, TOKEN)],
      ['no challenge', {}, undefined],
      ['a challenge that is not hex', { 'X-Agent-Challenge': 'z'.repeat(64) }, undefined],
      ['a browser Origin', { 'X-Agent-Challenge': challenge, Origin: 'http://evil.example' }, undefined],
    ];
    for (const [name, headers, proof] of cases) {
      const res = await sim.get('/health', { token: null, headers });
      assert.equal(res.headers['x-agent-proof'], proof, name);
    }
  });

  test('the event socket takes the same token', async () => {
    const s = (await sim.post('/api/session/start', { platform: 'TikTok' })).body.data;
    await assert.rejects(sim.events(s.sessionId, { token: 'nope' }).opened, { status: 401 });
    await assert.rejects(sim.events('no-such-session').opened, { status: 404 });
    const ev = sim.events(s.sessionId);
    await ev.opened;
    await ev.close();
  });
});

describe('token from the file under the home folder', () => {
  const homes = [['HOME', 'HOME'], ['USERPROFILE when HOME is unset', 'USERPROFILE']];
  for (const [name, variable] of homes) {
    test(`${name}: read anew on every request`, async () => {
      const home = await mkdtemp(join(tmpdir(), 'scripted-agent-home-'));
      const env = { AGENT_AUTH_TOKEN: undefined, HOME: undefined, USERPROFILE: undefined, [variable]: home };
      const sim = await startSim({ env });
      try {
        const as = (token) => sim.get('/api/session/current', { token });
        assert.equal((await as('anything')).status, 401, 'no file: nothing is accepted');
        await mkdir(join(home, '.store-agent'));
        const file = join(home, '.store-agent', 'agent-token');
        await writeFile(file, 'first-token\n');
        assert.equal((await as('first-token')).status, 200);
        await writeFile(file, 'second-token');
        assert.equal((await as('first-token')).status, 401);
        assert.equal((await as('second-token')).status, 200);
      } finally {
        await sim.stop();
      }
    });
  }
});

describe('scripted token refusal', () => {
  let sim;
  let sessionId;
  before(async () => {
    sim = await startSim();
    sessionId = (await sim.post('/api/session/start', { platform: 'TikTok' })).body.data.sessionId;
  });
  after(() => sim.stop());

  const modes = [
    ['refuse', (r) => {
      assert.equal(r.status, 401);
      assert.equal(r.body.code, 401);
    }],
    ['garbage', (r) => {
      assert.equal(r.status, 200);
      assert.notEqual(r.body.code, 0);
      assert.equal(r.body.message, '未授权：Agent 令牌无效');
    }],
  ];
  for (const [mode, check] of modes) {
    test(`"${mode}" turns the right token away on HTTP and the socket, not on /health`, async () => {
      assert.equal((await sim.control('PUT', 'script', { auth: mode })).status, 200);
      check(await sim.get('/api/session/current'));
      check(await sim.post('/api/session/stop', { sessionId, reason: 'x' }));
      await assert.rejects(sim.events(sessionId).opened, { status: 401 });
      assert.equal((await sim.get('/health')).body.code, 0);

      await sim.control('PUT', 'script', {});
      const cur = await sim.get('/api/session/current');
      assert.equal(cur.body.data.status, 'running', 'the refused stop must not have run');
    });
  }
});
