#!/usr/bin/env bash
# next_version_installer.sh BUILD SOURCE VERSION OUTPUT: the sources of the mingw build BUILD built
# once more as release VERSION, in the sibling folder BUILD-next, and packed by the real installer
# script into OUTPUT: the release the self-update journey installs over BUILD's own installer.
# Only the program, the module and the installer are built; the folder is kept between runs.
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) version=$3 output=$4
next="$build-next"
started=$SECONDS

# A sibling folder has the same depth: with the paths made relative to the checkout, ccache finds
# every object of BUILD again and only what carries the version compiles.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$source} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# The same settings as BUILD (toolchain, SDK, addresses, signing key), another version.
settings=()
while IFS= read -r line; do
  settings+=("-D$line")
done < <(grep -E '^(VELTARO_[A-Z_]+|CMAKE_BUILD_TYPE|CMAKE_TOOLCHAIN_FILE):(STRING|PATH|FILEPATH|BOOL)=' \
  "$build/CMakeCache.txt" | grep -vE '^VELTARO_(VERSION_OVERRIDE|BUILD_TESTS|BUILD_BENCH):')
generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build/CMakeCache.txt")

cmake -S "$source" -B "$next" -G "${generator:-Ninja}" "${settings[@]}" -DVELTARO_VERSION_OVERRIDE="$version" \
  -DVELTARO_BUILD_TESTS=OFF -DVELTARO_BUILD_BENCH=OFF -DTAVREL_WINDOWS_INSTALLER="$output" >"$next.configure.log" 2>&1 \
  || { tail -n 30 "$next.configure.log" >&2; exit 1; }
built=$(sed -n 's/^VELTARO_BUILD_VERSION:INTERNAL=//p' "$next/CMakeCache.txt")
[ "$built" = "$version" ] || { echo "FAIL: $next builds version '$built', not $version" >&2; exit 1; }
# Installed once and thrown away: the fast compression saves a minute.
VELTARO_INSTALLER_COMPRESSION=lzma2/fast cmake --build "$next" --target windows_installer
[ -f "$output" ] || { echo "FAIL: no $output" >&2; exit 1; }
echo "next-version installer $output built in $((SECONDS - started)) s"
