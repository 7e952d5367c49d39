#!/usr/bin/env bash
# Builds the readers fuzz target with clang's libFuzzer and AddressSanitizer in its own folder and
# runs it over the starting corpus for a short while. Exits non-zero when the fuzzer finds a crash,
# a leak or a sanitizer report.
#   tests/fuzz/run_smoke.sh [seconds]   (default 20; FUZZ_BUILD_DIR overrides the build folder,
#                                        FUZZ_RUNS=N runs N inputs instead of a time)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$(cd "$here/../.." && pwd)"
seconds="${1:-20}"
out="${FUZZ_BUILD_DIR:-$src/build/fuzz}"
mkdir -p "$out/obj" "$out/corpus"

cxx="${CXX_FUZZ:-}"
if [[ -z "$cxx" ]]; then
  for candidate in clang++-14 clang++; do
    if command -v "$candidate" >/dev/null; then cxx="$candidate"; break; fi
  done
fi
[[ -n "$cxx" ]] || { echo "run_smoke: clang++ not found" >&2; exit 2; }

sources=(
  "$here/readers_fuzzer.cpp"
  "$src/app/models/"*.cpp
  "$src/app/utils/json_read.cpp"
  "$src/app/config/ini_text.cpp"
  "$src/app/services/app_install_paths_parse.cpp"
  "$src/app/utils/app_exception.cpp"
  "$src/app/utils/stack_trace.cpp"
  "$src/app/utils/aes_gcm.cpp"
  "$src/app/platform/file_sync.cpp"
  "$src/app/services/agent_local_secrets.cpp"
  "$src/app/services/agent_data_crypto.cpp"
  "$src/app/services/agent_profile_sync.cpp"
  "$src/app/platform/process_tools_parse.cpp"
  "$src/app/platform/process_tools_posix.cpp"
  "$src/engine/method_codec.cpp"
  "$src/engine/value.cpp"
  "$here/fuzz_support.cpp"
)

flags=(-std=c++20 -g -O1 -fPIC -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer
       -I"$src/app" -I"$src" -I/usr/include/qcoro6 -I/usr/include/qcoro6/QCoro -I/usr/include/qcoro6/qcoro
       $(pkg-config --cflags Qt6Core))

objects=()
for file in "${sources[@]}"; do
  rel="${file#$src/}"
  obj="$out/obj/${rel//\//_}.o"
  # Rebuilt when the source or any header of the app is newer than the object.
  if [[ ! -f "$obj" || "$file" -nt "$obj" || -n "$(find "$src/app" -name '*.h' -newer "$obj" -print -quit)" ]]; then
    "$cxx" "${flags[@]}" -c "$file" -o "$obj"
  fi
  objects+=("$obj")
done

"$cxx" -fsanitize=fuzzer,address "${objects[@]}" -o "$out/readers_fuzzer" \
  $(pkg-config --libs Qt6Core) -lcrypto

# The starting inputs stay in the tree; new inputs the fuzzer finds go to the build folder.
cp -n "$here/corpus/"* "$out/corpus/" 2>/dev/null || true
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
cd "$out"
# FUZZ_RUNS=N runs that many inputs instead (the reliability bench asks for a million).
if [[ -n "${FUZZ_RUNS:-}" ]]; then
  limit=(-runs="$FUZZ_RUNS")
  echo "run_smoke: fuzzing ${FUZZ_RUNS} inputs"
else
  limit=(-max_total_time="$seconds")
  echo "run_smoke: fuzzing for ${seconds}s"
fi
./readers_fuzzer "${limit[@]}" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1 corpus
