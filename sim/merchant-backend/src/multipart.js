// Streaming multipart/form-data reader. Part bodies are handed to a sink chunk
// by chunk, so a large upload never sits in memory as a whole.

export class MultipartError extends Error {
  constructor(message, status = 400) {
    super(message);
    this.status = status;
  }
}

const MAX_HEADER_BYTES = 16 * 1024;
const CRLF = Buffer.from('\r\n');
const HEADER_END = Buffer.from('\r\n\r\n');

export function boundaryOf(contentType) {
  if (!contentType) return null;
  const [type, ...params] = contentType.split(';');
  if (type.trim().toLowerCase() !== 'multipart/form-data') return null;
  for (const param of params) {
    const eq = param.indexOf('=');
    if (eq < 0) continue;
    if (param.slice(0, eq).trim().toLowerCase() !== 'boundary') continue;
    let value = param.slice(eq + 1).trim();
    if (value.startsWith('"') && value.endsWith('"')) value = value.slice(1, -1);
    return value && value.length <= 70 ? value : null;
  }
  return null;
}

function parseParams(text) {
  // key=value pairs after the first ';', with quoted values and RFC 5987 key*=
  const params = {};
  const re = /;\s*([^=;\s]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^;]*))/g;
  let m;
  while ((m = re.exec(text))) {
    const key = m[1].toLowerCase();
    // only \" and \\ are escapes: clients send Windows paths with bare backslashes
    const raw = m[2] !== undefined ? m[2].replace(/\\(["\\])/g, '$1') : m[3].trim();
    if (key.endsWith('*')) {
      const ext = /^([^']*)'[^']*'(.*)$/.exec(raw);
      if (ext) {
        try {
          params[key.slice(0, -1)] = decodeURIComponent(ext[2]);
        } catch {
          // keep the plain form when the encoded one is broken
        }
      }
    } else if (!(key in params)) {
      params[key] = raw;
    }
  }
  return params;
}

function parseHeaders(block) {
  const headers = {};
  for (const line of block.toString('utf8').split('\r\n')) {
    const colon = line.indexOf(':');
    if (colon <= 0) continue;
    headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  const disposition = headers['content-disposition'] || '';
  const params = parseParams(disposition);
  return {
    name: params.name ?? null,
    filename: params.filename ?? null,
    contentType: headers['content-type'] || null,
    headers,
  };
}

/**
 * Reads `stream` as multipart with `boundary`. For each part `onPart(part)` is
 * awaited and returns a sink { write(buf), end() } (both may return promises).
 * `maxBytes` bounds the whole body; past it a 413 MultipartError is thrown.
 */
export async function readMultipart(stream, boundary, onPart, { maxBytes = Infinity } = {}) {
  const delimiter = Buffer.from(`\r\n--${boundary}`);
  // The first delimiter has no leading CRLF; pretending it does keeps one rule.
  let buf = CRLF;
  let state = 'preamble';
  let sink = null;
  let total = 0;

  for await (const chunk of stream) {
    total += chunk.length;
    if (total > maxBytes) throw new MultipartError('请求体过大', 413);
    buf = buf.length ? Buffer.concat([buf, chunk]) : chunk;

    for (;;) {
      if (state === 'preamble') {
        const idx = buf.indexOf(delimiter);
        if (idx < 0) {
          buf = buf.subarray(Math.max(0, buf.length - delimiter.length + 1));
          break;
        }
        buf = buf.subarray(idx + delimiter.length);
        state = 'after-delimiter';
      }
      if (state === 'after-delimiter') {
        if (buf.length < 2) break;
        if (buf[0] === 0x2d && buf[1] === 0x2d) {
          state = 'done';
          buf = Buffer.alloc(0);
          break;
        }
        // tolerate transport padding before the CRLF
        const eol = buf.indexOf(CRLF);
        if (eol < 0) {
          if (buf.length > 256) throw new MultipartError('multipart 格式错误');
          break;
        }
        buf = buf.subarray(eol + 2);
        state = 'headers';
      }
      if (state === 'headers') {
        const idx = buf.indexOf(HEADER_END);
        if (idx < 0) {
          if (buf.length > MAX_HEADER_BYTES) throw new MultipartError('multipart 头部过长');
          break;
        }
        const part = parseHeaders(buf.subarray(0, idx));
        buf = buf.subarray(idx + HEADER_END.length);
        sink = await onPart(part);
        state = 'body';
      }
      if (state === 'body') {
        const idx = buf.indexOf(delimiter);
        if (idx < 0) {
          // keep just enough bytes to recognise a delimiter split across chunks
          const safe = buf.length - delimiter.length + 1;
          if (safe > 0) {
            await sink.write(buf.subarray(0, safe));
            buf = buf.subarray(safe);
          }
          break;
        }
        await sink.write(buf.subarray(0, idx));
        await sink.end();
        sink = null;
        buf = buf.subarray(idx + delimiter.length);
        state = 'after-delimiter';
        continue;
      }
      break;
    }
    if (state === 'done') {
      // drain any epilogue without keeping it
      buf = Buffer.alloc(0);
    }
  }
  if (state !== 'done') throw new MultipartError('multipart 请求体不完整');
}
