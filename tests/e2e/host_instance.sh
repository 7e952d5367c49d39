#!/usr/bin/env bash
# The real tavrel: a second start leaves with 0 and the "already running" line, and a crash leaves
# its line in the native log.
set -uo pipefail
build="$1"
tmp="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$tmp/new.log" >&2 2>/dev/null; exit 1; }

log="$build/native_startup.log"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export VELTARO_INSTANCE_NAME="Quorvex.Installation.SingleInstance.test$$"
before=$(stat -c %s "$log" 2>/dev/null || echo 0)
new_log() { tail -c +"$((before + 1))" "$log" 2>/dev/null > "$tmp/new.log"; }

(cd "$tmp" && exec "$build/tavrel" >/dev/null 2>&1) &
pid=$!
for _ in $(seq 1 200); do
  new_log; grep -q 'First frame callback' "$tmp/new.log" && break
  sleep 0.1
done
grep -q 'First frame callback' "$tmp/new.log" || fail "the first instance did not draw"
for line in 'wWinMain begin' 'Window channel configured' 'Host window created' 'Initial login window layout applied' \
            'Login target size width='; do
  grep -q "] $line" "$tmp/new.log" || fail "missing native log line: $line"
done
grep -q $'\r$' "$tmp/new.log" || fail "native log lines must end with CR LF"

(cd "$tmp" && timeout 20 "$build/tavrel" >/dev/null 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "second start exited with $rc"
new_log
grep -q '] Another application instance is already running' "$tmp/new.log" || fail "second start did not log"
kill -0 $pid 2>/dev/null || fail "the first instance went away"

kill -SEGV $pid
wait $pid 2>/dev/null
pid=""
new_log
grep -Eq '\] Unhandled SEH exception code=0xB address=0x[0-9a-f]+' "$tmp/new.log" || fail "no crash line"
echo ok
