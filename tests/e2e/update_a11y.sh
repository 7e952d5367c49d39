#!/usr/bin/env bash
# The real tavrel against the update-server stand-in, through the accessibility tree, on a private
# X server with a real window manager (closing the window as a user does) and a private session
# bus: a forced release installed from its dialog, then a normal one downloaded in the background
# and installed at the next start, once only. See a11y/update_journey.py.
set -uo pipefail
build="$(cd "$1" && pwd)"
source_dir="$(cd "$2" && pwd)"
tmp="$(mktemp -d)"
xvfb_pid=""
wm_pid=""
cleanup() {
  # The window manager first, so it does not see its display go away under it.
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in Xvfb openbox dbus-run-session node xdotool xwininfo xprop /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (packages xvfb, openbox, dbus, nodejs, xdotool, x11-utils, python3-pyatspi)"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is missing"
[ -x "$build/tavrel" ] || fail "$build/tavrel is not built"

export VELTARO_DEV_AGENT_LOOKUP=1
# The journey gives each start of the app a home of its own inside its folder; this one is for
# the X server, the bus and the journey itself.
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p "$HOME" && mkdir -p -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS LOCALAPPDATA XDG_DATA_HOME XDG_CONFIG_HOME
export PYTHONDONTWRITEBYTECODE=1

# Xvfb picks a free display itself and names it on the descriptor.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$tmp/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
  sleep 0.1
done
[ -s "$tmp/display" ] || fail "Xvfb named no display"
export DISPLAY=":$(head -n1 "$tmp/display")"

openbox >"$tmp/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || fail "openbox did not start: $(cat "$tmp/openbox.log")"

# The journey ends its own processes when told to stop; the budget keeps CTest's limit away.
dbus-run-session -- timeout 180 /usr/bin/python3 "$source_dir/tests/e2e/a11y/update_journey.py" \
    --tavrel "$build/tavrel" --source "$source_dir" --workdir "$tmp/journey" \
    --screenshots "$build/screenshots" \
  2> >(grep -v '^dbus-daemon\[' >&2)
status=$?
[ "$status" -eq 124 ] && fail "the update journey did not finish within 180 s (the STAGE lines above show how far it got)"
exit "$status"
