// The marketplace stand-in for the demo: every seller site and LianLian on one loopback port, the
// sites file the agent reads, and a read-only page of what the sites received.
// node marketplace.mjs <sites file> <port> <options JSON>
import fs from 'node:fs';
import http from 'node:http';
import { startMarketplace } from '../../sim/marketplace/src/server.js';

const [sitesFile, port, optionsJson] = process.argv.slice(2);
const sim = await startMarketplace({ ...JSON.parse(optionsJson), port: Number(port) || 0 });
fs.writeFileSync(sitesFile, JSON.stringify(sim.sitesConfig(), null, 2));

const sizes = (files) => Object.fromEntries(Object.entries(files || {}).map(([k, f]) => [k, f?.size ?? 0]));
const plain = (v) => (v && typeof v === 'object' ? { ...v, files: sizes(v.files) } : v ?? null);
const view = http.createServer((req, res) => {
  const sites = {};
  const lianlian = { loggedIn: false, authorized: false, kyc: null, binding: null };
  for (const s of sim.state.sessions.values()) {
    for (const [key, p] of Object.entries(s.sites)) {
      const site = (sites[key] ??= { stages: {}, payoutBound: false });
      for (const [stage, d] of Object.entries(p.data || {})) site.stages[stage] = plain(d);
      site.payoutBound ||= Boolean(p.payoutBound);
    }
    lianlian.loggedIn ||= Boolean(s.lianlian.loggedIn);
    lianlian.authorized ||= Boolean(s.lianlian.authorized);
    lianlian.kyc ??= plain(s.lianlian.kyc);
    lianlian.binding ??= s.lianlian.binding ?? null;
  }
  // Account names only: the passwords stay in the stand-in.
  const accounts = Object.fromEntries(Object.entries(sim.state.accounts).map(([k, a]) => [k, Object.keys(a)]));
  res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
  res.end(JSON.stringify({ sites, lianlian, accounts }, null, 2));
});
view.on('error', (err) => { process.stderr.write(`${err.message}\n`); process.exit(1); });
view.listen(0, '127.0.0.1', () => process.stdout.write(
  `ORIGIN ${sim.origin}\nSIGNUP_CODE ${sim.opts.signupCode}\nSTATE http://127.0.0.1:${view.address().port}/\n`));
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => process.exit(0));
