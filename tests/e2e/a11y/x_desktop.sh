# Sourced by the journeys that need a desktop of their own: a scratch folder removed at exit,
# fail(), and start_x_desktop, which starts a private X server with a real window manager
# (openbox: maximise and keep-on-top are real) and exports its DISPLAY.
tmp="$(mktemp -d)"
xvfb_pid=""
wm_pid=""
cleanup() {
  stop_x_desktop
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

stop_x_desktop() {
  # The window manager first, so it does not see its display go away under it.
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  wm_pid="" xvfb_pid=""
}

# One try; on failure says why in $x_desktop_failure and leaves nothing running.
try_x_desktop() {
  x_desktop_failure=""
  # Xvfb picks a free display itself and names it on the descriptor.
  rm -f "$tmp/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$tmp/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$tmp/display" ]; then
    x_desktop_failure="Xvfb named no display: $(cat "$tmp/xvfb.log")"
    stop_x_desktop
    return 1
  fi
  export DISPLAY=":$(head -n1 "$tmp/display")"

  openbox >"$tmp/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  x_desktop_failure="openbox did not start on $DISPLAY: $(cat "$tmp/openbox.log"); Xvfb: $(cat "$tmp/xvfb.log")"
  stop_x_desktop
  return 1
}

# Once in a while a display Xvfb has just named turns the window manager away (seen once while
# the journeys ran two at a time); a fresh server on another display is tried before giving up.
start_x_desktop() {
  for attempt in 1 2 3; do
    try_x_desktop && return 0
    echo "x desktop, try $attempt: $x_desktop_failure" >&2
  done
  fail "$x_desktop_failure"
}
