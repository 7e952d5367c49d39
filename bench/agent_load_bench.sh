#!/usr/bin/env bash
# Agent under many concurrent hostile and ordinary connections: connection
# outcomes, /health latency from a separate client, RSS. Prints figures only;
# fails only if the agent dies or stops answering.
#   bench/agent_load_bench.sh [--seconds 60] [--connections 500] [--probe-keepalive]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/agent"
[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error
exec node bench/load_bench.mjs "$@"
