#!/usr/bin/env bash
# Signs in to the real tavrel through the accessibility tree, on a private X server and session
# bus, against the merchant-backend stand-in. The journeys live in a11y/ and share its harness.
set -uo pipefail
build="$(cd "$1" && pwd)"
source_dir="$(cd "$2" && pwd)"
tmp="$(mktemp -d)"
sim_pid=""
trap '[ -n "$sim_pid" ] && kill $sim_pid 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in xvfb-run dbus-run-session /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (packages xvfb, dbus, python3-pyatspi)"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is missing"

mkdir -p "$tmp/work" "$tmp/home"
node "$source_dir/sim/merchant-backend/src/server.js" --port 0 --data "$tmp/backend" > "$tmp/backend.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do
  grep -q '^LISTENING ' "$tmp/backend.out" && break
  sleep 0.1
done
backend="$(sed -n 's/^LISTENING //p' "$tmp/backend.out")"
[ -n "$backend" ] || fail "the stand-in did not start: $(cat "$tmp/backend.out")"
user="$(sed -n 's/^DEMO_USERNAME //p' "$tmp/backend.out")"
pass="$(sed -n 's/^DEMO_PASSWORD //p' "$tmp/backend.out")"
printf 'zemblyBaseUrl=%s\n' "$backend" > "$tmp/work/config.ini"

export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config"
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS
export PYTHONDONTWRITEBYTECODE=1
xvfb-run -a -s '-screen 0 1920x1080x24' dbus-run-session -- \
  /usr/bin/python3 "$source_dir/tests/e2e/a11y/sign_in_journey.py" \
    --tavrel "$build/tavrel" --workdir "$tmp/work" --username "$user" --password "$pass" \
    --screenshots "$build/screenshots" \
  2> >(grep -v '^dbus-daemon\[' >&2)
