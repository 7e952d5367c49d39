import { fileURLToPath } from 'node:url';

import { readOptions, wholeNumber } from '../../common/cli.js';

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
  --replace-profile      a saved profile replaces the stored record instead of merging into it
                         (env MERCHANT_SIM_REPLACE_PROFILE=1)
  --log                  one line per request on stderr`;

const DEFAULT_DATA = fileURLToPath(new URL('../.data', import.meta.url));

export function parseArgs(argv, env = process.env) {
  const opts = readOptions(argv, {
    port: env.MERCHANT_SIM_PORT ?? '0',
    dataDir: env.MERCHANT_SIM_DATA || DEFAULT_DATA,
    control: env.MERCHANT_SIM_CONTROL === '1',
    faultsFile: env.MERCHANT_SIM_FAULTS || null,
    demoPassword: env.MERCHANT_SIM_DEMO_PASSWORD || undefined,
    replaceProfile: env.MERCHANT_SIM_REPLACE_PROFILE === '1',
  }, {
    switches: { '--control': ['control', true], '--log': ['log', true], '--replace-profile': ['replaceProfile', true] },
    values: {
      '--port': 'port',
      '--data': 'dataDir',
      '--faults': 'faultsFile',
      '--max-file-bytes': 'maxFileBytes',
      '--ocr-pending-polls': 'ocrPendingPolls',
      '--ocr-fixtures': 'ocrFixtures',
      '--demo-user': 'demoUsername',
      '--demo-password': 'demoPassword',
    },
  });
  if (opts.help) return opts;
  opts.port = wholeNumber('--port', opts.port, 0, 65535);
  if (opts.maxFileBytes !== undefined) opts.maxFileBytes = wholeNumber('--max-file-bytes', opts.maxFileBytes, 1);
  if (opts.ocrPendingPolls !== undefined) opts.ocrPendingPolls = wholeNumber('--ocr-pending-polls', opts.ocrPendingPolls, 0);
  return opts;
}
