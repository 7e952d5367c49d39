// Every request, in order of arrival. An entry is created when the request
// arrives, so a request left hanging is visible while it hangs.

const KEEP = 10000;

export class RequestLog {
  constructor() {
    this.entries = [];
    this.seq = 0;
  }

  open(req, pathname, control) {
    const entry = {
      seq: ++this.seq,
      at: new Date().toISOString(),
      method: req.method,
      path: pathname,
      query: req.url.includes('?') ? req.url.slice(req.url.indexOf('?') + 1) : '',
      control,
      userAgent: req.headers['user-agent'] ?? null,
      accept: req.headers.accept ?? null,
      status: null,
      bytes: 0,
      // open → complete | cut | hang | aborted (the client left before the end)
      outcome: 'open',
      faults: [],
      ms: null,
    };
    this.entries.push(entry);
    if (this.entries.length > KEEP) this.entries.splice(0, this.entries.length - KEEP);
    return entry;
  }

  clear() {
    this.entries = [];
  }

  list({ all = false } = {}) {
    return this.entries.filter((e) => all || !e.control).map((e) => ({ ...e, faults: [...e.faults] }));
  }
}

export function formatEntry(e) {
  const tail = e.outcome === 'complete' ? '' : ` ${e.outcome}`;
  const faults = e.faults.length ? ` faults=${e.faults.join(',')}` : '';
  return `${e.method} ${e.path} ${e.status ?? '-'} ${e.bytes}B ${e.ms}ms${tail}${faults}`;
}
