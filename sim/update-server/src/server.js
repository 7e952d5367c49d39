#!/usr/bin/env node
// Entry point; prints LISTENING, MANIFEST, INSTALLER, SHA256 and CONTROL lines.
import { readFile } from 'node:fs/promises';
import { runStandIn } from '../../common/serve.js';
import { startUpdateServer } from './app.js';
import { parseArgs, USAGE } from './args.js';

runStandIn({
  name: 'update server',
  usage: USAGE,
  parseArgs,
  async start(opts) {
    if (opts.installerFile) opts.installerBytes = await readFile(opts.installerFile);
    return startUpdateServer(opts);
  },
  startLines: (server) => [
    `LISTENING ${server.baseUrl}`,
    `MANIFEST ${server.manifestUrl}`,
    `INSTALLER ${server.installer.url}`,
    `SHA256 ${server.installer.sha256}`,
    `CONTROL ${server.baseUrl}/__control/`,
  ],
});
