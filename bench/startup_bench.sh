#!/usr/bin/env bash
# Process start -> "first frame rendered" and peak memory, for tavrel and for a bare Qt window
# built in the same tree. Prints figures; asserts nothing.
#   bench/startup_bench.sh [build folder] [rounds]
set -uo pipefail
# The agent comes from this checkout, not from an install folder.
export VELTARO_DEV_AGENT_LOOKUP=1
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/ci}"
runs="${2:-5}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share"
mkdir -p "$HOME"

# One run: prints "<ms to first frame> <peak RSS KiB> <RSS after 1 s idle KiB>".
measure() {
  local exe="$1" log="$2"
  shift 2
  local before start pid line stamp ms hwm rss
  before=$(stat -c %s "$log" 2>/dev/null || echo 0)
  start=$(date +%s%N)
  "$exe" "$@" >/dev/null 2>&1 &
  pid=$!
  line=""
  for _ in $(seq 1 400); do
    line=$(tail -c +"$((before + 1))" "$log" 2>/dev/null | grep -m1 'first frame rendered' || true)
    [ -n "$line" ] && break
    sleep 0.025
  done
  if [ -z "$line" ]; then kill -9 $pid 2>/dev/null; echo "- - -"; return; fi
  stamp=$(sed -E 's/^\[([0-9-]+)T([0-9:.]+)(\+[0-9:]+)?\].*/\1 \2/' <<<"$line")
  ms=$(( ($(date -d "$stamp" +%s%N) - start) / 1000000 ))
  sleep 1
  hwm=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
  rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
  kill $pid 2>/dev/null; wait $pid 2>/dev/null
  echo "$ms $hwm $rss"
}

# Each program: name|exe|log|extra argument. The rounds interleave the programs, so a machine that
# speeds up or slows down during the run moves all of them alike and the ratios stay fair.
programs=()
add() { programs+=("$1|$2|$3|${4:-}"); }
add "bare window" "$build/bench/bare_window" "$build/bench/startup.log"
# The same bare window with the sign-in screen's Chinese texts: the part of the first frame that
# is the two CJK font faces (loading, shaping, drawing), which any program showing them pays.
add "chinese text" "$build/bench/bare_window" "$build/bench/startup.log" --sign-in-text
add "tavrel" "$build/tavrel" "$build/startup.log"
# A release ships the font family's files in data/fonts; the sign-in screen draws in three weights.
# Nine files stand in for a full static family, in a copy of the program so the build's own data/
# stays as it is. With fontTools (Debian: python3-fonttools) each is the system collection's single
# Simplified Chinese face, as a shipped file is; without it, the whole collection (ten faces per
# file, which overstates the cost of registering them about tenfold).
cjk=/usr/share/fonts/opentype/noto
if [ -f "$cjk/NotoSansCJK-Regular.ttc" ] && [ -f "$cjk/NotoSansCJK-Bold.ttc" ]; then
  shipped="$tmp/shipped"
  mkdir -p "$shipped/data/fonts"
  cp "$build/tavrel" "$shipped/"
  cp "$build/data/app.so" "$shipped/data/"
  faces="$tmp/faces"
  mkdir -p "$faces"
  if /usr/bin/python3 - "$cjk" "$faces" 2>/dev/null <<'PY'
import sys
from fontTools.ttLib import TTCollection
source, target = sys.argv[1], sys.argv[2]
for weight in ("Regular", "Bold"):
    collection = TTCollection(f"{source}/NotoSansCJK-{weight}.ttc", lazy=True)
    face = next(f for f in collection.fonts if f["name"].getDebugName(1) == "Noto Sans CJK SC")
    face.save(f"{target}/{weight}.otf")
PY
  then
    regular="$faces/Regular.otf" bold="$faces/Bold.otf" fontnote="single-face files"
  else
    regular="$cjk/NotoSansCJK-Regular.ttc" bold="$cjk/NotoSansCJK-Bold.ttc" fontnote="ten-face collections"
  fi
  for w in Thin ExtraLight Light Regular Medium; do cp "$regular" "$shipped/data/fonts/NotoSansSC-$w.otf"; done
  for w in SemiBold Bold ExtraBold Black; do cp "$bold" "$shipped/data/fonts/NotoSansSC-$w.otf"; done
  add "font files" "$shipped/tavrel" "$shipped/startup.log"
fi

echo "Start-up benchmark ($runs rounds, QT_QPA_PLATFORM=$QT_QPA_PLATFORM)"
declare -A results
for _ in $(seq 1 "$runs"); do
  for entry in "${programs[@]}"; do
    IFS='|' read -r name exe log arg <<<"$entry"
    results[$name]+="$(measure "$exe" "$log" ${arg:+"$arg"})"$'\n'
  done
done

summary() {
  local name="$1"
  local ok times n median peak
  ok=$(printf '%s' "${results[$name]}" | grep -v '^-' | grep -v '^$')
  if [ -z "$ok" ]; then printf '%-12s no first frame seen\n' "$name"; return; fi
  times=$(cut -d' ' -f1 <<<"$ok" | sort -n)
  n=$(wc -l <<<"$times")
  median="$(sed -n "$(( (n + 1) / 2 ))p" <<<"$times")"
  peak="$(awk '{h += $2} END {print h / NR / 1024}' <<<"$ok")"
  printf '%-12s first frame median %5d ms (min %d, max %d)   peak RSS %6.1f MiB   idle RSS %6.1f MiB   (%d runs)\n' \
    "$name" "$median" "$(head -1 <<<"$times")" "$(tail -1 <<<"$times")" \
    "$peak" "$(awk '{r += $3} END {print r / NR / 1024}' <<<"$ok")" "$n"
  eval "${name// /_}_ms=$median ${name// /_}_mib=$peak"
}
for entry in "${programs[@]}"; do summary "${entry%%|*}"; done
ratio() {
  local label="$1" ms="$2" mib="$3"
  [ -n "${tavrel_ms:-}" ] && [ -n "$ms" ] || return 0
  awk -v a="$tavrel_ms" -v b="$ms" -v c="$tavrel_mib" -v d="$mib" -v l="$label" \
    'BEGIN { printf "tavrel / %s: first frame %.2fx, peak memory %.2fx\n", l, a / b, c / d }'
}
ratio "bare window" "${bare_window_ms:-}" "${bare_window_mib:-}"
ratio "chinese text" "${chinese_text_ms:-}" "${chinese_text_mib:-}"
if [ -n "${fontnote:-}" ]; then echo "font files: data/fonts holds $fontnote"; fi
