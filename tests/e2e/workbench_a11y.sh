#!/usr/bin/env bash
# The workbench screen with the real agent and a headed Chromium side by side, through the
# accessibility tree, on a private X server with a real window manager (openbox: maximise and
# keep-on-top are real) and a private session bus. See a11y/workbench_journey.py.
set -uo pipefail
build="$(cd "$1" && pwd)"
source_dir="$(cd "$2" && pwd)"
source "$source_dir/tests/e2e/a11y/x_desktop.sh"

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

start_x_desktop

# Further arguments pick journeys by name; all of them by default.
journeys=("${@:3}")
[ ${#journeys[@]} -gt 0 ] || journeys=(open-account lazada-warehouse back-mid-run)

# The journeys end their own processes when told to stop; the budget keeps CTest's limit away.
dbus-run-session -- timeout 270 /usr/bin/python3 "$source_dir/tests/e2e/a11y/workbench_journey.py" \
    --launcher "$build/workbench_launcher" --source "$source_dir" --workdir "$tmp/journeys" \
    --screenshots "$build/screenshots" "${journeys[@]}" \
  2> >(grep -v '^dbus-daemon\[' >&2)
