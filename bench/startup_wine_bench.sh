#!/usr/bin/env bash
# The Windows build's start under wine: process start -> "first frame rendered", and the app's own
# part of it (its "main() begin" -> first frame). Prints figures; asserts nothing. Wine's own
# process start is a large, steady part of the first figure; its memory figures say more about
# wine than about the program, so there are none.
#   bench/startup_wine_bench.sh INSTALL_DIR [rounds]
# INSTALL_DIR is a Windows install tree: cmake --install build/mingw --prefix INSTALL_DIR.
# The wine prefix is made once beside it (INSTALL_DIR.wineprefix, Windows 10) and reused.
set -uo pipefail
install="$(cd "${1:?usage: startup_wine_bench.sh INSTALL_DIR [rounds]}" && pwd)"
runs="${2:-5}"
wine=""
for c in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$c" >/dev/null 2>&1; then wine="$(command -v "$c")"; break; fi
done
[ -n "$wine" ] || { echo "wine is not installed"; exit 0; }
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"
export WINEPREFIX="${WINEPREFIX:-$install.wineprefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Without a display, the whole run goes under one Xvfb.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
  "$wineserver" -w
fi
# One wineserver for all rounds, so its start is not counted each time.
"$wineserver" -p 2>/dev/null
"$wine" cmd /c exit >/dev/null 2>&1
trap '"$wineserver" -k 2>/dev/null' EXIT

log="$install/startup.log"
stamp() { grep -m1 "$1" "$log" | sed -E 's/^\[([0-9-]+)T([0-9:.]+)\].*/\1 \2/'; }
ns() { date -d "$1" +%s%N; }
results=""
for _ in $(seq 1 "$runs"); do
  rm -f "$log"
  start=$(date +%s%N)
  "$wine" "$install/tavrel.exe" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    grep -q 'first frame rendered' "$log" 2>/dev/null && break
    sleep 0.01
  done
  if grep -q 'first frame rendered' "$log" 2>/dev/null; then
    frame=$(ns "$(stamp 'first frame rendered')")
    begin=$(ns "$(stamp 'main() begin')")
    results+="$(( (frame - start) / 1000000 )) $(( (frame - begin) / 1000000 ))"$'\n'
    sleep 0.5
  fi
  "$wine" taskkill /f /im tavrel.exe >/dev/null 2>&1
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
done

echo "Start-up under wine ($runs rounds, $install)"
ok=$(grep -v '^$' <<<"$results")
if [ -z "$ok" ]; then echo "no first frame seen"; exit 0; fi
column_summary() {
  local label="$1" col="$2" sorted n
  sorted=$(cut -d' ' -f"$col" <<<"$ok" | sort -n)
  n=$(wc -l <<<"$sorted")
  printf '%-28s median %5d ms (min %d, max %d)   (%d runs)\n' "$label" \
    "$(sed -n "$(( (n + 1) / 2 ))p" <<<"$sorted")" "$(head -1 <<<"$sorted")" "$(tail -1 <<<"$sorted")" "$n"
}
column_summary "process start to first frame" 1
column_summary "app entry to first frame" 2
