#!/usr/bin/env bash
# Compiles the host's Windows resources (version information and manifest) with mingw-w64's
# windres, with the version the build would put in, and syntax-checks the host's Win32 files.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
windres="${MINGW_WINDRES:-x86_64-w64-mingw32-windres}"
cxx="${MINGW_CXX:-x86_64-w64-mingw32-g++}"
for tool in "$windres" "$cxx"; do
  command -v "$tool" >/dev/null 2>&1 || { echo "wincheck: $tool not found (install g++-mingw-w64-x86-64-posix)" >&2; exit 1; }
done
version=$(sed -n 's/^project(Veltaro VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
IFS=. read -r major minor patch <<<"$version"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
sed -e "s/@PROJECT_VERSION_MAJOR@/$major/g" -e "s/@PROJECT_VERSION_MINOR@/$minor/g" \
    -e "s/@PROJECT_VERSION_PATCH@/$patch/g" -e "s/@PROJECT_VERSION@/$version/g" \
    "$root/host/resources/tavrel.rc.in" > "$tmp/tavrel.rc"
cp "$root/host/resources/tavrel.exe.manifest" "$tmp/"
(cd "$tmp" && "$windres" -i tavrel.rc -o tavrel.o)
echo "wincheck: tavrel.rc ok (version $version)"
grep -q "version=\"$version.0\"" "$root/host/resources/tavrel.exe.manifest" \
  || { echo "wincheck: the manifest's assembly version is not $version.0" >&2; exit 1; }
for f in "$root"/host/platform/win/*.cpp; do
  "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror "$f"
  echo "wincheck: ${f#$root/} ok"
done
