#!/usr/bin/env bash
# The workbench screen with the real agent and a headed Chromium side by side, through the
# accessibility tree, on a private X server with a real window manager (openbox: maximise and
# keep-on-top are real) and a private session bus. See a11y/workbench_journey.py.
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

for tool in Xvfb openbox dbus-run-session node xdotool xwininfo xprop /usr/bin/chromium /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (packages xvfb, openbox, dbus, nodejs, xdotool, x11-utils, chromium, python3-pyatspi)"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is missing"
[ -x "$build/workbench_launcher" ] || fail "$build/workbench_launcher is not built"
[ -d "$source_dir/agent/node_modules" ] || fail "the agent's packages are not installed (npm ci in agent/)"

export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p "$HOME" && mkdir -p -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS AGENT_HEADLESS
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

# Further arguments pick journeys by name; all of them by default.
journeys=("${@:3}")
[ ${#journeys[@]} -gt 0 ] || journeys=(open-account lazada-warehouse back-mid-run)

# The journeys end their own processes when told to stop; the budget keeps CTest's limit away.
dbus-run-session -- timeout 270 /usr/bin/python3 "$source_dir/tests/e2e/a11y/workbench_journey.py" \
    --launcher "$build/workbench_launcher" --source "$source_dir" --workdir "$tmp/journeys" \
    --screenshots "$build/screenshots" "${journeys[@]}" \
  2> >(grep -v '^dbus-daemon\[' >&2)
