#!/usr/bin/env node
// Entry point. The first stdout line is "LISTENING <base address>" so that
// scripts and tests can start the server on port 0 and read where it landed.
import { readFile } from 'node:fs/promises';
import { startUpdateServer } from './app.js';
import { parseArgs, USAGE } from './args.js';

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (err) {
    process.stderr.write(`${err.message}\n${USAGE}\n`);
    process.exit(2);
  }
  if (opts.help) {
    process.stdout.write(`${USAGE}\n`);
    return;
  }
  if (opts.installerFile) opts.installerBytes = await readFile(opts.installerFile);
  if (opts.faultsFile) {
    const parsed = JSON.parse(await readFile(opts.faultsFile, 'utf8'));
    opts.faultRules = Array.isArray(parsed) ? parsed : parsed.rules;
  }
  const server = await startUpdateServer(opts);
  process.stdout.write(
    [
      `LISTENING ${server.baseUrl}`,
      `MANIFEST ${server.manifestUrl}`,
      `INSTALLER ${server.installer.url}`,
      `SHA256 ${server.installer.sha256}`,
      `CONTROL ${server.baseUrl}/__control/`,
      '',
    ].join('\n'),
  );

  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await server.close().catch(() => {});
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

main().catch((err) => {
  process.stderr.write(`update server failed to start: ${err?.stack || err}\n`);
  process.exit(1);
});
