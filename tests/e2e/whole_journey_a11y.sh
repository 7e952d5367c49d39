#!/usr/bin/env bash
# A merchant's whole way through the real tavrel, through the accessibility tree: sign-in, the
# materials form, the dashboard, a Shopee store opening and a TikTok payout binding with the real
# agent and a headed Chromium docked beside the app, on a private X server with a real window
# manager and a private session bus. See a11y/whole_journey.py; its "STAGE name seconds" lines
# give the wall time of each stage.
set -uo pipefail
build="$(cd "$1" && pwd)"
source_dir="$(cd "$2" && pwd)"
source "$source_dir/tests/e2e/a11y/x_desktop.sh"

for tool in Xvfb openbox dbus-run-session node xdotool xwininfo xprop /usr/bin/chromium /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (packages xvfb, openbox, dbus, nodejs, xdotool, x11-utils, chromium, python3-pyatspi)"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is missing"
[ -x "$build/tavrel" ] || fail "$build/tavrel is not built"
[ -d "$source_dir/agent/node_modules" ] || fail "the agent's packages are not installed (npm ci in agent/)"
merchant="$source_dir/tests/testdata/journey/merchant.json"
[ -f "$merchant" ] || fail "$merchant is missing"

# The agent comes from this checkout, not from an install folder.
export VELTARO_DEV_AGENT_LOOKUP=1
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p "$HOME" && mkdir -p -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS AGENT_HEADLESS
export PYTHONDONTWRITEBYTECODE=1

start_x_desktop

# The stand-ins take free ports; the app starts its agent on its own fixed port, which the journey
# checks is free. The journey ends its own processes when told to stop; the budget keeps CTest's
# limit away.
dbus-run-session -- timeout 280 /usr/bin/python3 "$source_dir/tests/e2e/a11y/whole_journey.py" \
    --tavrel "$build/tavrel" --source "$source_dir" --workdir "$tmp/journey" --merchant "$merchant" \
    --screenshots "$build/screenshots" \
  2> >(grep -v '^dbus-daemon\[' >&2)
status=$?
[ "$status" -eq 124 ] && fail "the journey did not finish within 280 s (the STAGE lines above show how far it got)"
exit "$status"
