import { WebSocketServer } from 'ws';

export const SOCKET_PATH = /^\/ws\/session\/([A-Za-z0-9-]{1,64})$/;

const REASONS = { 401: 'Unauthorized', 403: 'Forbidden', 404: 'Not Found', 503: 'Service Unavailable' };

// Answers an upgrade with a plain HTTP envelope instead of switching protocols.
export function rejectUpgrade(socket, status, message) {
  const body = JSON.stringify({ code: status, data: {}, message });
  socket.end(
    `HTTP/1.1 ${status} ${REASONS[status] || 'Error'}\r\nContent-Type: application/json; charset=utf-8\r\n` +
      `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`,
  );
}

// The event sockets, one set per session, plus the faults a test can ask for:
// dropping every open socket and turning away the next few upgrades.
export function createSocketHub() {
  const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 });
  const subscribers = new Map();
  let refusal = { times: 0, mode: 'refuse', status: 503 };

  const all = () => [...subscribers.values()].flatMap((set) => [...set]);

  function accept(req, socket, head, sessionId, then = () => {}) {
    wss.handleUpgrade(req, socket, head, (ws) => {
      let set = subscribers.get(sessionId);
      if (!set) subscribers.set(sessionId, (set = new Set()));
      set.add(ws);
      ws.on('close', () => {
        set.delete(ws);
        if (set.size === 0 && subscribers.get(sessionId) === set) subscribers.delete(sessionId);
      });
      ws.on('error', () => {});
      // one-way, like the agent's: incoming frames are ignored
      ws.on('message', () => {});
      then(ws);
    });
  }

  return {
    // Either accepts the upgrade or plays the pending refusal.
    upgrade(req, socket, head, sessionId) {
      if (refusal.times <= 0) return accept(req, socket, head, sessionId);
      refusal.times -= 1;
      if (refusal.mode === 'reset') return socket.destroy();
      if (refusal.mode === 'close') return accept(req, socket, head, sessionId, (ws) => ws.close(1011, 'scripted close'));
      return rejectUpgrade(socket, refusal.status, 'Agent 暂时无法建立事件连接');
    },

    publish(sessionId, frame) {
      const set = subscribers.get(sessionId);
      if (!set) return;
      for (const ws of set) if (ws.readyState === ws.OPEN) ws.send(frame);
    },

    refuseNext(next) {
      refusal = { ...next };
      return refusal.times;
    },

    // "terminate" cuts the TCP connection without a closing handshake, the way
    // a crashed agent would; "close" says goodbye properly.
    drop(mode = 'terminate', code = 1001) {
      const sockets = all();
      for (const ws of sockets) {
        if (mode === 'close') ws.close(code, 'dropped');
        else ws.terminate();
      }
      return sockets.length;
    },

    counts() {
      return Object.fromEntries([...subscribers].map(([id, set]) => [id, set.size]));
    },

    close() {
      for (const ws of all()) ws.terminate();
      subscribers.clear();
      wss.close();
    },
  };
}
