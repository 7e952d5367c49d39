#!/usr/bin/env bash
# Compiles the host's Windows resources (version information, manifest and icon) with mingw-w64's
# windres, with the version the build would put in, checks that icon 101 made it into the object,
# and syntax-checks and links the host's Win32 files.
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
cp "$root/host/resources/tavrel.exe.manifest" "$root/host/resources/tavrel.ico" "$tmp/"
(cd "$tmp" && "$windres" -i tavrel.rc -o tavrel.o)
echo "wincheck: tavrel.rc ok (version $version)"
grep -q "version=\"$version.0\"" "$root/host/resources/tavrel.exe.manifest" \
  || { echo "wincheck: the manifest's assembly version is not $version.0" >&2; exit 1; }

# Back from the object to text: 101 must be an icon group (what LoadIcon looks up) holding
# every size, 256 written as 0 in the directory.
"$windres" -i "$tmp/tavrel.o" -O rc > "$tmp/roundtrip.rc"
grep -A3 '^101 14 /\* RT_GROUP_ICON \*/' "$tmp/roundtrip.rc" | grep -q 'Has 6 elements' \
  || { echo "wincheck: resource 101 is not an icon group of 6 images" >&2; exit 1; }
for dim in '\\020' '\\030' '\\040' '\\060' '\\100' '\\000'; do # 16 24 32 48 64 256, octal
  grep -q "^ *\"$dim$dim\\\\000\\\\000\", 1, 32," "$tmp/roundtrip.rc" \
    || { echo "wincheck: icon 101 lacks the size written $dim" >&2; exit 1; }
done
echo "wincheck: icon 101 ok"

# The committed icon files are what the generator draws.
if command -v python3 >/dev/null 2>&1; then
  PYTHONDONTWRITEBYTECODE=1 python3 "$root/tools/make_icon.py" --out "$tmp/icon"
  for f in "$tmp"/icon/*; do
    cmp -s "$f" "$root/host/resources/${f##*/}" \
      || { echo "wincheck: host/resources/${f##*/} differs from tools/make_icon.py's output" >&2; exit 1; }
  done
  echo "wincheck: icon files match tools/make_icon.py"
else
  echo "wincheck: python3 not found, icon files not compared with their generator"
fi

for f in "$root"/host/platform/win/*.cpp; do
  "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$root/host" "$f"
  echo "wincheck: ${f#$root/} ok"
done

# Linked with the libraries host/CMakeLists.txt names for Windows, and with the resources.
cat > "$tmp/link_main.cpp" <<'CPP'
#include "platform/win/title_bar_theme_win.h"
int main() { return win_title_bar::isColorizationChange(nullptr) ? 1 : static_cast<int>(win_title_bar::update(nullptr)); }
CPP
"$cxx" -std=c++20 -Wall -Wextra -Werror -I"$root/host" -o "$tmp/title_bar.exe" "$tmp/link_main.cpp" \
  "$root/host/platform/win/title_bar_theme_win.cpp" "$root/host/title_bar_theme.cpp" "$tmp/tavrel.o" \
  -ldwmapi -ladvapi32
echo "wincheck: title bar theme links with dwmapi and advapi32"
