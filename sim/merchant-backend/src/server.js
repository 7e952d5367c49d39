#!/usr/bin/env node
// Entry point; prints LISTENING, the demo merchant, its device codes, DATA and CONTROL lines.
import { runStandIn } from '../../common/serve.js';
import { startBackend } from './app.js';
import { parseArgs, USAGE } from './args.js';

runStandIn({
  name: 'merchant backend',
  usage: USAGE,
  parseArgs,
  start: startBackend,
  startLines: (backend, opts) => [
    `LISTENING ${backend.baseUrl}`,
    `DEMO_USERNAME ${backend.demo.username}`,
    `DEMO_PASSWORD ${backend.demo.password}`,
    ...backend.deviceCodes.map((code) => `DEVICE ${code}`),
    `DATA ${opts.dataDir}`,
    `CONTROL ${opts.control ? 'on' : 'off'}`,
  ],
});
