import fs from 'node:fs';
import path from 'node:path';
import { startMarketplace } from '../../../sim/marketplace/src/server.js';
import { encryptToEnvelope } from '../../src/data/envelope.js';
import { startAgent, openEvents, tempHome } from './agent.js';

export const MERCHANT = {
  company: { companyName: '深圳市星河贸易有限公司', creditCode: '91440300MA5G123456', registeredAddress: '广东省深圳市南山区科技园1号' },
  legal_person: { name: '李四', phone: '13800000000', email: 'boss@example.com', idCard: '440301199001011234' },
};

export function profileDoc(fileUrl, company = MERCHANT.company) {
  return {
    savedAt: new Date().toISOString(),
    detail: {
      code: 0,
      msg: '成功',
      data: {
        profile: { ...MERCHANT, company },
        files: [
          { id: 1, field: 'license', scope: 'common', url: fileUrl(1) },
          { id: 2, field: 'idFront', scope: 'common', url: fileUrl(2) },
          { id: 3, field: 'idBack', scope: 'common', url: fileUrl(3) },
        ],
      },
    },
  };
}

// A marketplace stand-in plus a headless agent whose HOME holds a data key
// and an encrypted Profile.json pointing at the stand-in's files.
export async function e2eSetup({ sim: simOpts = {}, sharedSim, company, home = tempHome(), env = {} } = {}) {
  const sim = sharedSim || (await startMarketplace(simOpts));
  const keyHex = 'ab'.repeat(32);
  fs.mkdirSync(path.join(home, '.store-agent'), { recursive: true });
  fs.writeFileSync(path.join(home, '.store-agent', 'agent-data-key'), keyHex);
  const handover = path.join(home, 'handover');
  fs.mkdirSync(handover, { recursive: true });
  fs.writeFileSync(path.join(handover, 'Profile.json'),
    `${encryptToEnvelope(JSON.stringify(profileDoc(sim.fileUrl, company)), Buffer.from(keyHex, 'hex'))}\n`);
  fs.writeFileSync(path.join(handover, 'data.json'), JSON.stringify({ phone: '13800000000', email: 'boss@example.com' }));
  const sitesFile = path.join(home, 'sites.json');
  fs.writeFileSync(sitesFile, JSON.stringify(sim.sitesConfig()));
  const a = await startAgent({
    env: { HOME: home, AGENT_HEADLESS: '1', AGENT_SITES_FILE: sitesFile, ...env },
    overrides: { dataDir: path.join(home, 'data'), profileDir: handover },
  });
  const merchantOptions = { merchantApiBaseUrl: `${sim.origin}/backend`, merchantToken: sim.opts.merchantToken };

  return {
    sim,
    a,
    home,
    merchantOptions,
    page: () => a.agent.browser.currentPage(),
    async start(platform, options) {
      const res = await a.post('/api/session/start', { platform, materialId: null, operatorId: null, options });
      if (res.body.code !== 0) throw new Error(res.text);
      const ev = openEvents(a.port, res.body.data.sessionId);
      await ev.opened;
      const logs = await a.get(`/api/session/logs?sessionId=${res.body.data.sessionId}&limit=1000`);
      ev.preload(logs.body.data.items.map(({ id: _id, ...item }) => item));
      return { id: res.body.data.sessionId, ev };
    },
    waiting: (ev, code) => ev.next((e) => e.event === 'session.waiting_user' && e.payload.stepCode === code, 45000),
    done: (ev, since = 0) => ev.next((e) => ['session.completed', 'session.failed'].includes(e.event), 60000, since),
    async close({ keepHome = false } = {}) {
      await a.agent.close('test');
      if (!sharedSim) await sim.close();
      if (!keepHome) fs.rmSync(home, { recursive: true, force: true });
    },
  };
}
