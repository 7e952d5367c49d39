#!/usr/bin/env bash
# Syntax-checks the Windows implementations of the platform layer with the mingw-w64 cross
# compiler (Debian package mingw-w64). They use only the standard library and Win32.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cxx="${MINGW_CXX:-x86_64-w64-mingw32-g++}"
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "wincheck: $cxx not found (install the mingw-w64 package)" >&2
  exit 1
fi
files=(
  app/platform/process_tools_win.cpp
  app/platform/process_tools_parse.cpp
)
for f in "${files[@]}"; do
  "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$root/app" "$root/$f"
  echo "wincheck: $f ok"
done
