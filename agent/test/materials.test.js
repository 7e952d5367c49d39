import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { downloadMaterial, materialUrl } from '../src/flows/kit/materials.js';
import { fetchMaterial } from '../src/flows/kit/context.js';
import { materialsDir } from '../src/storage.js';
import { StepError } from '../src/errors.js';
import { startAgent, tempHome, waitFor } from './support/agent.js';
import { fakeBrowser, scriptedFlows } from './support/fakes.js';

const seen = [];
let backend;
let other;
let files;
const closed = new Set();
const listen = (srv) => new Promise((r) => srv.listen(0, '127.0.0.1', () => r(`http://127.0.0.1:${srv.address().port}`)));
const serve = (req, res) => {
  seen.push({ host: req.headers.host, auth: req.headers.authorization });
  if (req.url.includes('missing')) { res.writeHead(404); return res.end(); }
  res.writeHead(200, { 'Content-Type': 'image/png' });
  res.end(Buffer.from([1, 2, 3]));
};

// File hosts that send no length, or too much, or one that never ends.
const serveFiles = (req, res) => {
  res.on('close', () => closed.add(req.url));
  if (req.url === '/small') {
    res.writeHead(200, { 'Content-Type': 'image/png' });
    res.write(Buffer.from([1, 2]));
    return res.end(Buffer.from([3]));
  }
  if (req.url === '/declared') {
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': 10 * 1024 * 1024 });
    return res.write(Buffer.alloc(1024));
  }
  res.writeHead(200, { 'Content-Type': 'image/png' });
  const chunk = Buffer.alloc(16 * 1024, 7);
  const more = () => { if (!res.destroyed) res.write(chunk, more); };
  return more();
};

before(async () => {
  backend = http.createServer(serve);
  other = http.createServer(serve);
  files = http.createServer(serveFiles);
  backend.url = await listen(backend);
  other.url = await listen(other);
  files.url = await listen(files);
});
after(() => {
  backend.close();
  other.close();
  files.closeAllConnections();
  files.close();
});

test('the merchant token goes to the merchant backend only', async () => {
  const dir = path.join(tempHome(), 'm');
  const opts = { merchantToken: 'tok-1', merchantBase: `${backend.url}/`, dir };
  const file = await downloadMaterial(`${backend.url}/api/account/profile/file?id=1`, { ...opts, name: 'license' });
  assert.equal(path.basename(file), 'license.png');
  assert.deepEqual([...fs.readFileSync(file)], [1, 2, 3]);
  await downloadMaterial(`${other.url}/file?id=1`, { ...opts, name: 'idFront' });
  assert.deepEqual(seen.map((s) => s.auth), ['Bearer tok-1', undefined]);
});

test('failed or non-http downloads are errors, not empty files', async () => {
  const opts = { merchantToken: 't', merchantBase: backend.url, dir: tempHome(), name: 'x' };
  await assert.rejects(downloadMaterial(`${backend.url}/missing`, opts), /HTTP 404/);
  await assert.rejects(downloadMaterial('file:///etc/passwd', opts), /http/);
});

test('an explicit option wins over the hand-over file list; other scopes are ignored', () => {
  const facts = { files: [
    { field: 'license', scope: 'shopee', url: 'http://x/shopee-only' },
    { field: '营业执照', scope: 'common', url: 'http://x/common' },
  ] };
  assert.equal(materialUrl('license', facts, {}), 'http://x/common');
  assert.equal(materialUrl('license', facts, { businessLicenseUrl: 'http://x/opt' }), 'http://x/opt');
  assert.equal(materialUrl('idBack', facts, {}), '');
});

describe('download size cap, counted while the body streams', () => {
  const cases = [
    ['no length, under the cap', '/small', null],
    ['no length and no end', '/endless', /资料文件过大（上限 65536 字节）/],
    ['a declared length over the cap', '/declared', /资料文件过大/],
  ];
  for (const [name, urlPath, err] of cases) {
    test(name, async () => {
      const dir = path.join(tempHome(), 'm');
      const got = downloadMaterial(`${files.url}${urlPath}`, { dir, name: 'license', maxBytes: 64 * 1024 });
      if (!err) {
        assert.deepEqual([...fs.readFileSync(await got)], [1, 2, 3]);
        return;
      }
      await assert.rejects(got, err);
      // the download is cut off, not left to run in the background
      await waitFor(() => closed.has(urlPath), 5000);
      assert.ok(!fs.existsSync(dir), 'nothing written');
    });
  }
});

describe('downloaded materials live only as long as their session', () => {
  // One step downloads the licence, then completes, fails or waits for the
  // test to end the session.
  const flow = (seen) => scriptedFlows({ steps: [{
    code: 'DOCS',
    name: '上传资料',
    run: async (ctx) => {
      const file = await fetchMaterial(ctx, 'license');
      seen.push(fs.existsSync(file));
      if (ctx.options.then === 'fail') throw new StepError('页面未找到提交按钮');
      if (ctx.options.then === 'wait') await ctx.waitUser({ message: '请处理' });
    },
  }] });
  const ends = [
    ['success', 'done', null],
    ['failure', 'fail', null],
    ['stop', 'wait', (a, id) => a.post('/api/session/stop', { sessionId: id, reason: 'x' })],
    ['agent shutdown', 'wait', (a) => a.agent.close('test')],
  ];
  for (const [name, then, end] of ends) {
    test(`removed on ${name}`, async () => {
      const seen = [];
      const a = await startAgent({ flows: flow(seen), browser: fakeBrowser() });
      try {
        const res = await a.post('/api/session/start', { platform: 'TikTok', options: { businessLicenseUrl: `${backend.url}/f?id=1`, then } });
        const id = res.body.data.sessionId;
        const dir = materialsDir(a.agent.cfg, id);
        await waitFor(() => seen.length === 1);
        assert.deepEqual(seen, [true], 'the file was there while the step ran');
        if (end) {
          await waitFor(() => a.agent.engine.get(id).status === 'waiting_user');
          assert.ok(fs.existsSync(dir));
          await end(a, id);
        }
        await waitFor(() => ['success', 'failed', 'stopped'].includes(a.agent.engine.get(id).status));
        await waitFor(() => !fs.existsSync(dir), 3000);
      } finally {
        await a.close();
      }
    });
  }
});
