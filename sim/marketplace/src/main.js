import fs from 'node:fs';
import { startMarketplace } from './server.js';

// Demo: serves the fixture sites and writes a sites file for AGENT_SITES_FILE.
const port = Number(process.env.SIM_MARKETPLACE_PORT || 0);
const sim = await startMarketplace({
  port,
  captcha: { tiktok: true },
  accounts: { tiktok: { 'demo@example.com': 'Demo1234!' }, shopee: { 'demo@example.com': 'Demo1234!' }, lianlian: { '13800000000': 'Demo1234!' } },
});
const out = process.env.SIM_SITES_FILE;
if (out) fs.writeFileSync(out, JSON.stringify(sim.sitesConfig(), null, 2));
process.stdout.write(`marketplace fixtures at ${sim.origin} (sign-up code ${sim.opts.signupCode})\n`);
