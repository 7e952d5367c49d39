#!/usr/bin/env bash
# Runs the Win32 code of the host and the app for real: builds it with mingw-w64 into one test
# program and runs that under wine, in a wine prefix of its own inside the build folder.
#
#   run.sh OUT_DIR [REG_PATH_READER] [-- TEST_ARGS...]
#
# OUT_DIR holds the program, its object files and the prefix (made once, ~15 s; reused after).
# REG_PATH_READER, when given, is the Linux program that reads a saved `reg query` output with the
# app's own parser. TEST_ARGS go to the test program (e.g. --only console).
# Exits 77 (skipped) only when wine is not installed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
here="$root/tests/wincheck/wine"
out="${1:?usage: run.sh OUT_DIR [REG_PATH_READER] [-- TEST_ARGS...]}"
shift
reader=""
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  reader="$1"
  shift
fi
[ $# -gt 0 ] && [ "$1" = "--" ] && shift

first_of() {
  local c
  for c in "$@"; do
    if command -v "$c" >/dev/null 2>&1; then command -v "$c"; return 0; fi
    if [ -x "$c" ]; then echo "$c"; return 0; fi
  done
  return 1
}
# Debian's wine64 package puts its loader under /usr/lib/wine; the wine package adds /usr/bin/wine.
wine="$(first_of wine64 wine /usr/lib/wine/wine64)" || { echo "wincheck.wine: wine64 is not installed, skipped"; exit 77; }
wineserver="$(first_of "$(dirname "$wine")/wineserver" wineserver /usr/lib/wine/wineserver)" \
  || { echo "wincheck.wine: wineserver not found beside $wine, skipped"; exit 77; }
cxx="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
command -v "$cxx" >/dev/null 2>&1 || { echo "wincheck.wine: $cxx not found (install g++-mingw-w64-x86-64-posix)" >&2; exit 1; }

mkdir -p "$out/obj"
out="$(cd "$out" && pwd)"
sources=()
for src in "$here"/*.cpp; do
  [ "$(basename "$src")" = reg_path_reader.cpp ] || sources+=("$src") # a Linux program, built by CMake
done
sources+=(
  "$root/host/platform/win/native_log_win.cpp"
  "$root/host/platform/win/crash_filter_win.cpp"
  "$root/host/platform/win/single_instance_win.cpp"
  "$root/host/platform/win/console_win.cpp"
  "$root/host/platform/win/title_bar_theme_win.cpp"
  "$root/host/title_bar_theme.cpp"
  "$root/app/platform/process_tools_win.cpp"
  "$root/app/platform/process_tools_parse.cpp"
)
flags=(-std=c++20 -O1 -Wall -Wextra -Werror -municode -I"$root/host" -I"$root/app" -I"$here")
libs=(-static -liphlpapi -lws2_32 -ldwmapi -ladvapi32 -lshell32 -lole32 -luuid)
exe="$out/wincheck.exe"

# Rebuilt when a source, a header or the flags changed.
stamp="$( { echo "$cxx ${flags[*]} ${libs[*]}"; cat "${sources[@]}" "$here"/*.h "$root"/host/platform/win/*.h \
  "$root/host/title_bar_theme.h" "$root/app/platform/process_tools.h"; } | sha256sum | cut -c1-64)"
if [ ! -f "$exe" ] || [ "$(cat "$out/build.stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "wincheck.wine: building $(basename "$exe")"
  rm -f "$exe" "$out/build.stamp" "$out"/obj/*.o
  pids=()
  for src in "${sources[@]}"; do
    obj="$out/obj/$(echo "$src" | sed "s|^$root/||; s|/|_|g").o"
    "$cxx" "${flags[@]}" -c "$src" -o "$obj" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  "$cxx" -municode -o "$exe" "$out"/obj/*.o "${libs[@]}"
  echo "$stamp" > "$out/build.stamp"
fi

export WINEPREFIX="$out/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
"$wineserver" -k 2>/dev/null || true # a server left by an interrupted run
trap '"$wineserver" -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/.wincheck-ready" ]; then
  echo "wincheck.wine: making the wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  timeout 180 "$wine" wineboot --init >/dev/null 2>&1
  # Windows without a display: wine's null driver still keeps real window state.
  timeout 60 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null
  timeout 60 "$wineserver" -w
  touch "$WINEPREFIX/.wincheck-ready"
fi

# The user Path value the test sets; the app's parser must give back these folders.
path_value='C:\Veltaro Tools\bin;;  C:\tools\node  ;'
expected_dirs=$'C:\\Veltaro Tools\\bin\nC:\\tools\\node'
reg_output="$out/reg_output.txt"
rm -f "$reg_output"
status=0
timeout 240 "$wine" "$exe" --reg-path-value "$path_value" --reg-output "Z:${reg_output//\//\\}" "$@" || status=$?
if [ $status -ne 0 ]; then
  [ $status -eq 124 ] && echo "wincheck.wine: the test program did not end within 240 s" >&2
  exit 1
fi

if [ -n "$reader" ] && [ ! -x "$reader" ]; then
  echo "wincheck.wine: the reg output reader $reader is not built" >&2
  exit 1
elif [ -n "$reader" ] && [ -f "$reg_output" ]; then
  got="$("$reader" "$reg_output")"
  if [ "$got" != "$expected_dirs" ]; then
    echo "wincheck.wine: the app read the captured reg output as:" >&2
    printf '%s\n' "$got" >&2
    echo "expected:" >&2
    printf '%s\n' "$expected_dirs" >&2
    exit 1
  fi
  echo "ok   the app reads the captured reg query output as the folders set"
elif [ -n "$reader" ] && [ $# -eq 0 ]; then
  echo "wincheck.wine: no reg output was captured" >&2
  exit 1
fi
