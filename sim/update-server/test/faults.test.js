import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { MANIFEST, sha256, sleep, startServer } from './harness.js';

const SIZE = 32 * 1024;
const INSTALLER = '/downloads/Tavrel-1.2.0-windows.exe';

describe('faults a CDN shows', () => {
  let server;
  let real; // the manifest without faults
  let installer;
  before(async () => {
    server = await startServer({ installerSize: SIZE });
    real = (await server.manifest()).json;
    installer = (await server.get(INSTALLER)).body;
  });
  after(() => server.close());
  beforeEach(() => server.control('POST', '/reset'));

  const addRule = async (rule) => {
    const res = await server.control('POST', '/faults', rule);
    assert.equal(res.status, 200, res.text);
    return res.json.added;
  };

  test('spoilt manifest members', async () => {
    const cases = [
      ['a wrong digest', { digest: 'wrong' }, (m) => {
        assert.match(m.sha256, /^[0-9a-f]{64}$/);
        assert.notEqual(m.sha256, real.sha256);
      }],
      ['an empty digest', { digest: 'empty' }, (m) => assert.equal(m.sha256, '')],
      ['a digest in capitals', { digest: 'upper' }, (m) => assert.equal(m.sha256, real.sha256.toUpperCase())],
      ['no digest at all', { digest: 'missing' }, (m) => assert.deepEqual(Object.keys(m), ['version', 'url', 'notes', 'force'])],
      ['version as a number, force as text', { wrongTypes: true }, (m) => {
        assert.equal(m.version, 1.2);
        assert.equal(m.force, 'false');
        assert.equal(m.url, real.url);
      }],
      ['other members of the wrong type', { wrongTypes: ['url', 'sha256', 'notes'] }, (m) => {
        assert.deepEqual(m.url, { href: real.url });
        assert.deepEqual(m.sha256, [real.sha256]);
        assert.ok(Array.isArray(m.notes));
        assert.equal(m.version, '1.2.0');
      }],
      ['an installer of another version', { urlVersion: '3.0.0' }, (m) => {
        assert.equal(m.url, `${server.base}/downloads/Tavrel-3.0.0-windows.exe`);
        assert.equal(m.version, '1.2.0');
      }],
    ];
    for (const [label, fault, check] of cases) {
      await addRule({ path: MANIFEST, times: 1, ...fault });
      const { json } = await server.manifest();
      check(json);
      if (!fault.digest) assert.deepEqual(Object.keys(json), ['version', 'url', 'sha256', 'notes', 'force'], label);
      assert.deepEqual((await server.manifest()).json, real, `${label}: used up after one answer`);
    }
  });

  test('a url naming the next version still downloads, so only a version check can refuse it', async () => {
    await addRule({ path: MANIFEST, urlVersion: true });
    const { json } = await server.manifest();
    assert.equal(json.version, '1.2.0');
    assert.match(json.url, /\/downloads\/Tavrel-1\.2\.1-windows\.exe$/);
    const file = await server.get(new URL(json.url).pathname);
    assert.equal(file.status, 200);
    assert.equal(sha256(file.body), json.sha256);
  });

  test('error statuses on the manifest or the download leave the other path alone', async () => {
    for (const status of [404, 500]) {
      for (const [path, other] of [[MANIFEST, INSTALLER], [INSTALLER, MANIFEST]]) {
        await server.control('DELETE', '/faults');
        await addRule({ path, status });
        const res = await server.get(path);
        assert.equal(res.status, status, `${status} on ${path}`);
        assert.match(res.headers['content-type'], /^text\/html/);
        assert.match(res.body.toString(), new RegExp(`<title>${status} `));
        assert.equal((await server.get(other)).status, 200, `${status} on ${path} only`);
      }
    }
  });

  test('a body that is not JSON', async () => {
    const cases = [
      ['a portal page', { html: true }, 200, /^text\/html/, /<html>/],
      ['plain text', { body: 'Service Unavailable' }, 200, /^text\/plain/, /^Service Unavailable$/],
      ['own type', { body: '<h1>busy</h1>', contentType: 'text/html', status: 503 }, 503, /^text\/html$/, /busy/],
      ['an empty 200', { body: '' }, 200, /^text\/plain/, /^$/],
      ['the real body, labelled as text', { contentType: 'text/plain' }, 200, /^text\/plain$/, /"sha256"/],
    ];
    for (const [label, fault, status, type, body] of cases) {
      await addRule({ path: MANIFEST, times: 1, ...fault });
      const res = await server.get(MANIFEST);
      assert.equal(res.status, status, label);
      assert.match(res.headers['content-type'], type, label);
      assert.match(res.body.toString(), body, label);
    }
  });

  test('a cut connection promises the whole body and ends short of it', async () => {
    const cases = [
      ['half the installer', INSTALLER, true, SIZE, SIZE / 2],
      ['ten bytes of the manifest', MANIFEST, 10, null, 10],
      ['headers only', INSTALLER, 0, SIZE, 0],
    ];
    for (const [label, path, cut, length, received] of cases) {
      await addRule({ path, times: 1, cut });
      const res = await server.get(path, { keepAlive: true, timeoutMs: 2000 });
      assert.equal(res.timedOut, false, `${label}: the server ends the connection itself`);
      assert.equal(res.status, 200, label);
      if (length !== null) assert.equal(Number(res.headers['content-length']), length, label);
      assert.equal(res.body.length, received, label);
      assert.equal(res.complete, false, `${label}: the client can tell the body ended early`);
    }
    assert.deepEqual((await server.get(INSTALLER)).body, installer);
  });

  test('a hang accepts the request and never answers', async () => {
    await addRule({ path: MANIFEST, hang: true });
    const res = await server.get(MANIFEST, { timeoutMs: 300 });
    assert.equal(res.timedOut, true);
    assert.ok(res.ms >= 280);
    assert.equal((await server.get(INSTALLER, { timeoutMs: 2000 })).status, 200, 'the server itself still answers');
  });

  test('a chunked answer has no Content-Length and the same bytes', async () => {
    await addRule({ pathPrefix: '/downloads/', chunked: true });
    const res = await server.get(INSTALLER);
    assert.equal(res.headers['content-length'], undefined);
    assert.equal(res.headers['transfer-encoding'], 'chunked');
    assert.equal(res.complete, true);
    assert.deepEqual(res.body, installer);
  });

  test('a trickle sends small pieces with pauses and still delivers everything', async () => {
    await addRule({ path: INSTALLER, trickle: { chunkBytes: 4096, delayMs: 25 } });
    const res = await server.get(INSTALLER);
    assert.equal(Number(res.headers['content-length']), SIZE);
    assert.deepEqual(res.body, installer);
    assert.ok(res.pieces.length >= 4, `${res.pieces.length} pieces`);
    assert.ok(res.ms >= 7 * 25 - 10, `took ${res.ms}ms`);
  });

  test('a delay holds the real answer back', async () => {
    await addRule({ path: MANIFEST, delayMs: 200 });
    const res = await server.manifest();
    assert.ok(res.ms >= 190, `took ${res.ms}ms`);
    assert.deepEqual(res.json, real);
  });

  test('stale bytes keep their length but not their digest', async () => {
    await addRule({ path: INSTALLER, corrupt: true });
    const res = await server.get(INSTALLER);
    assert.equal(res.body.length, SIZE);
    assert.notEqual(sha256(res.body), real.sha256);
  });

  test('a redirect sends the client to another address', async () => {
    await server.control('PUT', '/downloads/mirror.exe', installer);
    await addRule({ path: INSTALLER, redirect: `${server.base}/downloads/mirror.exe` });
    const res = await server.get(INSTALLER);
    assert.equal(res.status, 302);
    assert.equal(res.headers.location, `${server.base}/downloads/mirror.exe`);
    const followed = await fetch(server.base + INSTALLER);
    assert.equal(followed.url, `${server.base}/downloads/mirror.exe`);
    assert.equal(sha256(Buffer.from(await followed.arrayBuffer())), real.sha256);
  });

  test('which requests a rule meets: path, prefix, method, everything, a number of times', async () => {
    const cases = [
      ['exact path', { path: INSTALLER }, [true, false]],
      ['prefix', { pathPrefix: '/downloads/' }, [true, false]],
      ['everything', {}, [true, true]],
      ['another method', { method: 'POST' }, [false, false]],
      ['GET covers HEAD', { method: 'GET', path: INSTALLER }, [true, false], 'HEAD'],
    ];
    for (const [label, match, [onInstaller, onManifest], method = 'GET'] of cases) {
      await server.control('DELETE', '/faults');
      await addRule({ ...match, status: 500 });
      assert.equal((await server.get(INSTALLER, { method })).status === 500, onInstaller, `${label}: installer`);
      assert.equal((await server.get(MANIFEST, { method })).status === 500, onManifest, `${label}: manifest`);
    }

    await server.control('DELETE', '/faults');
    await addRule({ path: MANIFEST, status: 500, times: 2 });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await server.get(MANIFEST)).status);
    assert.deepEqual(statuses, [500, 500, 200]);
    assert.deepEqual((await server.control('GET', '/faults')).json.rules, [], 'an expired rule is gone');
  });

  test('rules combine: chunked answers everywhere with an empty digest on the manifest', async () => {
    await addRule({ id: 'chunked', chunked: true });
    // A manifest-only rule without a path does not touch downloads, nor is it used up there.
    await addRule({ id: 'no-digest', digest: 'empty', times: 1 });
    const file = await server.get(INSTALLER);
    assert.equal(file.headers['content-length'], undefined);
    assert.deepEqual(file.body, installer);
    const res = await server.manifest();
    assert.equal(res.headers['content-length'], undefined);
    assert.equal(res.json.sha256, '');
    const left = (await server.control('GET', '/faults')).json.rules;
    assert.deepEqual(left, [{ id: 'chunked', chunked: true }]);
  });

  test('an endless manifest: the real answer, then blanks until the client leaves', async () => {
    await addRule({ path: MANIFEST, endless: true, times: 1 });
    const started = Date.now();
    const res = await new Promise((resolve, reject) => {
      const req = request(server.base + MANIFEST, { agent: false });
      req.on('error', reject);
      req.on('response', (answer) => {
        let received = Buffer.alloc(0);
        answer.on('data', (chunk) => {
          if (received.length < 64) received = Buffer.concat([received, chunk]);
          if ((answer.total = (answer.total ?? 0) + chunk.length) > 4 * 1024 * 1024) {
            resolve({ headers: answer.headers, head: received, total: answer.total });
            req.destroy();
          }
        });
        answer.on('error', () => {});
      });
      req.end();
    });
    assert.equal(res.headers['transfer-encoding'], 'chunked');
    assert.equal(res.headers['content-length'], undefined);
    assert.match(res.head.toString('utf8'), /^\{\s*"version": "1.2.0"/);
    assert.ok(Date.now() - started < 5000, 'blanks come as fast as they are read');
    await sleep(200);
    const log = (await server.control('GET', '/requests')).json.requests.filter((r) => r.path === MANIFEST);
    assert.equal(log.at(-1).outcome, 'aborted');
    assert.deepEqual((await server.manifest()).json, real, 'used up after one answer');
    assert.equal((await server.control('POST', '/faults', { endless: true, cut: 5 })).status, 400);
  });

  test('rules that cannot work are refused', async () => {
    const cases = [
      ['does nothing', { path: MANIFEST }],
      ['misspelt effect', { path: MANIFEST, hange: true }],
      ['relative path', { path: 'desktop/win/latest.json', status: 500 }],
      ['path and prefix', { path: MANIFEST, pathPrefix: '/d', status: 500 }],
      ['bad status', { status: 42 }],
      ['bad times', { status: 500, times: 0 }],
      ['negative delay', { delayMs: -1 }],
      ['bad cut', { cut: -5 }],
      ['bad trickle', { trickle: { chunkBytes: 0 } }],
      ['unknown trickle setting', { trickle: { bytes: 10 } }],
      ['unknown digest fault', { digest: 'bogus' }],
      ['bad url version', { urlVersion: 'next' }],
      ['unknown member', { wrongTypes: ['minVersion'] }],
      ['manifest fault on a download', { path: INSTALLER, digest: 'wrong' }],
      ['redirect with a 200', { redirect: '/x', status: 200 }],
      ['html and body', { html: true, body: 'x' }],
      ['not an object', 'x'],
    ];
    for (const [label, rule] of cases) {
      const res = await server.control('POST', '/faults', rule);
      assert.equal(res.status, 400, label);
    }
    await addRule({ id: 'once', status: 500 });
    assert.equal((await server.control('POST', '/faults', { id: 'once', status: 404 })).status, 400, 'duplicate id');
    const batch = await server.control('POST', '/faults', [{ status: 500 }, { status: 1 }]);
    assert.equal(batch.status, 400);
    assert.equal((await server.control('GET', '/faults')).json.rules.length, 1, 'a bad batch adds nothing');
  });
});
