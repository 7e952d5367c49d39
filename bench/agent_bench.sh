#!/usr/bin/env bash
# Agent process start -> healthy /health, and loopback round trips (p50/p99). Prints figures only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/agent"
[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error
exec node bench/health_bench.mjs "$@"
