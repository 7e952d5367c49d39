#!/usr/bin/env bash
# Starts the real tavrel with a fresh home folder and checks what a start leaves behind: the
# startup log entries in their exact form and the per-user agent secrets. Then starts it again
# over damaged settings files, which must not stop it.
set -uo pipefail
build="$1"
tmp="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$tmp/new.log" ] && cat "$tmp/new.log" >&2; exit 1; }

log="$build/startup.log"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config"
export XDG_DOCUMENTS_DIR="$tmp/home/Documents"
unset LOCALAPPDATA
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
mkdir -p "$HOME" "$tmp/work"

start_app() {
  local before
  before=$(stat -c %s "$log" 2>/dev/null || echo 0)
  (cd "$tmp/work" && exec "$build/tavrel" >"$tmp/out.txt" 2>&1) &
  pid=$!
  for _ in $(seq 1 200); do
    tail -c +"$((before + 1))" "$log" 2>/dev/null > "$tmp/new.log"
    grep -q '\[Startup\] first frame rendered' "$tmp/new.log" && return 0
    kill -0 $pid 2>/dev/null || fail "tavrel exited early: $(cat "$tmp/out.txt")"
    sleep 0.1
  done
  fail "no first frame within 20 s"
}
stop_app() { kill $pid 2>/dev/null; wait $pid 2>/dev/null; pid=""; }

# First start on an empty home folder.
native="$build/native_startup.log"
native_before=$(stat -c %s "$native" 2>/dev/null || echo 0)
start_app
# The host's own log: the window is created, its title bar themed, then the engine set up.
native_order=$(tail -c +"$((native_before + 1))" "$native" 2>/dev/null | tr -d '\r' | sed -n 's/^\[[^]]*\] //p' \
  | grep -xE 'CreateWindow ok|UpdateTheme ok|Calling OnCreate' | head -3 | tr '\n' '|')
[ "$native_order" = "CreateWindow ok|UpdateTheme ok|Calling OnCreate|" ] \
  || fail "native log lines out of order: $native_order"
ts='\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.([0-9]{3}|[0-9]{6})\]'
for entry in 'main() begin' 'WindowService.ensureInitialized ok' 'WindowService.prepareLoginWindow ok' \
             'StorageService.initialize ok' 'root application started' 'first frame rendered'; do
  grep -Eq "^$ts \[Startup\] ${entry//[()]/.}\$" "$tmp/new.log" || fail "missing entry: $entry"
done
# The order of the sequence.
order=$(grep -o '\[Startup\] [A-Za-z.() ]*' "$tmp/new.log" | head -5 | tr '\n' '|')
[ "$order" = "[Startup] main() begin|[Startup] WindowService.ensureInitialized ok|[Startup] WindowService.prepareLoginWindow ok|[Startup] StorageService.initialize ok|[Startup] root application started|" ] \
  || fail "entries out of order: $order"
grep -q $'\r' "$tmp/new.log" && fail "carriage return in the startup log"

for f in agent-token agent-data-key; do
  path="$HOME/.store-agent/$f"
  [ -f "$path" ] || fail "$f was not created"
  grep -Eqx '[0-9a-f]{64}' "$path" || fail "$f is not 64 lower-case hex digits"
  [ "$(stat -c %a "$path")" = 600 ] || fail "$f mode is $(stat -c %a "$path")"
  [ "$(wc -l < "$path")" = 0 ] || fail "$f ends with a line break"
done
[ "$(stat -c %a "$HOME/.store-agent")" = 700 ] || fail ".store-agent folder is not owner-only"
token="$(cat "$HOME/.store-agent/agent-token")"
stop_app

# Damaged settings: the app still starts, keeps the secrets it has and says what happened.
printf 'zemblyBaseUrl=http://\xff\xfe\n' > "$tmp/work/config.ini"
mkdir -p "$XDG_DATA_HOME/Quorvex/Veltaro"
printf '{"theme_mode": ' > "$XDG_DATA_HOME/Quorvex/Veltaro/preferences.json"
start_app
grep -q 'root application started' "$tmp/new.log" || fail "no root after damaged settings"
grep -q '\[Preferences\] preferences file is damaged' "$tmp/new.log" || fail "damaged preferences not logged"
grep -q '\[AppConfig\] config.ini is not valid UTF-8' "$tmp/new.log" || fail "damaged config.ini not logged"
[ "$(cat "$HOME/.store-agent/agent-token")" = "$token" ] || fail "the agent token changed between starts"
grep -qF "$token" "$tmp/new.log" "$tmp/out.txt" && fail "the agent token appears in a log"
stop_app
echo "ok"
