import { fileURLToPath } from 'node:url';

export const USAGE = `Usage: node src/server.js [options]
  --port N               port on 127.0.0.1, 0 picks a free one (env MERCHANT_SIM_PORT, default 0)
  --data DIR             data folder (env MERCHANT_SIM_DATA, default .data beside package.json)
  --control              enable the /__sim/ test endpoints (env MERCHANT_SIM_CONTROL=1)
  --faults FILE          JSON file with failure rules applied from the start (env MERCHANT_SIM_FAULTS)
  --max-file-bytes N     largest accepted upload (default 10485760)
  --ocr-pending-polls N  queries a recognition stays "processing" (default 1)
  --ocr-fixtures DIR     folder of recognition results by file name
  --demo-user NAME       demo merchant's user name (default demo)
  --demo-password PW     demo merchant's password (env MERCHANT_SIM_DEMO_PASSWORD)
  --log                  one line per request on stderr`;

const DEFAULT_DATA = fileURLToPath(new URL('../.data', import.meta.url));

function integer(name, text, min) {
  if (!/^\d+$/.test(String(text))) throw new Error(`${name} needs a whole number, got "${text}"`);
  const n = Number(text);
  if (n < min) throw new Error(`${name} must be at least ${min}`);
  return n;
}

export function parseArgs(argv, env = process.env) {
  const opts = {
    port: env.MERCHANT_SIM_PORT ?? '0',
    dataDir: env.MERCHANT_SIM_DATA || DEFAULT_DATA,
    control: env.MERCHANT_SIM_CONTROL === '1',
    faultsFile: env.MERCHANT_SIM_FAULTS || null,
    demoPassword: env.MERCHANT_SIM_DEMO_PASSWORD || undefined,
  };
  const takesValue = {
    '--port': 'port',
    '--data': 'dataDir',
    '--faults': 'faultsFile',
    '--max-file-bytes': 'maxFileBytes',
    '--ocr-pending-polls': 'ocrPendingPolls',
    '--ocr-fixtures': 'ocrFixtures',
    '--demo-user': 'demoUsername',
    '--demo-password': 'demoPassword',
  };
  for (let i = 0; i < argv.length; i++) {
    let arg = argv[i];
    let value;
    const eq = arg.indexOf('=');
    if (arg.startsWith('--') && eq > 0) {
      value = arg.slice(eq + 1);
      arg = arg.slice(0, eq);
    }
    if (arg === '--help' || arg === '-h') return { help: true };
    if (arg === '--control') opts.control = true;
    else if (arg === '--log') opts.log = true;
    else if (takesValue[arg]) {
      if (value === undefined) {
        if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
        value = argv[++i];
      }
      opts[takesValue[arg]] = value;
    } else throw new Error(`unknown option ${arg}`);
  }
  opts.port = integer('--port', opts.port, 0);
  if (opts.port > 65535) throw new Error('--port must be at most 65535');
  if (opts.maxFileBytes !== undefined) opts.maxFileBytes = integer('--max-file-bytes', opts.maxFileBytes, 1);
  if (opts.ocrPendingPolls !== undefined) opts.ocrPendingPolls = integer('--ocr-pending-polls', opts.ocrPendingPolls, 0);
  return opts;
}
