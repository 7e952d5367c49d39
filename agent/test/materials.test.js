import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { downloadMaterial, materialUrl } from '../src/flows/kit/materials.js';
import { tempHome } from './support/agent.js';

const seen = [];
let backend;
let other;
const listen = (srv) => new Promise((r) => srv.listen(0, '127.0.0.1', () => r(`http://127.0.0.1:${srv.address().port}`)));
const serve = (req, res) => {
  seen.push({ host: req.headers.host, auth: req.headers.authorization });
  if (req.url.includes('missing')) { res.writeHead(404); return res.end(); }
  res.writeHead(200, { 'Content-Type': 'image/png' });
  res.end(Buffer.from([1, 2, 3]));
};

before(async () => {
  backend = http.createServer(serve);
  other = http.createServer(serve);
  backend.url = await listen(backend);
  other.url = await listen(other);
});
after(() => { backend.close(); other.close(); });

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
