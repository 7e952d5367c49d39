// Diagnostic lines on stdout/stderr, which the app reads as UTF-8. Callers
// never pass option values, so tokens and passwords stay out of them.
export function createLogger(quiet = false) {
  const line = (level, msg) => `[${new Date().toISOString()}] [${level}] ${msg}`;
  return {
    info: (m) => { if (!quiet) process.stdout.write(`${line('INFO', m)}\n`); },
    warn: (m) => { if (!quiet) process.stderr.write(`${line('WARN', m)}\n`); },
    error: (m) => process.stderr.write(`${line('ERROR', m)}\n`),
  };
}
