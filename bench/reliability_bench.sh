#!/usr/bin/env bash
# Reliability figures, outside the test suite: the stores under SIGKILL, the readers fuzz target
# for a million inputs, and the agent under 500 concurrent connections. Prints figures only.
#   bench/reliability_bench.sh [build-dir]   (default build/ci; builds store_kill_bench when missing)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/ci}"
status=0

echo "== stores killed mid-write"
cmake --build "$build" --target store_kill_bench >/dev/null || exit 1
"$build/bench/store_kill_bench" "${STORE_KILL_ROUNDS:-1000}" || status=1

echo "== readers fuzz target"
fuzz_out="$build/fuzz-bench"
log="$(mktemp)"
FUZZ_BUILD_DIR="$fuzz_out" FUZZ_RUNS="${FUZZ_RUNS:-1000000}" bash "$root/tests/fuzz/run_smoke.sh" >"$log" 2>&1
fuzz_status=$?
runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)"
crashes="$(find "$fuzz_out" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)"
echo "  executions: ${runs:-unknown}, crashes/leaks/timeouts kept: $crashes, exit $fuzz_status"
[ "$fuzz_status" -eq 0 ] || { tail -n 30 "$log"; status=1; }
rm -f "$log"

echo "== agent under load"
bash "$root/bench/agent_load_bench.sh" || status=1
exit $status
