#!/usr/bin/env bash
# Builds the .deb from this build, unpacks it into a scratch root (no root rights needed) and starts
# the packaged tavrel from there until it draws its first frame: the sign-in screen. Also checks
# the package's name, version, dependencies and that it ships nothing of the development tree.
# usage: deb_scratch_root_test.sh <build dir> <scratch dir>
set -uo pipefail

build=${1:?build dir}
work=${2:?scratch dir}
fail() { echo "FAIL - $*"; exit 1; }
command -v cpack >/dev/null || fail "cpack is missing"
command -v dpkg-deb >/dev/null || fail "dpkg-deb is missing"

rm -rf "$work"
mkdir -p "$work/out" "$work/root" "$work/home"
mkdir -p -m 700 "$work/runtime"
# A build without an update signing key is packaged only when the builder opts out by name.
key=$(sed -n 's/^VELTARO_UPDATE_SIGNING_KEY:[A-Z]*=//p' "$build/CMakeCache.txt")
allow=$(sed -n 's/^VELTARO_ALLOW_UNSIGNED_UPDATES:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -z "$key" ] && [[ ! ${allow^^} =~ ^(ON|1|TRUE|YES)$ ]]; then
  if (cd "$build" && env -u VELTARO_ALLOW_UNSIGNED_UPDATES cpack -G DEB -B "$work/refused") >"$work/cpack-refused.log" 2>&1; then
    fail "cpack packaged a build without VELTARO_UPDATE_SIGNING_KEY and without the opt-out"
  fi
  grep -q "Refusing to package the Debian package" "$work/cpack-refused.log" || { cat "$work/cpack-refused.log"; fail "cpack failed for another reason"; }
  ls "$work"/refused/*.deb >/dev/null 2>&1 && fail "the refused cpack left a package"
  echo "ok   - without a signing key and without the opt-out, cpack refuses to package"
fi
# This test's own build has no key: it opts out by name.
(cd "$build" && VELTARO_ALLOW_UNSIGNED_UPDATES=1 cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || { tail -20 "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/tavrel_*_amd64.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no tavrel_*_amd64.deb in $work/out"

version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$deb" Package)" = tavrel ] || fail "package name"
grep -q "^project(Veltaro VERSION $version " "$(dirname "${BASH_SOURCE[0]}")/../../CMakeLists.txt" || fail "version $version is not the project's"
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6widgets6 nodejs chromium; do
  grep -q "$need" <<<"$depends" || fail "Depends lacks $need: $depends"
done
echo "ok   - tavrel $version, depends on Qt, Node.js and Chromium"

dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
exe="$work/root/opt/tavrel/tavrel"
[ -x "$exe" ] || fail "no /opt/tavrel/tavrel in the package"
[ -L "$work/root/usr/bin/tavrel" ] || fail "no /usr/bin/tavrel link"
if (cd "$work/root" && find . -path '*/sim/*' -o -name '*_test*' -o -name '*.test.js' | grep -q .); then
  fail "the package ships test or stand-in files"
fi
echo "ok   - unpacked into a scratch root"

# The packaged program, its own agent folder, a private home and runtime folder (the single-instance
# lock lives there: another tavrel on this machine must not turn this one away); no screen needed.
log="$work/root/opt/tavrel/startup.log"
(cd "$work/home" && HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime" \
   QT_QPA_PLATFORM=offscreen VELTARO_DEV_AGENT_LOOKUP=0 timeout 20 "$exe" >"$work/tavrel.out" 2>&1) &
pid=$!
for _ in $(seq 1 150); do
  grep -q 'first frame rendered' "$log" 2>/dev/null && break
  sleep 0.1
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
grep -q 'first frame rendered' "$log" 2>/dev/null || { cat "$work/tavrel.out"; cat "$log" 2>/dev/null; fail "the packaged tavrel drew no first frame"; }
grep -q 'root application started' "$log" || fail "no root application in the startup log"
echo "ok   - the packaged tavrel starts from the scratch root and shows its sign-in screen"
