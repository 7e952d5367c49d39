#!/usr/bin/env bash
# The materials form after sign-in, through the accessibility tree, on private X servers and
# session buses: the journeys at 1920x1080 (one in the dark theme), a look at a 1024x768 screen.
# Each journey starts its own merchant-backend stand-in; see a11y/materials_form_journey.py.
set -uo pipefail
build="$(cd "$1" && pwd)"
source_dir="$(cd "$2" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in xvfb-run dbus-run-session node /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (packages xvfb, dbus, nodejs, python3-pyatspi)"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is missing"

export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS
export PYTHONDONTWRITEBYTECODE=1

# on_screen SIZE JOURNEY... [-- OPTIONS]: the journeys in turn on one X screen of that size.
on_screen() {
  local size="$1"; shift
  # A random first display number: other runs on this machine may be choosing one at the same time.
  xvfb-run -a -n $((100 + RANDOM % 400)) -s "-screen 0 ${size}x24" dbus-run-session -- \
    /usr/bin/python3 "$source_dir/tests/e2e/a11y/materials_form_journey.py" \
      --tavrel "$build/tavrel" --stand-in "$source_dir/sim/merchant-backend/src/server.js" \
      --workdir "$tmp/$size" --screenshots "$build/screenshots" --screen "$size" "$@" \
    2> >(grep -v '^dbus-daemon\[' >&2)
}

status=0
on_screen 1920x1080 materials wrong-phone dark-glance || status=1
on_screen 1024x768 --shot-name 1024x768 glance || status=1
exit $status
