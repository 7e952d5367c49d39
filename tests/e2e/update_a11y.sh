#!/usr/bin/env bash
# The real tavrel against the update-server stand-in, through the accessibility tree, on a private
# X server with a real window manager (closing the window as a user does) and a private session
# bus: a forced release installed from its dialog, then a normal one downloaded in the background
# and installed at the next start, once only. See a11y/update_journey.py.
set -uo pipefail
build="$(cd "$1" && pwd)"
source_dir="$(cd "$2" && pwd)"
source "$source_dir/tests/e2e/a11y/x_desktop.sh"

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

start_x_desktop

# The journey ends its own processes when told to stop; the budget keeps CTest's limit away.
dbus-run-session -- timeout 180 /usr/bin/python3 "$source_dir/tests/e2e/a11y/update_journey.py" \
    --tavrel "$build/tavrel" --source "$source_dir" --workdir "$tmp/journey" \
    --screenshots "$build/screenshots" \
  2> >(grep -v '^dbus-daemon\[' >&2)
status=$?
[ "$status" -eq 124 ] && fail "the update journey did not finish within 180 s (the STAGE lines above show how far it got)"
exit "$status"
