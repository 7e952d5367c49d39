import { createReadStream, createWriteStream } from 'node:fs';
import { rename, unlink } from 'node:fs/promises';
import { once } from 'node:events';
import { finished, pipeline } from 'node:stream/promises';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { boundaryOf, MultipartError, readMultipart } from '../multipart.js';
import { cleanFileName, publicFiles } from '../file-entries.js';
import { HttpError, isPlainObject, ok, readJson } from '../http-util.js';
import { mimeFor } from '../mime.js';

function fileSink(tmpPath, rec, maxFileBytes) {
  const ws = createWriteStream(tmpPath, { flags: 'wx', mode: 0o600 });
  ws.on('error', (err) => {
    rec.error = err;
  });
  rec.ws = ws;
  return {
    async write(buf) {
      if (rec.error) throw rec.error;
      rec.size += buf.length;
      // past the limit the rest is read and dropped so the client still gets an answer
      if (rec.size > maxFileBytes) return;
      if (!ws.write(buf)) await once(ws, 'drain');
    },
    async end() {
      ws.end();
      await finished(ws);
    },
  };
}

const discard = { write() {}, end() {} };

function megabytes(bytes) {
  const mb = bytes / (1024 * 1024);
  return Number.isInteger(mb) ? `${mb}MB` : `${mb.toFixed(1)}MB`;
}

// POST /api/account/profile/files/{field}, multipart with file parts named "files"
export async function uploadFile(ctx, req, res, { field }) {
  const boundary = boundaryOf(req.headers['content-type']);
  if (!boundary) throw new HttpError(415, '请使用 multipart/form-data 上传文件');
  const maxFileBytes = ctx.options.maxFileBytes;
  const received = [];

  const cleanup = () =>
    Promise.all(
      received.map(async (rec) => {
        rec.ws?.destroy();
        await unlink(rec.tmpPath).catch(() => {});
      }),
    );

  try {
    await readMultipart(
      req,
      boundary,
      (part) => {
        if (part.name !== 'files' || part.filename === null) return discard;
        const rec = {
          tmpPath: join(ctx.store.tmpDir, `${randomBytes(8).toString('hex')}.part`),
          name: cleanFileName(part.filename),
          declared: part.contentType,
          size: 0,
        };
        received.push(rec);
        return fileSink(rec.tmpPath, rec, maxFileBytes);
      },
      { maxBytes: maxFileBytes * 4 + 1024 * 1024 },
    );
  } catch (err) {
    await cleanup();
    if (err instanceof MultipartError) {
      throw new HttpError(err.status, err.status === 413 ? `文件不能超过 ${megabytes(maxFileBytes)}` : err.message, {
        headers: err.status === 413 ? { connection: 'close' } : {},
      });
    }
    throw err;
  }

  if (received.length === 0) {
    throw new HttpError(400, '未收到文件，请使用字段 files 上传');
  }
  if (received.some((rec) => rec.size > maxFileBytes)) {
    await cleanup();
    throw new HttpError(413, `文件不能超过 ${megabytes(maxFileBytes)}`);
  }
  if (received.some((rec) => rec.size === 0)) {
    await cleanup();
    throw new HttpError(400, '文件内容为空');
  }

  const { store, merchant } = ctx;
  const now = new Date().toISOString();
  const added = [];
  for (const rec of received) {
    const id = store.allocateFileId();
    await rename(rec.tmpPath, store.blobPath(id));
    added.push({
      id,
      name: rec.name,
      original_name: rec.name,
      size: rec.size,
      mime: mimeFor(rec.name, rec.declared),
      field,
      scope: 'common',
      platform: '',
      category: 'base',
      created_at: now,
    });
  }
  // A slot holds one material: a new upload replaces what the field held.
  const replaced = merchant.files.filter((f) => f.field === field && f.scope === 'common');
  merchant.files = merchant.files.filter((f) => !replaced.includes(f)).concat(added);
  await store.persist();
  await Promise.all(replaced.map((f) => store.removeBlob(f.id)));

  ok(res, { files: publicFiles(merchant, ctx.baseUrl), uploaded: added.map((f) => f.id) }, '上传成功');
}

function parseFileId(raw) {
  if (typeof raw === 'number' && Number.isSafeInteger(raw) && raw > 0) return raw;
  if (typeof raw === 'string' && /^\s*\d{1,15}\s*$/.test(raw)) return Number(raw);
  return null;
}

// POST /api/account/profile/files/delete with {"id": …}
export async function deleteFile(ctx, req, res) {
  const body = await readJson(req);
  if (!isPlainObject(body) || body.id === undefined || body.id === null || body.id === '') {
    throw new HttpError(400, '缺少文件 id');
  }
  const id = parseFileId(body.id);
  const { store, merchant } = ctx;
  const entry = id === null ? null : merchant.files.find((f) => f.id === id);
  if (!entry) throw new HttpError(404, '文件不存在');
  merchant.files = merchant.files.filter((f) => f !== entry);
  await store.persist();
  await store.removeBlob(entry.id);
  ok(res, { id: entry.id }, '删除成功');
}

function contentDisposition(name) {
  const ascii = name.replace(/[^\x20-\x7e]|["\\]/g, '_');
  return `inline; filename="${ascii}"; filename*=UTF-8''${encodeURIComponent(name)}`;
}

// GET /api/account/profile/file?id=N
export async function downloadFile(ctx, req, res, params, url) {
  const raw = url.searchParams.get('id');
  if (raw === null || raw.trim() === '') throw new HttpError(400, '缺少文件 id');
  const id = parseFileId(raw);
  // another merchant's file answers exactly like a missing one
  const entry = id === null ? null : ctx.merchant.files.find((f) => f.id === id);
  if (!entry) throw new HttpError(404, '文件不存在');

  const stream = createReadStream(ctx.store.blobPath(entry.id));
  try {
    await once(stream, 'open');
  } catch {
    throw new HttpError(404, '文件不存在');
  }
  res.writeHead(200, {
    'content-type': entry.mime,
    'content-length': entry.size,
    'content-disposition': contentDisposition(entry.name),
    'cache-control': 'private, no-store',
    'x-content-type-options': 'nosniff',
  });
  if (req.method === 'HEAD') {
    stream.destroy();
    res.end();
    return;
  }
  await pipeline(stream, res).catch(() => {});
}
