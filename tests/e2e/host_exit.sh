#!/usr/bin/env bash
# The real tavrel on a desktop of its own, closed as a user closes it while one of its threads waits
# without limit on a child that never returns (a hung system tool): the process still ends, with 0,
# within 10 s of its window closing.
set -uo pipefail
build="$1"
source "$(dirname "$0")/a11y/x_desktop.sh"
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; [ -s "$tmp/hung.pid" ] && kill -9 "$(cat "$tmp/hung.pid")" 2>/dev/null; cleanup' EXIT

export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config"
export XDG_RUNTIME_DIR="$tmp/run" XDG_DOCUMENTS_DIR="$tmp/home/Documents"
mkdir -p "$HOME" "$tmp/work" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM LOCALAPPDATA
export VELTARO_INSTANCE_NAME="Quorvex.Installation.SingleInstance.exit$$"
cat >"$tmp/never_returns" <<SCRIPT
#!/bin/sh
echo \$\$ >"$tmp/hung.pid"
exec sleep 100000
SCRIPT
chmod +x "$tmp/never_returns"

log="$build/native_startup.log"
before=$(stat -c %s "$log" 2>/dev/null || echo 0)
new_log() { tail -c +"$((before + 1))" "$log" 2>/dev/null | tr -d '\r' >"$tmp/new.log"; }

start_x_desktop
(cd "$tmp/work" && VELTARO_TEST_HUNG_CHILD="$tmp/never_returns" exec "$build/tavrel" >"$tmp/out.txt" 2>&1) &
pid=$!
for _ in $(seq 1 200); do
  new_log
  grep -q 'First frame callback' "$tmp/new.log" && [ -s "$tmp/hung.pid" ] && break
  kill -0 $pid 2>/dev/null || fail "tavrel ended early: $(tail -5 "$tmp/out.txt")"
  sleep 0.1
done
grep -q 'First frame callback' "$tmp/new.log" || fail "no first frame within 20 s"
[ -s "$tmp/hung.pid" ] || fail "the hung child did not start"
sleep 1 # the sign-in screen's first steps settle

window=$(xdotool search --pid $pid --onlyvisible --name . 2>/dev/null | head -1)
[ -n "$window" ] || fail "tavrel shows no window"
xdotool windowactivate --sync "$window" >/dev/null 2>&1
xdotool key --clearmodifiers alt+F4
# The window closes once the app has stopped its agent (none here: quickly); the clock starts then.
closed=""
for _ in $(seq 1 100); do
  new_log
  if grep -q '] Message loop exit' "$tmp/new.log"; then closed=$(date +%s%N); break; fi
  sleep 0.05
done
[ -n "$closed" ] || fail "the window did not close within 5 s of alt+F4"
ended=""
for _ in $(seq 1 150); do
  kill -0 $pid 2>/dev/null || { ended=$(date +%s%N); break; }
  sleep 0.1
done
[ -n "$ended" ] || fail "tavrel still runs 15 s after its window closed"
wait $pid
rc=$?
pid=""
ms=$(( (ended - closed) / 1000000 ))
[ $ms -le 10000 ] || fail "tavrel ended ${ms} ms after its window closed"
[ $rc -eq 0 ] || fail "tavrel ended with $rc"
new_log
grep -q '] Threads still running at exit' "$tmp/new.log" || fail "the thread held up by the child was not logged"
echo "ok (ended ${ms} ms after its window closed)"
