#!/usr/bin/env node
// Entry point. The first stdout line is "LISTENING <base address>" so that
// test harnesses can start the server on port 0 and read where it landed.
import { readFile } from 'node:fs/promises';
import { startBackend } from './app.js';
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
  if (opts.faultsFile) {
    const parsed = JSON.parse(await readFile(opts.faultsFile, 'utf8'));
    opts.faultRules = Array.isArray(parsed) ? parsed : parsed.rules;
  }
  const backend = await startBackend(opts);
  process.stdout.write(
    [
      `LISTENING ${backend.baseUrl}`,
      `DEMO_USERNAME ${backend.demo.username}`,
      `DEMO_PASSWORD ${backend.demo.password}`,
      ...backend.deviceCodes.map((code) => `DEVICE ${code}`),
      `DATA ${opts.dataDir}`,
      `CONTROL ${opts.control ? 'on' : 'off'}`,
      '',
    ].join('\n'),
  );

  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await backend.close().catch(() => {});
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

main().catch((err) => {
  process.stderr.write(`merchant backend failed to start: ${err?.stack || err}\n`);
  process.exit(1);
});
