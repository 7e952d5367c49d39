// The entry of a stand-in and its listening socket.
import { readFile } from 'node:fs/promises';

// Reads the options (a bad command line exits 2 with the usage), loads the fault rules file,
// starts the stand-in, prints its start lines — the first is "LISTENING <base address>", so
// scripts and tests can start it on port 0 and read where it landed — and closes it on SIGINT
// or SIGTERM.
export function runStandIn({ name, usage, parseArgs, start, startLines }) {
  async function main() {
    let opts;
    try {
      opts = parseArgs(process.argv.slice(2));
    } catch (err) {
      process.stderr.write(`${err.message}\n${usage}\n`);
      process.exit(2);
    }
    if (opts.help) {
      process.stdout.write(`${usage}\n`);
      return;
    }
    if (opts.faultsFile) {
      const parsed = JSON.parse(await readFile(opts.faultsFile, 'utf8'));
      opts.faultRules = Array.isArray(parsed) ? parsed : parsed.rules;
    }
    const running = await start(opts);
    process.stdout.write([...startLines(running, opts), ''].join('\n'));

    let stopping = false;
    const stop = async () => {
      if (stopping) return;
      stopping = true;
      await running.close().catch(() => {});
      process.exit(0);
    };
    process.on('SIGINT', stop);
    process.on('SIGTERM', stop);
  }

  main().catch((err) => {
    process.stderr.write(`${name} failed to start: ${err?.stack || err}\n`);
    process.exit(1);
  });
}

// Resolves once `server` listens, rejects when it cannot.
export function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
}
