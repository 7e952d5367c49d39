import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { MANIFEST, sleep, startServer } from './harness.js';

const SIZE = 20000;
const INSTALLER = '/downloads/Tavrel-1.2.0-windows.exe';

describe('request log and reset', () => {
  let server;
  before(async () => {
    server = await startServer({ installerSize: SIZE });
  });
  after(() => server.close());

  const requests = async (query = '') => (await server.control('GET', `/requests${query}`)).json.requests;

  test('every request is logged with its status, the bytes sent and how it ended', async () => {
    await server.control('POST', '/reset');
    const manifest = await server.get(`${MANIFEST}?t=1`, { headers: { 'user-agent': 'UpdateProbe/1', accept: 'application/json,*/*;q=0.8' } });
    await server.get(INSTALLER);
    const missing = await server.get('/downloads/none.exe');
    const [cut] = (await server.control('POST', '/faults', { path: INSTALLER, cut: 500, times: 1 })).json.added;
    await server.get(INSTALLER);
    const [slow] = (await server.control('POST', '/faults', { path: INSTALLER, trickle: { chunkBytes: 1000, delayMs: 30 }, times: 1 })).json.added;
    await server.get(INSTALLER, { timeoutMs: 100 });

    const [hang] = (await server.control('POST', '/faults', { path: MANIFEST, hang: true, times: 1 })).json.added;
    const hung = server.get(MANIFEST, { timeoutMs: 400 });
    await sleep(100);
    const whileHanging = (await requests()).at(-1);
    assert.deepEqual([whileHanging.path, whileHanging.outcome, whileHanging.status, whileHanging.ms], [MANIFEST, 'hang', null, null]);
    assert.equal((await hung).timedOut, true);
    await sleep(50);

    const log = await requests();
    const summary = log.map((e) => [e.method, e.path, e.status, e.outcome, e.faults]);
    assert.deepEqual(summary, [
      ['GET', MANIFEST, 200, 'complete', []],
      ['GET', INSTALLER, 200, 'complete', []],
      ['GET', '/downloads/none.exe', 404, 'complete', []],
      ['GET', INSTALLER, 200, 'cut', [cut.id]],
      ['GET', INSTALLER, 200, 'aborted', [slow.id]],
      ['GET', MANIFEST, null, 'hang', [hang.id]],
    ]);
    assert.deepEqual(log.map((e) => e.bytes).slice(0, 4), [manifest.body.length, SIZE, missing.body.length, 500]);
    assert.ok(log[4].bytes > 0 && log[4].bytes < SIZE, `aborted after ${log[4].bytes} bytes`);
    assert.equal(log[5].bytes, 0);
    assert.ok(log[5].ms >= 350, 'a hung request ends when the client gives up');
    assert.equal(log[0].query, 't=1');
    assert.equal(log[0].userAgent, 'UpdateProbe/1');
    assert.equal(log[0].accept, 'application/json,*/*;q=0.8');
    assert.deepEqual(log.map((e) => e.seq), [...log.map((e) => e.seq)].sort((a, b) => a - b));
  });

  test('control requests are left out unless asked for; the log can be cleared', async () => {
    await server.control('DELETE', '/requests');
    await server.get(MANIFEST);
    await server.control('GET', '/faults');
    assert.deepEqual((await requests()).map((e) => e.path), [MANIFEST]);
    const all = await requests('?all=1');
    assert.deepEqual(all.map((e) => [e.path, e.control]), [
      [MANIFEST, false],
      ['/__control/faults', true],
      ['/__control/requests', true],
      ['/__control/requests', true],
    ]);
    assert.equal(all.at(-1).outcome, 'open', 'the request reading the log is still under way');
    assert.ok(all[1].bytes > 0);
    await server.control('DELETE', '/requests');
    assert.deepEqual(await requests(), []);
  });

  test('reset brings back the start: manifest, installers, no faults, empty log', async () => {
    await server.control('POST', '/reset');
    const start = {
      manifest: (await server.manifest()).body.toString(),
      downloads: (await server.control('GET', '/downloads')).json.downloads,
    };

    await server.control('POST', '/releases', { version: '5.0.0', size: 10 });
    await server.control('DELETE', `/downloads/${INSTALLER.split('/').at(-1)}`);
    await server.control('PUT', '/manifest', 'not json');
    await server.control('POST', '/faults', { pathPrefix: '/downloads/', status: 500 });
    await server.get(MANIFEST);

    const reset = await server.control('POST', '/reset');
    assert.equal(reset.status, 200);
    assert.equal((await server.manifest()).body.toString(), start.manifest);
    assert.deepEqual((await server.control('GET', '/downloads')).json.downloads, start.downloads);
    assert.deepEqual((await server.control('GET', '/faults')).json.rules, []);
    assert.deepEqual((await requests()).map((e) => e.path), [MANIFEST], 'only the request made since');
    assert.equal((await server.get(INSTALLER)).status, 200);
    assert.equal((await server.get('/downloads/Tavrel-5.0.0-windows.exe')).status, 404);
  });
});

describe('detached manifest signature', () => {
  let server;
  before(async () => {
    server = await startServer({ installerSize: 100 });
  });
  after(() => server.close());

  test('is served beside the manifest only once put, and gone after a reset', async () => {
    assert.equal((await server.get(`${MANIFEST}.sig`)).status, 404);
    assert.equal((await server.control('PUT', '/signature', 'c2lnbmF0dXJl\n')).status, 200);
    const sig = await server.get(`${MANIFEST}.sig`);
    assert.equal(sig.status, 200);
    assert.equal(sig.body.toString(), 'c2lnbmF0dXJl\n');
    await server.control('POST', '/reset');
    assert.equal((await server.get(`${MANIFEST}.sig`)).status, 404);
  });
});
