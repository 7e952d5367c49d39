import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdir, readFile } from 'node:fs/promises';
import { request } from 'node:http';
import { call, multipart, patternBytes, startServer, uploadFile } from './harness.js';

const MiB = 1024 * 1024;

function sha256OfPattern(size) {
  const hash = createHash('sha256');
  for (let off = 0; off < size; off += MiB) hash.update(patternBytes(off, Math.min(MiB, size - off)));
  return hash.digest('hex');
}

async function download(base, path, token) {
  const res = await fetch(base + path, { headers: token ? { authorization: `Bearer ${token}` } : {} });
  const buf = Buffer.from(await res.arrayBuffer());
  return { status: res.status, headers: res.headers, buf };
}

const tmpLeftovers = async (server) => readdir(`${server.dataDir}/tmp`);

describe('material files', () => {
  let server;
  let token;
  before(async () => {
    server = await startServer();
    token = await server.login();
  });
  after(() => server.stop());

  const files = async () => (await call(server.base, 'GET', '/api/account/profile', { token })).body.data.files;

  test('a 10 MiB upload is stored byte for byte and downloads with its metadata', async () => {
    const size = 10 * MiB;
    const res = await multipart(server.base, '/api/account/profile/files/license', [{ name: 'files', filename: 'license.jpg', contentType: 'image/jpeg', size, fill: patternBytes }], { token });
    assert.equal(res.status, 200, res.text);
    assert.equal(res.body.code, 0);
    const entry = res.body.data.files.findLast((f) => f.field === 'license');
    assert.deepEqual(
      { name: entry.name, original_name: entry.original_name, size: entry.size, mime: entry.mime, scope: entry.scope },
      { name: 'license.jpg', original_name: 'license.jpg', size, mime: 'image/jpeg', scope: 'common' },
    );
    assert.ok(Number.isInteger(entry.id));
    assert.equal(entry.url, `${server.base}/api/account/profile/file?id=${entry.id}`);

    const got = await download(server.base, `/api/account/profile/file?id=${entry.id}`, token);
    assert.equal(got.status, 200);
    assert.equal(got.headers.get('content-type'), 'image/jpeg');
    assert.equal(Number(got.headers.get('content-length')), size);
    assert.equal(createHash('sha256').update(got.buf).digest('hex'), sha256OfPattern(size));
    assert.deepEqual(await tmpLeftovers(server), []);
  });

  test('uploading again under the same key replaces the earlier file', async () => {
    const first = await uploadFile(server, token, 'idFront', 'front-1.png', 'first');
    const firstId = first.body.data.files.find((f) => f.field === 'idFront').id;
    const second = await uploadFile(server, token, 'idFront', 'front-2.png', 'second');
    const fronts = second.body.data.files.filter((f) => f.field === 'idFront');
    assert.deepEqual(fronts.map((f) => f.name), ['front-2.png']);
    assert.notEqual(fronts[0].id, firstId);
    assert.equal((await download(server.base, `/api/account/profile/file?id=${firstId}`, token)).status, 404);
    assert.equal((await download(server.base, `/api/account/profile/file?id=${fronts[0].id}`, token)).buf.toString(), 'second');
    assert.ok((await files()).some((f) => f.field === 'license'), 'other keys are untouched');
  });

  test('keys and names outside ASCII survive the round trip; media type falls back to the extension', async () => {
    const cases = [
      ['营业执照', 'C:\\扫描件\\营业执照.PDF', 'application/octet-stream', '营业执照.PDF', 'application/pdf'],
      ['shopeeVideo', 'clip.mp4', undefined, 'clip.mp4', 'video/mp4'],
      ['lazadaHoldingIdBack', '/home/u/back.jpeg', 'image/jpeg; charset=binary', 'back.jpeg', 'image/jpeg'],
      ['other', 'notes.xyz', undefined, 'notes.xyz', 'application/octet-stream'],
      ['delete', 'delete-me.png', 'image/png', 'delete-me.png', 'image/png'],
    ];
    for (const [field, filename, contentType, name, mime] of cases) {
      const res = await uploadFile(server, token, field, filename, `content of ${field}`, contentType);
      assert.equal(res.status, 200, `${field}: ${res.text}`);
      const entry = res.body.data.files.findLast((f) => f.field === field);
      assert.deepEqual({ name: entry.name, mime: entry.mime }, { name, mime }, field);
      const got = await download(server.base, `/api/account/profile/file?id=${entry.id}`, token);
      assert.equal(got.buf.toString(), `content of ${field}`, field);
    }
    const listed = await files();
    assert.ok(listed.some((f) => f.field === '营业执照'));
    assert.ok(listed.some((f) => f.field === 'delete'), 'a multipart body under "delete" is an upload');
  });

  test('refused uploads leave nothing behind', async () => {
    const before = await files();
    const cases = [
      ['no file part', [{ name: 'other', filename: 'a.png', value: 'x' }], 400, '未收到文件，请使用字段 files 上传'],
      ['text part named files', [{ name: 'files', value: 'x' }], 400, '未收到文件，请使用字段 files 上传'],
      ['empty file', [{ name: 'files', filename: 'a.png', value: '' }], 400, '文件内容为空'],
    ];
    for (const [label, parts, status, msg] of cases) {
      const res = await multipart(server.base, '/api/account/profile/files/license', parts, { token });
      assert.equal(res.status, status, label);
      assert.equal(res.body.msg, msg, label);
    }
    const notMultipart = await call(server.base, 'POST', '/api/account/profile/files/license', { token, json: { x: 1 } });
    assert.equal(notMultipart.status, 415);
    assert.deepEqual(await files(), before);
    assert.deepEqual(await tmpLeftovers(server), []);
  });

  test('delete takes the id as a number or as text', async () => {
    const cases = [
      ['number', (id) => id],
      ['text', (id) => String(id)],
      ['padded text', (id) => ` ${id} `],
    ];
    for (const [label, form] of cases) {
      const up = await uploadFile(server, token, `del-${label}`, 'x.png', 'x');
      const id = up.body.data.files.find((f) => f.field === `del-${label}`).id;
      const res = await call(server.base, 'POST', '/api/account/profile/files/delete', { token, json: { id: form(id) } });
      assert.equal(res.status, 200, label);
      assert.equal(res.body.code, 0, label);
      assert.ok(!(await files()).some((f) => f.id === id), label);
      assert.equal((await download(server.base, `/api/account/profile/file?id=${id}`, token)).status, 404);
      const again = await call(server.base, 'POST', '/api/account/profile/files/delete', { token, json: { id } });
      assert.equal(again.status, 404, `${label}: second delete`);
      assert.equal(again.body.msg, '文件不存在');
    }
    for (const json of [{}, { id: null }, { id: '' }]) {
      assert.equal((await call(server.base, 'POST', '/api/account/profile/files/delete', { token, json })).status, 400);
    }
    for (const id of ['f-15', 1.5, -3, true]) {
      assert.equal((await call(server.base, 'POST', '/api/account/profile/files/delete', { token, json: { id } })).status, 404, String(id));
    }
  });

  test('download refuses bad ids and missing tokens', async () => {
    const cases = [
      ['/api/account/profile/file', token, 400],
      ['/api/account/profile/file?id=', token, 400],
      ['/api/account/profile/file?id=abc', token, 404],
      ['/api/account/profile/file?id=999999', token, 404],
      ['/api/account/profile/file?id=1', null, 401],
    ];
    for (const [path, tok, status] of cases) {
      assert.equal((await download(server.base, path, tok)).status, status, path);
    }
  });

  test('an upload cut off by the client leaves no file and no temp data', async () => {
    const before = await files();
    const { port } = new URL(server.base);
    await new Promise((resolve) => {
      const req = request({
        host: '127.0.0.1',
        port,
        method: 'POST',
        path: '/api/account/profile/files/license',
        headers: { authorization: `Bearer ${token}`, 'content-type': 'multipart/form-data; boundary=zz', 'content-length': 5 * MiB },
      });
      req.on('error', resolve);
      req.write('--zz\r\nContent-Disposition: form-data; name="files"; filename="cut.jpg"\r\n\r\n');
      req.write(patternBytes(0, MiB), () => setTimeout(() => { req.destroy(); resolve(); }, 100));
    });
    await new Promise((r) => setTimeout(r, 200));
    assert.deepEqual(await files(), before);
    assert.deepEqual(await tmpLeftovers(server), []);
  });
});

describe('upload limits and memory', () => {
  let server;
  let token;
  before(async () => {
    server = await startServer({ args: ['--max-file-bytes', String(200 * MiB)] });
    token = await server.login();
  });
  after(() => server.stop());

  test('a file over the limit is answered 413 and not kept', async () => {
    const small = await startServer({ args: ['--max-file-bytes', '1024'] });
    try {
      const tok = await small.login();
      const exact = await multipart(small.base, '/api/account/profile/files/license', [{ name: 'files', filename: 'a.png', size: 1024, fill: patternBytes }], { token: tok });
      assert.equal(exact.status, 200);
      const over = await multipart(small.base, '/api/account/profile/files/idBack', [{ name: 'files', filename: 'b.png', size: 1025, fill: patternBytes }], { token: tok });
      assert.equal(over.status, 413);
      assert.match(over.body.msg, /^文件不能超过/);
      const listed = (await call(small.base, 'GET', '/api/account/profile', { token: tok })).body.data.files;
      assert.deepEqual(listed.map((f) => f.field), ['license']);
      assert.deepEqual(await tmpLeftovers(small), []);
    } finally {
      await small.stop();
    }
  });

  // Garbage collection lags behind freed chunks, so some growth is expected;
  // a body held in memory would grow the peak by more than its whole size.
  test('a large upload does not sit in the server\'s memory', { skip: process.platform !== 'linux' }, async () => {
    const peak = async () => Number(/VmHWM:\s+(\d+) kB/.exec(await readFile(`/proc/${server.proc.pid}/status`, 'utf8'))[1]) * 1024;
    const block = patternBytes(0, MiB);
    const fill = (off, n) => block.subarray(0, n);
    // warm up code paths so their one-off allocations are not counted
    await multipart(server.base, '/api/account/profile/files/warm', [{ name: 'files', filename: 'w.bin', size: 4 * MiB, fill }], { token });
    const baseline = await peak();
    const size = 160 * MiB;
    const res = await multipart(server.base, '/api/account/profile/files/big', [{ name: 'files', filename: 'big.mp4', size, fill }], { token });
    assert.equal(res.status, 200, res.text);
    const grown = (await peak()) - baseline;
    assert.ok(grown < 80 * MiB, `peak memory grew by ${(grown / MiB).toFixed(1)} MiB`);
  });
});
