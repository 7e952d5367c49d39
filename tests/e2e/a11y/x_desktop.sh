# Sourced by the journeys that need a desktop of their own: a scratch folder removed at exit,
# fail(), and start_x_desktop, which starts a private X server with a real window manager
# (openbox: maximise and keep-on-top are real) and exports its DISPLAY.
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

start_x_desktop() {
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
}
