#!/usr/bin/env bash
# ./run's demo set-up, started the way a user without a screen starts it (./run --no-screen, here
# also --no-build), driven through the accessibility tree on the private screen it makes: bad
# starts, sign-in with the printed account, a LianLian account opened with the printed code, and
# nothing of ./run left once the app is closed. See a11y/demo_run_journey.py.
set -uo pipefail
build="$(cd "$1" && pwd)"
source_dir="$(cd "$2" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in Xvfb openbox dbus-daemon dbus-send node xdotool xwininfo xprop /usr/bin/chromium /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (packages xvfb, openbox, dbus, nodejs, xdotool, x11-utils, chromium, python3-pyatspi)"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is missing"
[ -x "$build/tavrel" ] || fail "$build/tavrel is not built"
[ -d "$source_dir/agent/node_modules" ] || fail "the agent's packages are not installed (npm ci in agent/)"

# A home of its own: everything ./run starts inherits it, which is how the journey finds leftovers.
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p "$HOME" && mkdir -p -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM AGENT_HEADLESS AGENT_BROWSER_PATH AGENT_SITES_FILE
unset XDG_DATA_HOME XDG_CONFIG_HOME
export PYTHONDONTWRITEBYTECODE=1

# The journey stops ./run when told to; the budget keeps CTest's limit away.
timeout 250 /usr/bin/python3 "$source_dir/tests/e2e/a11y/demo_run_journey.py" \
  --source "$source_dir" --build "$build" --workdir "$tmp/runs" --screenshots "$build/screenshots"
status=$?
[ "$status" -eq 124 ] && fail "the demo journey did not finish within 250 s"
exit "$status"
