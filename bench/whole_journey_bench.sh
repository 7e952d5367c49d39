#!/usr/bin/env bash
# Wall time of each stage of the whole journey (sign-in, materials form, dashboard load, agent
# start, the flows, the returns) and the app's peak memory, over several runs of the real journey
# on a private X server. Prints figures; asserts nothing.
#   bench/whole_journey_bench.sh [build folder] [runs]
set -uo pipefail
# The agent comes from this checkout, not from an install folder.
export VELTARO_DEV_AGENT_LOOKUP=1
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/ci}" && pwd)"
runs="${2:-3}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

for run in $(seq 1 "$runs"); do
  if ! bash "$root/tests/e2e/whole_journey_a11y.sh" "$build" "$root" >"$out.$run" 2>&1; then
    echo "run $run failed:" >&2
    tail -5 "$out.$run" >&2
  fi
  grep -E '^(STAGE|PEAK_RSS_KIB) ' "$out.$run" >>"$out"
  rm -f "$out.$run"
done

echo "whole journey, $runs run(s): median (min-max) per stage, seconds"
python3 - "$out" <<'PY'
import statistics, sys
stages, peaks = {}, []
for line in open(sys.argv[1]):
    kind, *rest = line.split()
    if kind == "STAGE":
        stages.setdefault(rest[0], []).append(float(rest[1]))
    elif kind == "PEAK_RSS_KIB":
        peaks.append(int(rest[0]))
for name, values in stages.items():
    print(f"  {name:<20} {statistics.median(values):8.2f}  ({min(values):.2f}-{max(values):.2f})")
if peaks:
    print(f"  {'app peak memory':<20} {max(peaks) / 1024:8.1f} MiB (largest of the runs)")
PY
