import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { call, multipart, startServer, uploadFile } from './harness.js';

const fixture = async (name) => JSON.parse(await readFile(new URL(`../fixtures/ocr/${name}.json`, import.meta.url), 'utf8'));

describe('document recognition', () => {
  let server;
  let token;
  let n = 0;
  before(async () => {
    server = await startServer();
    token = await server.login();
  });
  after(() => server.stop());

  const upload = async (field, filename) => {
    const res = await uploadFile(server, token, field, filename, 'picture bytes', 'image/jpeg');
    return res.body.data.files.findLast((f) => f.field === field).id;
  };
  const start = (fields) =>
    multipart(server.base, '/api/desktop/ocr/documents', Object.entries(fields).map(([name, value]) => ({ name, value: String(value) })), { token });
  const query = (id) => call(server.base, 'GET', `/api/desktop/ocr/documents/${encodeURIComponent(id)}`, { token });
  const newId = () => `ocr-${Date.now()}${++n}-0123456789abcdef0123456789abcdef`;

  test('accepted with 202, then processing, then succeeded with the fixture fields', async () => {
    const cases = [
      ['business_license', 'license', 'scan.jpg', 'default'],
      ['id_card_front', 'idFront', 'front.jpg', 'default'],
      ['business_license', 'license', 'Sole-Trader-License.JPG', 'sole-trader-license'],
    ];
    for (const [documentType, field, filename, fixtureName] of cases) {
      const fileId = await upload(field, filename);
      const requestId = newId();
      const accepted = await start({ document_type: documentType, request_id: requestId, file_id: fileId });
      assert.equal(accepted.status, 202, filename);
      assert.equal(accepted.body.message, '识别结果确认中，请稍后查询');

      const first = await query(requestId);
      assert.equal(first.status, 200);
      assert.equal(first.body.status, 'processing', filename);
      assert.equal(first.body.data.request_id, requestId);

      const second = await query(requestId);
      assert.equal(second.status, 200);
      assert.equal(second.body.code, 0);
      assert.equal(second.body.status, 'succeeded', filename);
      assert.deepEqual(second.body.data.fields, (await fixture(fixtureName))[documentType].fields, filename);
    }
  });

  test('the same request_id continues the same recognition', async () => {
    const fileId = await upload('license', 'scan.jpg');
    const requestId = newId();
    const form = { document_type: 'business_license', request_id: requestId, file_id: fileId };
    assert.equal((await start(form)).status, 202);
    assert.equal((await start(form)).status, 202, 'a retry before any result is still pending');
    await query(requestId);
    await query(requestId);
    const retry = await start(form);
    assert.equal(retry.status, 200, 'a retry after the result answers with it');
    assert.equal(retry.body.code, 0);
    assert.equal(retry.body.data.fields.company_name, (await fixture('default')).business_license.fields.company_name);
    const reused = await start({ ...form, document_type: 'id_card_front' });
    assert.equal(reused.status, 409, 'one request_id never names two recognitions');
  });

  test('an unreadable picture ends as failed, with a message', async () => {
    const fileId = await upload('idFront', 'blurry.png');
    const requestId = newId();
    assert.equal((await start({ document_type: 'id_card_front', request_id: requestId, file_id: fileId })).status, 202);
    assert.equal((await query(requestId)).body.status, 'processing');
    const done = await query(requestId);
    assert.equal(done.body.status, 'failed');
    assert.equal(done.body.message, (await fixture('blurry')).id_card_front.message);
    assert.equal(done.body.data.fields, undefined);
    const retry = await start({ document_type: 'id_card_front', request_id: requestId, file_id: fileId });
    assert.equal(retry.status, 422);
    assert.equal(retry.body.message, done.body.message);
  });

  test('bad recognition requests are refused with a message', async () => {
    const fileId = await upload('license', 'scan.jpg');
    const cases = [
      ['unknown document type', { document_type: 'passport', request_id: newId(), file_id: fileId }, 400],
      ['no request id', { document_type: 'business_license', file_id: fileId }, 400],
      ['request id with a slash', { document_type: 'business_license', request_id: 'a/b', file_id: fileId }, 400],
      ['no file id', { document_type: 'business_license', request_id: newId() }, 400],
      ['file id not a number', { document_type: 'business_license', request_id: newId(), file_id: 'f-1' }, 400],
      ['file that does not exist', { document_type: 'business_license', request_id: newId(), file_id: 987654 }, 404],
    ];
    for (const [label, form, status] of cases) {
      const res = await start(form);
      assert.equal(res.status, status, label);
      assert.ok(res.body.message, label);
    }
    const unknown = await query('ocr-never-started');
    assert.equal(unknown.status, 404);
    assert.equal(unknown.body.message, '识别请求不存在');
    const json = await call(server.base, 'POST', '/api/desktop/ocr/documents', { token, json: { document_type: 'business_license' } });
    assert.equal(json.status, 415);
  });

  test('a deleted file keeps its started recognition', async () => {
    const fileId = await upload('license', 'scan.jpg');
    const requestId = newId();
    await start({ document_type: 'business_license', request_id: requestId, file_id: fileId });
    await call(server.base, 'POST', '/api/account/profile/files/delete', { token, json: { id: fileId } });
    await query(requestId);
    assert.equal((await query(requestId)).body.status, 'succeeded');
  });
});

test('recognition jobs survive a restart', async () => {
  const server = await startServer({ args: ['--ocr-pending-polls', '0'] });
  try {
    const token = await server.login();
    const up = await uploadFile(server, token, 'license', 'scan.jpg', 'x', 'image/jpeg');
    const fileId = up.body.data.files[0].id;
    const res = await multipart(server.base, '/api/desktop/ocr/documents', [
      { name: 'document_type', value: 'business_license' },
      { name: 'request_id', value: 'ocr-restart-1' },
      { name: 'file_id', value: String(fileId) },
    ], { token });
    assert.equal(res.status, 202, 'always pending first');
    await server.stop({ keepData: true });
    const again = await startServer({ args: ['--ocr-pending-polls', '0'], dataDir: server.dataDir });
    try {
      const done = await call(again.base, 'GET', '/api/desktop/ocr/documents/ocr-restart-1', { token });
      assert.equal(done.body.status, 'succeeded', 'no processing answer with --ocr-pending-polls 0');
    } finally {
      await again.stop();
    }
  } finally {
    await server.stop();
  }
});
