import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Readable } from 'node:stream';
import { boundaryOf, MultipartError, readMultipart } from '../src/multipart.js';

const B = 'xYz123';

function body(parts, { preamble = '', epilogue = '' } = {}) {
  const pieces = [Buffer.from(preamble)];
  for (const p of parts) {
    pieces.push(Buffer.from(`--${B}\r\n${p.head}\r\n\r\n`), Buffer.from(p.data), Buffer.from('\r\n'));
  }
  pieces.push(Buffer.from(`--${B}--\r\n${epilogue}`));
  return Buffer.concat(pieces);
}

function chunked(buf, size) {
  const out = [];
  for (let i = 0; i < buf.length; i += size) out.push(buf.subarray(i, i + size));
  return Readable.from(out);
}

async function collect(stream, opts) {
  const parts = [];
  await readMultipart(
    stream,
    B,
    (part) => {
      const entry = { ...part, chunks: [] };
      parts.push(entry);
      return { write: (b) => entry.chunks.push(Buffer.from(b)), end: () => (entry.data = Buffer.concat(entry.chunks)) };
    },
    opts,
  );
  return parts;
}

// Content that looks like a delimiter without being one is the usual trap.
const tricky = Buffer.concat([Buffer.from(`a\r\n--${B.slice(0, 4)}\r\n--xY`), Buffer.from([0, 255, 13, 10, 45, 45]), Buffer.from('end')]);
const sample = body(
  [
    { head: 'Content-Disposition: form-data; name="document_type"', data: 'business_license' },
    { head: 'Content-Disposition: form-data; name="files"; filename="营业执照.jpg"\r\nContent-Type: image/jpeg', data: tricky },
    { head: 'Content-Disposition: form-data; name="empty"; filename="e.txt"', data: '' },
  ],
  { preamble: 'ignored preamble\r\n', epilogue: 'ignored epilogue' },
);

test('parts come out identical however the body is chunked', async () => {
  for (const size of [1, 2, 3, 7, B.length + 3, 64, sample.length]) {
    const parts = await collect(chunked(sample, size));
    assert.equal(parts.length, 3, `chunk size ${size}`);
    assert.equal(parts[0].name, 'document_type');
    assert.equal(parts[0].filename, null);
    assert.equal(parts[0].data.toString(), 'business_license');
    assert.equal(parts[1].filename, '营业执照.jpg');
    assert.equal(parts[1].contentType, 'image/jpeg');
    assert.deepEqual(parts[1].data, tricky, `chunk size ${size}`);
    assert.equal(parts[2].data.length, 0);
  }
});

test('disposition parameters: quoting, escapes and the encoded filename form', async () => {
  const cases = [
    ['form-data; name="files"; filename="a b.png"', 'a b.png'],
    ['form-data; name=files; filename=plain.pdf', 'plain.pdf'],
    ['form-data; name="files"; filename="say \\"hi\\".jpg"', 'say "hi".jpg'],
    ["form-data; name=\"files\"; filename=\"fallback.jpg\"; filename*=UTF-8''%E8%BA%AB%E4%BB%BD%E8%AF%81.jpg", '身份证.jpg'],
  ];
  for (const [disposition, filename] of cases) {
    const parts = await collect(chunked(body([{ head: `Content-Disposition: ${disposition}`, data: 'x' }]), 5));
    assert.equal(parts[0].name, 'files', disposition);
    assert.equal(parts[0].filename, filename, disposition);
  }
});

test('broken bodies are refused', async () => {
  const whole = body([{ head: 'Content-Disposition: form-data; name="files"; filename="a"', data: 'abcdef' }]);
  const cases = [
    ['cut inside a part', whole.subarray(0, whole.length - 20), 400],
    ['no closing delimiter', whole.subarray(0, whole.indexOf(`--${B}--`)), 400],
    ['no delimiter at all', Buffer.from('just text'), 400],
    ['over the byte limit', whole, 413, { maxBytes: 40 }],
  ];
  for (const [label, buf, status, opts] of cases) {
    await assert.rejects(collect(chunked(buf, 8), opts), (err) => err instanceof MultipartError && err.status === status, label);
  }
});

test('boundary is read from the content type', () => {
  assert.equal(boundaryOf('multipart/form-data; boundary=abc'), 'abc');
  assert.equal(boundaryOf('Multipart/Form-Data; charset=utf-8; boundary="q u"'), 'q u');
  assert.equal(boundaryOf('application/json'), null);
  assert.equal(boundaryOf('multipart/form-data'), null);
  assert.equal(boundaryOf(undefined), null);
});
