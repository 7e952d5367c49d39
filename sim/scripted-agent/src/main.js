#!/usr/bin/env node
// Entry point. Prints "LISTENING <port>" once ready so a test can start it on
// port 0 and read where it landed.
import { readFileSync } from 'node:fs';
import { ScriptError } from './script.js';
import { startSim } from './server.js';

const USAGE = `Usage: node src/main.js --port N [--script FILE.json] [--record FILE.jsonl]
  --port N        port on 127.0.0.1, 0 picks a free one (default 0)
  --script FILE   canned answers and events (see README.md)
  --record FILE   append every request as one JSON line`;

function parseArgs(argv) {
  // Started in the agent's place by the app, it gets its port and script from the environment.
  const env = process.env;
  const opts = {
    port: env.AGENT_PORT ?? 0,
    script: env.SCRIPTED_AGENT_SCRIPT || null,
    record: env.SCRIPTED_AGENT_RECORD || null,
  };
  const takesValue = { '--port': 'port', '--script': 'script', '--record': 'record' };
  for (let i = 0; i < argv.length; i += 1) {
    let arg = argv[i];
    let value;
    const eq = arg.indexOf('=');
    if (arg.startsWith('--') && eq > 0) [arg, value] = [arg.slice(0, eq), arg.slice(eq + 1)];
    if (arg === '--help' || arg === '-h') return { help: true };
    if (!takesValue[arg]) throw new Error(`unknown option ${arg}`);
    if (value === undefined) {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      value = argv[(i += 1)];
    }
    opts[takesValue[arg]] = value;
  }
  if (!/^\d+$/.test(String(opts.port)) || Number(opts.port) > 65535) throw new Error(`--port needs 0..65535, got "${opts.port}"`);
  opts.port = Number(opts.port);
  return opts;
}

function loadScript(file) {
  if (!file) return {};
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch (err) {
    throw new ScriptError(`${file}: ${err.message}`);
  }
}

async function main() {
  let opts;
  let script;
  try {
    opts = parseArgs(process.argv.slice(2));
    if (opts.help) {
      process.stdout.write(`${USAGE}\n`);
      return;
    }
    script = loadScript(opts.script);
  } catch (err) {
    process.stderr.write(`${err.message}\n${USAGE}\n`);
    process.exit(2);
  }
  let sim;
  try {
    sim = await startSim({ port: opts.port, script, recordFile: opts.record, onExit: () => process.exit(0) });
  } catch (err) {
    process.stderr.write(`${err instanceof ScriptError ? err.message : err?.stack || err}\n`);
    process.exit(err instanceof ScriptError ? 2 : 1);
  }
  process.stdout.write(`LISTENING ${sim.port}\n`);
  process.on('SIGINT', () => sim.close('SIGINT'));
  process.on('SIGTERM', () => sim.close('SIGTERM'));
  // Like the real agent: gone with the app that started it.
  const parent = Number(process.env.APP_PARENT_PID || 0);
  if (parent > 0) {
    setInterval(() => {
      try {
        process.kill(parent, 0);
      } catch {
        sim.close('parent gone');
      }
    }, 1000).unref();
  }
}

main();
