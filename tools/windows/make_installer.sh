#!/usr/bin/env bash
# Builds Tavrel-<version>-windows.exe from a mingw cross build, on Linux.
#
#   make_installer.sh [--output FILE.exe] BUILD_DIR
#
# Installs BUILD_DIR into BUILD_DIR/windows-install-tree, adds agent\node.exe (fetch_node_exe.sh),
# checks packaging/windows/tavrel.iss against the tree (check_iss_files.sh) and compiles it with
# the Inno Setup compiler of this folder's npm project. ISCC is a 32-bit Windows program: it runs
# under wine (wine32:i386) in a prefix of its own, BUILD_DIR/wine-iscc.
# Default output: <repo>/build/Tavrel-<version>-windows.exe. VELTARO_INSTALLER_COMPRESSION sets
# ISCC's compression (default lzma2/max).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
iss="$root/packaging/windows/tavrel.iss"
started=$SECONDS

die() {
  echo "make_installer: $*" >&2
  exit 1
}
step() { printf '==> %s\n' "$*"; }

output='' build=''
while [ $# -gt 0 ]; do
  case "$1" in
    --output) output=${2:?--output needs a file}; shift 2 ;;
    -h | --help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) die "unknown option $1" ;;
    *) [ -z "$build" ] || die "one BUILD_DIR only"; build=$1; shift ;;
  esac
done
[ -n "$build" ] || die "usage: make_installer.sh [--output FILE.exe] BUILD_DIR"
[ -f "$build/CMakeCache.txt" ] || die "$build is not a configured build folder (no CMakeCache.txt)"
build=$(cd "$build" && pwd)
# CMakeSystem.cmake sits in a folder named after the CMake version that configured the build.
grep -qs '^set(CMAKE_SYSTEM_NAME "Windows")' "$build"/CMakeFiles/*/CMakeSystem.cmake \
  || die "$build is not a Windows cross build (configure it with --preset mingw)"

# The version the folder was built as (VELTARO_VERSION_OVERRIDE may differ from the project's).
version=$(sed -n 's/^VELTARO_BUILD_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]] || die "no VELTARO_BUILD_VERSION in $build/CMakeCache.txt (configure it again)"
# A release without an update signing key takes any manifest: refused unless the builder opts
# out by name (-DVELTARO_ALLOW_UNSIGNED_UPDATES=ON, or VELTARO_ALLOW_UNSIGNED_UPDATES=1 here).
signing_key=$(sed -n 's/^VELTARO_UPDATE_SIGNING_KEY:[A-Z]*=//p' "$build/CMakeCache.txt")
allow_unsigned=$(sed -n 's/^VELTARO_ALLOW_UNSIGNED_UPDATES:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "${VELTARO_ALLOW_UNSIGNED_UPDATES:-}" = 1 ] && allow_unsigned=ON
cmake "-DKEY=$signing_key" "-DALLOW=$allow_unsigned" "-DWHAT=Tavrel-$version-windows.exe" \
  -P "$root/packaging/check_signing_key.cmake" || die "no update signing key (see above)"
[ -n "$output" ] || output="$root/build/Tavrel-$version-windows.exe"
[[ $output == *.exe ]] || die "--output must name a .exe file: ISCC adds the extension itself"
mkdir -p "$(dirname "$output")"
output="$(cd "$(dirname "$output")" && pwd)/$(basename "$output")"

# The 32-bit loader: a win64 prefix runs 32-bit programs through it when wine32 is installed.
wine=${WINE:-}
if [ -z "$wine" ]; then
  for candidate in /usr/lib/wine/wine "$(command -v wine || true)"; do
    [ -n "$candidate" ] && [ -x "$candidate" ] && { wine=$candidate; break; }
  done
fi
[ -n "$wine" ] || die "no wine: ISCC.exe needs the 32-bit wine (Debian: dpkg --add-architecture i386; apt-get install wine32:i386)"
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo wineserver)

log="$build/windows-installer.log"
: >"$log"
log_from=1 # show_log looks no further back than this line: the current step's output only
show_log() { tail -n "+$log_from" "$log" | tail -n "$1" >&2; }

# npm ci only when the lockfile differs from the copy the last one left, as tools/setup.sh does.
stamp="$here/node_modules/.veltaro-lock-stamp"
if ! cmp -s "$here/package-lock.json" "$stamp" 2>/dev/null; then
  step "npm ci in tools/windows"
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error) >>"$log" 2>&1 || {
    show_log 20
    die "npm ci in $here failed"
  }
  cp "$here/package-lock.json" "$stamp"
fi
iscc="$here/node_modules/innosetup/bin/ISCC.exe"
[ -f "$iscc" ] || die "no $iscc after npm ci"

tree="$build/windows-install-tree"
step "Installing $build into $tree"
rm -rf "$tree"
cmake --install "$build" --prefix "$tree" --component tavrel --strip >>"$log" 2>&1 || {
  show_log 20
  die "cmake --install failed (log: $log)"
}
"$here/fetch_node_exe.sh" "$tree/agent" >>"$log" 2>&1 || {
  show_log 1
  exit 1
}

# A file the tree has but [Files] leaves out would only show on a user's machine.
log_from=$(($(wc -l <"$log") + 1))
"$root/packaging/check_iss_files.sh" "$iss" "$tree" >>"$log" 2>&1 || {
  tail -n "+$log_from" "$log" | grep '^FAIL' >&2
  die "$iss does not match $tree"
}

# Z: is the Linux root in every wine prefix.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

export WINEPREFIX="$build/wine-iscc" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko install prompts when the prefix is first made; ISCC needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# ISCC is a console program and opens no window.
unset DISPLAY WAYLAND_DISPLAY

step "Compiling $(basename "$output") $version with Inno Setup"
compile_started=$SECONDS
log_from=$(($(wc -l <"$log") + 1))
rm -f "$output"
rc=0
"$wine" "$iscc" /Q "/DCompression=${VELTARO_INSTALLER_COMPRESSION:-lzma2/max}" \
  "/DAppVersion=$version" "/DInstallTree=$(winpath "$tree")" "/DNodeExe=$(winpath "$tree/agent/node.exe")" \
  "/O$(winpath "$(dirname "$output")")" "/F$(basename "$output" .exe)" "$(winpath "$iss")" >>"$log" 2>&1 || rc=$?
# The prefix's wineserver would otherwise linger on after the build.
"$wineserver" -k >/dev/null 2>&1 || true
if [ "$rc" != 0 ] || [ ! -f "$output" ]; then
  show_log 30
  die "ISCC failed (exit $rc; log: $log)"
fi

size=$(du -m "$output" | cut -f1)
echo "Built $output ($size MB): ISCC $((SECONDS - compile_started)) s, $((SECONDS - started)) s in all"
