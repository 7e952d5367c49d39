import { WebSocketServer } from 'ws';
import { refusal } from './guard.js';

const PATH = /^\/ws\/session\/([A-Za-z0-9-]{1,64})$/;

// How many of a session's latest log entries a new socket gets first.
export const REPLAY_ENTRIES = 100;

function reject(socket, status, message) {
  const body = JSON.stringify({ code: status, data: {}, message });
  const reason = { 401: 'Unauthorized', 403: 'Forbidden', 404: 'Not Found' }[status] || 'Bad Request';
  // hang up once the answer is out rather than read whatever follows
  socket.end(
    `HTTP/1.1 ${status} ${reason}\r\nContent-Type: application/json; charset=utf-8\r\n` +
      `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`,
    () => socket.destroy(),
  );
}

// Event socket per session: every engine event for that session goes to every
// socket open on it, as one JSON text frame. A new socket first gets the
// session's recent entries: the app can only connect after the start answer,
// by which time session.started has gone out. The app drops entries it has
// already seen by time, event and text.
export function attachEventSocket({ server, engine, tokenFn, port, logger }) {
  const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 });
  const subscribers = new Map();

  server.on('upgrade', (req, socket, head) => {
    socket.on('error', () => {});
    const deny = refusal(req, port(), tokenFn);
    if (deny) return reject(socket, deny.status, deny.message);
    let pathname = '';
    try {
      pathname = new URL(req.url, 'http://127.0.0.1').pathname;
    } catch {
      // fall through to the not-found answer
    }
    const m = PATH.exec(pathname);
    if (!m) return reject(socket, 404, '接口不存在');
    const sessionId = m[1];
    if (!engine.sessions.has(sessionId)) return reject(socket, 404, '会话不存在');
    wss.handleUpgrade(req, socket, head, (ws) => {
      // replayed and subscribed in one go, so no entry is missed or sent twice
      const missed = engine.sessions.get(sessionId)?.logs.slice(-REPLAY_ENTRIES) ?? [];
      for (const { id: _id, ...entry } of missed) ws.send(JSON.stringify(entry));
      let set = subscribers.get(sessionId);
      if (!set) subscribers.set(sessionId, (set = new Set()));
      set.add(ws);
      ws.on('close', () => {
        set.delete(ws);
        if (set.size === 0) subscribers.delete(sessionId);
      });
      ws.on('error', (err) => logger.warn(`事件连接错误：${err.message}`));
      // the socket is one-way; incoming frames are ignored
      ws.on('message', () => {});
    });
  });

  return {
    publish(sessionId, entry) {
      const set = subscribers.get(sessionId);
      if (!set) return;
      const frame = JSON.stringify(entry);
      for (const ws of set) if (ws.readyState === ws.OPEN) ws.send(frame);
    },
    close() {
      for (const set of subscribers.values()) for (const ws of set) ws.terminate();
      subscribers.clear();
      wss.close();
    },
  };
}
