#!/usr/bin/env bash
# Builds Tavrel-<version>-linux.run: installer_stub.sh with a gzip'd tarball appended.
#   make_installer.sh --version X.Y.Z --output FILE --tree DIR      (a `cmake --install` tree)
#   make_installer.sh --version X.Y.Z --output FILE --payload FILE  (a ready .tar.gz)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
version="" output="" tree="" payload=""

usage() {
  sed -n '2,4s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --version) version=${2:-}; shift 2 ;;
    --output) output=${2:-}; shift 2 ;;
    --tree) tree=${2:-}; shift 2 ;;
    --payload) payload=${2:-}; shift 2 ;;
    *) usage ;;
  esac
done
[ -n "$version" ] && [ -n "$output" ] || usage
if { [ -n "$tree" ] && [ -n "$payload" ]; } || { [ -z "$tree" ] && [ -z "$payload" ]; }; then usage; fi
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "version must be X.Y.Z: $version" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -n "$tree" ]; then
  [ -x "$tree/tavrel" ] || { echo "$tree has no tavrel; run cmake --install first" >&2; exit 1; }
  payload="$work/payload.tar.gz"
  # Fixed owner, order and times: the same tree gives the same bytes.
  tar -C "$tree" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@${SOURCE_DATE_EPOCH:-0}" \
    -cf - . | gzip -n -9 >"$payload"
fi
[ -f "$payload" ] || { echo "no payload: $payload" >&2; exit 1; }

size=$(stat -c %s "$payload")
sha=$(sha256sum "$payload" | cut -d' ' -f1)
mkdir -p "$(dirname "$output")"
tmp="$output.tmp.$$"
sed -e "s/@TAVREL_VERSION@/$version/" -e "s/@PAYLOAD_SIZE@/$size/" -e "s/@PAYLOAD_SHA256@/$sha/" \
  "$here/installer_stub.sh" >"$tmp"
cat "$payload" >>"$tmp"
chmod 755 "$tmp"
mv -f "$tmp" "$output"
echo "$output ($size bytes of payload)"
