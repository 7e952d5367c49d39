import { STATUS_CODES } from 'node:http';

// Writes an app-facing answer, misbehaving the way CDNs and captive portals
// do when the effects ask for it. `entry` is the request-log entry; it learns
// how many body bytes went out and how the answer ended.

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// An endless answer still ends by itself, so a client that never leaves cannot keep this going.
export const ENDLESS_LIMITS = { bytes: 512 * 1024 * 1024, ms: 60000 };
const FILLER = Buffer.alloc(64 * 1024, 0x20);

export function errorPage(status) {
  const title = `${status} ${STATUS_CODES[status] ?? 'Error'}`;
  return `<html>\r\n<head><title>${title}</title></head>\r\n<body>\r\n<center><h1>${title}</h1></center>\r\n<hr><center>edge</center>\r\n</body>\r\n</html>\r\n`;
}

// What a hotel or airport network answers in place of the file.
export const PORTAL_PAGE =
  '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Network sign-in</title></head>\n' +
  '<body><h1>Sign in to continue</h1><p>Please accept the terms of use to access the internet.</p></body></html>\n';

/** Replaces the real answer where the effects say so. */
function shapeAnswer(answer, fx) {
  let { status, headers, body } = answer;
  if (fx.redirect !== undefined) {
    return { status: fx.status, headers: { location: fx.redirect, 'content-type': 'text/html' }, body: Buffer.from(errorPage(fx.status)) };
  }
  if (fx.html) {
    body = Buffer.from(PORTAL_PAGE);
    headers = { ...headers, 'content-type': 'text/html; charset=utf-8' };
  } else if (fx.body !== undefined) {
    body = Buffer.from(fx.body);
    headers = { ...headers, 'content-type': 'text/plain; charset=utf-8' };
  } else if (fx.status !== undefined && fx.status >= 400) {
    body = Buffer.from(errorPage(fx.status));
    headers = { ...headers, 'content-type': 'text/html' };
  }
  if (fx.status !== undefined) status = fx.status;
  if (fx.contentType !== undefined) headers = { ...headers, 'content-type': fx.contentType };
  if (fx.corrupt && body.length) {
    // Same length, one byte off: only the digest can tell.
    body = Buffer.from(body);
    body[body.length >> 1] ^= 0xff;
  }
  return { status, headers, body };
}

function write(res, chunk) {
  return new Promise((resolve) => {
    const done = () => {
      res.off('close', done);
      resolve();
    };
    res.once('close', done);
    res.write(chunk, done);
  });
}

/**
 * answer: {status, headers, body: Buffer}. Resolves once the answer is
 * written, cut or left hanging.
 */
export async function deliver(req, res, entry, answer, fx) {
  req.resume();
  if (fx.delayMs) {
    await sleep(fx.delayMs);
    if (res.destroyed) return;
  }
  if (fx.hang) {
    entry.outcome = 'hang';
    return;
  }
  const { status, headers, body } = shapeAnswer(answer, fx);
  const head = { ...headers };
  if (fx.chunked || fx.endless) head['transfer-encoding'] = 'chunked';
  else head['content-length'] = body.length;
  res.writeHead(status, head);
  if (req.method === 'HEAD') {
    res.end();
    return;
  }

  const limit = fx.cut === undefined ? body.length : Math.min(body.length, fx.cut === true ? body.length >> 1 : fx.cut);
  const step = fx.trickle ? fx.trickle.chunkBytes : 64 * 1024;
  for (let off = 0; off < limit; off += step) {
    if (res.destroyed) return;
    const piece = body.subarray(off, Math.min(limit, off + step));
    entry.bytes += piece.length;
    await write(res, piece);
    if (fx.trickle && off + step < limit) await sleep(fx.trickle.delayMs);
  }
  if (res.destroyed) return;
  if (fx.endless) {
    // The real answer, then blanks as fast as the client takes them: valid JSON, were it ever to end.
    const started = Date.now();
    while (!res.destroyed && entry.bytes < ENDLESS_LIMITS.bytes && Date.now() - started < ENDLESS_LIMITS.ms) {
      entry.bytes += FILLER.length;
      await write(res, FILLER);
    }
    if (res.destroyed) return;
    entry.outcome = 'cut';
    res.socket?.destroySoon();
    return;
  }
  if (fx.cut !== undefined) {
    // The headers promised the whole body; end the connection short of it.
    entry.outcome = 'cut';
    res.flushHeaders();
    res.socket?.destroySoon();
    return;
  }
  res.end();
}
