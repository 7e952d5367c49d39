// The agent's answer shape: {code, data, message}; code 0 is success.
export function send(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-store',
  });
  res.end(text);
}

export const ok = (res, data = {}, message = 'ok', status = 200) => send(res, status, { code: 0, data, message });
export const fail = (res, status, message, code = status) => send(res, status, { code, data: {}, message });
