import { AgentError } from '../errors.js';

export function send(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
  });
  res.end(text);
}

export function ok(res, data = {}) {
  send(res, 200, { code: 0, data, message: 'ok' });
}

export function fail(res, status, message) {
  send(res, status, { code: status, data: {}, message });
}

// Reads a JSON object body, refusing oversized or malformed ones before the
// handler sees them.
export function readJson(req, maxBytes) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    if (Number.isFinite(declared) && declared > maxBytes) {
      reject(new AgentError(413, `请求体过大（上限 ${maxBytes} 字节）`));
      return;
    }
    const chunks = [];
    let size = 0;
    let tooBig = false;
    req.on('data', (chunk) => {
      if (tooBig) return;
      size += chunk.length;
      if (size > maxBytes) {
        tooBig = true;
        reject(new AgentError(413, `请求体过大（上限 ${maxBytes} 字节）`));
        return;
      }
      chunks.push(chunk);
    });
    req.on('error', reject);
    req.on('end', () => {
      if (tooBig) return;
      const text = Buffer.concat(chunks).toString('utf8').trim();
      if (!text) return resolve({});
      let value;
      try {
        value = JSON.parse(text);
      } catch {
        return reject(new AgentError(400, '请求体不是有效的 JSON'));
      }
      if (value === null || typeof value !== 'object' || Array.isArray(value)) {
        return reject(new AgentError(400, '请求体必须是 JSON 对象'));
      }
      resolve(value);
    });
  });
}
