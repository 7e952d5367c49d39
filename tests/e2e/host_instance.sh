#!/usr/bin/env bash
# The real tavrel: a second start leaves with 0 and the "already running" line, a crash leaves its
# line in the native log, and so does the reason an app module could not be loaded.
set -uo pipefail
build="$1"
tmp="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$tmp/new.log" >&2 2>/dev/null; exit 1; }

log="$build/native_startup.log"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export VELTARO_INSTANCE_NAME="Quorvex.Installation.SingleInstance.test$$"
before=$(stat -c %s "$log" 2>/dev/null || echo 0)
new_log() { tail -c +"$((before + 1))" "$log" 2>/dev/null > "$tmp/new.log"; }

# Starts tavrel in the background (its pid in $pid) and waits for its window's first frame.
start_and_wait_for_frame() {
  (cd "$tmp" && exec "$build/tavrel" >/dev/null 2>&1) &
  pid=$!
  for _ in $(seq 1 200); do
    new_log; grep -q 'First frame callback' "$tmp/new.log" && return 0
    sleep 0.1
  done
  return 1
}

start_and_wait_for_frame || fail "the first instance did not draw"
for line in 'wWinMain begin' 'Window channel configured' 'Host window created' 'Initial login window layout applied' \
            'Login target size width='; do
  grep -q "] $line" "$tmp/new.log" || fail "missing native log line: $line"
done
grep -q $'\r$' "$tmp/new.log" || fail "native log lines must end with CR LF"

(cd "$tmp" && timeout 20 "$build/tavrel" >/dev/null 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "second start exited with $rc"
new_log
grep -q '] Another application instance is already running' "$tmp/new.log" || fail "second start did not log"
kill -0 $pid 2>/dev/null || fail "the first instance went away"

kill -SEGV $pid
wait $pid 2>/dev/null
pid=""
new_log
grep -Eq '\] Unhandled SEH exception code=0xB address=0x[0-9a-f]+' "$tmp/new.log" || fail "no crash line"

# The crashed instance's lock went with it: the next start is the first instance again, at once.
before=$(stat -c %s "$log" 2>/dev/null || echo 0)
start_and_wait_for_frame || fail "the start after the crash did not draw"
grep -q 'already running' "$tmp/new.log" && fail "the start after the crash met the dead instance's lock"
kill $pid
wait $pid 2>/dev/null
pid=""

# An app module that cannot be loaded: the loader's own reason is in the native log (a GUI program
# on Windows has no standard error), and the start ends with 1.
broken="$tmp/broken"
mkdir -p "$broken/data"
cp "$build/tavrel" "$broken/"
expect_load_failure() {
  local what="$1" reason="$2" rc
  rm -f "$broken/native_startup.log"
  (cd "$tmp" && timeout 20 "$broken/tavrel" >/dev/null 2>&1)
  rc=$?
  cp "$broken/native_startup.log" "$tmp/new.log" 2>/dev/null
  [ $rc -eq 1 ] || fail "$what: exit code $rc"
  grep -q '] View controller missing engine or view' "$tmp/new.log" || fail "$what: no controller line"
  grep -Eq "\] Cannot load the app module [^ ]*/data/app[^ ]*: .*($reason)" "$tmp/new.log" \
    || fail "$what: the loader's reason is not in the native log"
  grep -q '] Host window creation failed' "$tmp/new.log" || fail "$what: no creation failure line"
}
expect_load_failure "no module" "No such file|not found"
printf 'not a library\n' > "$broken/data/app.so"
expect_load_failure "not a library" "invalid ELF header|file too short"
# A library without the entry, and one whose own dependency is gone.
printf 'int unrelated(void) { return 0; }\n' > "$tmp/lib.c"
if cc -shared -fPIC -o "$broken/data/app.so" "$tmp/lib.c" 2>/dev/null; then
  expect_load_failure "no entry" "app_main"
  cc -shared -fPIC -o "$tmp/libveltaro_gone.so" "$tmp/lib.c" \
    && cc -shared -fPIC -o "$broken/data/app.so" "$tmp/lib.c" -L"$tmp" -Wl,--no-as-needed -lveltaro_gone \
    && rm "$tmp/libveltaro_gone.so" \
    && expect_load_failure "missing dependency" "libveltaro_gone"
fi
echo ok
