#!/usr/bin/env bash
# The Linux installer against small fake releases: folder choice, an update over a running copy,
# closing a copy that ignores SIGTERM, damaged installers, and what it must leave alone.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
make_installer="$here/../linux/make_installer.sh"
t=$(mktemp -d)
source "$here/checks.sh"

# Ends whatever still runs from the fixture folders, also when a check failed half-way.
cleanup() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    case "$exe" in "$t"/*) kill -KILL "${p#/proc/}" 2>/dev/null ;; esac
  done
  rm -rf "$t"
}
trap cleanup EXIT

# A release whose "tavrel" is a copy of sleep: a real binary, so /proc/<pid>/exe lies in the
# installation folder just as the app's does.
make_release() { # make_release <version> [program copied as tavrel]
  local version=$1 tree="$t/tree-$1"
  mkdir -p "$tree/data" "$tree/agent/src/data"
  cp "$(command -v "${2:-sleep}")" "$tree/tavrel"
  echo "module $version" >"$tree/data/app.so"
  echo "$version" >"$tree/VERSION"
  echo "export {};" >"$tree/agent/src/index.js"
  "$make_installer" --version "$version" --output "$t/Tavrel-$version-linux.run" --tree "$tree" >/dev/null
}

installed_version() { cat "$1/current/VERSION" 2>/dev/null; }

# Pids whose program lies under a folder.
pids_from() {
  find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$1/*" 2>/dev/null | sed -n 's|^/proc/\([0-9]*\)/exe$|\1|p'
}

alive() { [ -e "/proc/$1/exe" ] && readlink "/proc/$1/exe" >/dev/null 2>&1; }

wait_for_pid_from() {
  for _ in $(seq 1 50); do
    [ -n "$(pids_from "$1")" ] && return 0
    sleep 0.1
  done
  return 1
}

# Contents and times of every file but the log: what "left intact" means.
snapshot() {
  (cd "$1" && find . -path ./install.log -prune -o -path ./.install.lock -prune -o \( -type f -o -type l \) -print0 \
    | sort -z | xargs -0 stat -c '%n %s %Y %N' && find . -type f ! -name install.log -print0 | sort -z \
    | xargs -0 sha256sum)
}

same() { [ "$1" = "$2" ]; }
no_staging_left() { ! compgen -G "$1/versions/.staging-*" >/dev/null; }
log_has() { grep -q -- "$2" "$1/install.log"; }

for v in 1.0.0 1.1.0 1.2.0 1.3.0; do make_release "$v"; done
# Releases whose tavrel is a shell, to play the app that starts its own update.
make_release 2.0.0 bash
make_release 2.1.0 bash
# Some weight, so the installer is still busy when the app ends itself.
head -c 4000000 /dev/urandom >"$t/tree-2.1.0/data/weight"
"$make_installer" --version 2.1.0 --output "$t/Tavrel-2.1.0-linux.run" --tree "$t/tree-2.1.0" >/dev/null
A="$t/Tavrel-1.0.0-linux.run" B="$t/Tavrel-1.1.0-linux.run" C="$t/Tavrel-1.2.0-linux.run"
D13="$t/Tavrel-1.3.0-linux.run"

echo "# the installation folder: option over environment over the default; started through sh"
while IFS='|' read -r name env_dir option expected; do
  home="$t/home-$name"
  mkdir -p "$home"
  args=(/VERYSILENT)
  [ -n "$option" ] && args+=("/DIR=$t/$option")
  case "$expected" in "~"*) expected="$home${expected#\~}" ;; *) expected="$t/$expected" ;; esac
  HOME="$home" TAVREL_INSTALL_DIR="${env_dir:+$t/$env_dir}" sh "$A" "${args[@]}"
  check "$name: exit 0" same $? 0
  check "$name: 1.0.0 in $expected" same "$(installed_version "$expected")" 1.0.0
  if [ -n "$env_dir" ] && [ -n "$option" ]; then
    check "$name: the environment's folder is not used" test ! -e "$t/$env_dir"
  fi
done <<'EOF'
default|||~/.local/opt/tavrel
environment|env-dir||env-dir
option over environment|env-other|opt-dir|opt-dir
EOF

echo "# unknown switch"
HOME="$t/home-x" "$A" /VERYSILENT /BOGUS /DIR="$t/never" 2>/dev/null
check "exit 1" same $? 1
check "nothing installed" test ! -e "$t/never/current"

echo "# update over a running copy: closed, replaced, started again; user data untouched"
home="$t/home"
dir="$home/.local/opt/tavrel"
mkdir -p "$home/.local/share/Quorvex/Veltaro" "$home/.config/Quorvex" "$home/.store-agent" "$home/work"
echo '{"theme":"dark"}' >"$home/.local/share/Quorvex/Veltaro/preferences.json"
echo 'x=1' >"$home/.config/Quorvex/Veltaro.conf"
echo 'secret' >"$home/.store-agent/agent-token"
user_before=$(snapshot "$home/.local/share"; snapshot "$home/.config"; snapshot "$home/.store-agent")
HOME="$home" "$A" /VERYSILENT /SUPPRESSMSGBOXES
check "A installed" same "$(installed_version "$dir")" 1.0.0
echo 'encrypted profile' >"$dir/current/agent/src/data/Profile.json"
echo 'zemblyBaseUrl=http://127.0.0.1:9' >"$dir/current/config.ini"
(cd "$home/work" && exec "$dir/current/tavrel" 300) &
running=$!
wait_for_pid_from "$dir/versions/1.0.0"
out=$(HOME="$home" "$B" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS 2>&1)
rc=$?
check "exit 0" same "$rc" 0
check "no output" same "$out" ""
{ wait "$running"; } 2>/dev/null
check "the running copy was ended" test "$(alive "$running"; echo $?)" != 0
check "B is current" same "$(installed_version "$dir")" 1.1.0
check "A is kept as previous" same "$(cat "$dir/previous/VERSION")" 1.0.0
check "the app data in the installation folder moved over" same "$(cat "$dir/current/agent/src/data/Profile.json")" \
  'encrypted profile'
check "config.ini moved over" test -f "$dir/current/config.ini"
check_restarted() {
  local pid
  wait_for_pid_from "$dir/versions/1.1.0" || return 1
  pid=$(pids_from "$dir/versions/1.1.0" | head -n1)
  [ "$(tr '\0' ' ' <"/proc/$pid/cmdline")" = "$dir/current/tavrel 300 " ] \
    && [ "$(readlink "/proc/$pid/cwd")" = "$home/work" ]
}
check "B started again, same arguments and working folder" check_restarted
check "nothing runs from A any more" same "$(pids_from "$dir/versions/1.0.0")" ""
check "user data untouched" same "$(snapshot "$home/.local/share"; snapshot "$home/.config"; snapshot "$home/.store-agent")" \
  "$user_before"
check "the log tells what happened" log_has "$dir" "closing pid"
for p in $(pids_from "$dir"); do kill "$p"; done

echo "# a copy that ignores SIGTERM is killed; without /RESTARTAPPLICATIONS nothing starts; A is pruned"
(trap '' TERM; exec "$dir/current/tavrel" 300) &
stubborn=$!
disown "$stubborn" # its SIGKILL is expected, not news
wait_for_pid_from "$dir/versions/1.1.0"
start=$SECONDS
HOME="$home" "$C" /VERYSILENT /SUPPRESSMSGBOXES /CLOSEAPPLICATIONS
check "exit 0" same $? 0
check "it waited the grace time first" test $((SECONDS - start)) -ge 4
check "the stubborn copy is gone" test "$(alive "$stubborn"; echo $?)" != 0
check "not started again" same "$(pids_from "$dir")" ""
check "C is current, B previous" same "$(installed_version "$dir")/$(cat "$dir/previous/VERSION")" 1.2.0/1.1.0
check "only two versions kept" same "$(ls "$dir/versions")" "$(printf '1.1.0\n1.2.0')"
check "the log tells about the kill" log_has "$dir" "killing pid"

echo "# the app starts the installer and ends itself before it is closed: started again all the same"
dir2="$t/self-update"
HOME="$home" "$t/Tavrel-2.0.0-linux.run" /VERYSILENT "/DIR=$dir2"
# Run again (the marker exists) it just stays up, like the app after the update.
app='if [ -e "$1" ]; then while :; do sleep 1; done; fi
touch "$1"
setsid -f "$2" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS "/DIR=$3" "/LOG=$4" \
  </dev/null >/dev/null 2>&1
until grep -q "payload checked" "$4" 2>/dev/null; do sleep 0.01; done'
(cd "$home/work" && HOME="$home" "$dir2/current/tavrel" -c "$app" app "$t/updated-once" "$t/Tavrel-2.1.0-linux.run" "$dir2" \
  "$t/self-update.log")
check "2.1.0 started again" wait_for_pid_from "$dir2/versions/2.1.0"
check "2.1.0 is current" same "$(installed_version "$dir2")" 2.1.0
grep -q "closing pid" "$t/self-update.log" && echo "note: the app was still up when the installer closed it"
for p in $(pids_from "$dir2"); do kill "$p"; done

echo "# damaged installers leave the installed version as it was, and a running copy running"
head -c "$(($(stat -c %s "$D13") - 2000))" "$D13" >"$t/truncated.run"
tar -C "$t/tree-1.3.0" -czf "$t/full.tar.gz" .
head -c "$(($(stat -c %s "$t/full.tar.gz") / 2))" "$t/full.tar.gz" >"$t/half.tar.gz"
"$make_installer" --version 1.3.0 --output "$t/corrupt.run" --payload "$t/half.tar.gz" >/dev/null
(cd "$home/work" && exec "$dir/current/tavrel" 300) &
running=$!
wait_for_pid_from "$dir/versions/1.2.0"
before=$(snapshot "$dir")
while IFS='|' read -r name file code; do
  HOME="$home" bash "$t/$file" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS
  rc=$?
  check "$name: exit $code" same "$rc" "$code"
  check "$name: installation unchanged" same "$(snapshot "$dir")" "$before"
  check "$name: no half-unpacked folder left" no_staging_left "$dir"
  check "$name: the running copy still runs" alive "$running"
  check "$name: the log has the reason" log_has "$dir" "ERROR"
done <<'EOF'
truncated file|truncated.run|1
payload that fails to unpack|corrupt.run|4
EOF
kill "$running"
{ wait "$running"; } 2>/dev/null

echo "# the same version again goes into a fresh folder; the old one becomes previous"
HOME="$home" "$C" /VERYSILENT
check "exit 0" same $? 0
check "current and previous" same "$(readlink "$dir/current") $(readlink "$dir/previous")" \
  "versions/1.2.0-2 versions/1.2.0"
check "versions" same "$(ls "$dir/versions")" "$(printf '1.2.0\n1.2.0-2')"

finish_checks
